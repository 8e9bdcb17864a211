#pragma once

// When the program is asked to end (SIGTERM, SIGINT) no box may hold it up: an open question
// or message box runs an event loop of its own, and code waiting in it would never return.

// From now on the dialog seam shows nothing and answers every question with No or Cancel.
void BeginProgramEnd();
bool ProgramEnding();

// Rejects every open dialog (message boxes, input queries, file dialogs, windows shown as
// dialogs), modal or not, and closes open popup menus, so that their event loops end and
// the code that opened them goes on.
void CloseOpenBoxes();
