#pragma once

class QPushButton;
class QWidget;

// A button "Schließen" that closes `window`: for windows whose title bar may be all the
// operator has to close them with (a desktop without a window manager has none).
QPushButton* NewCloseButton(QWidget* window);

// Escape closes `window`, as it does in a dialog.
void InstallEscapeKey(QWidget* window);
