#pragma once

class QWidget;

// Puts `window` in the middle of the main window: the top of its chain of parents. Without
// a parent, in the middle of the screen.
void CentreOnMainWindow(QWidget* window);
