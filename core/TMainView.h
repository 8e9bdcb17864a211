#pragma once

#include <QString>

// What the lower rooms show through the program's face: the window, or the headless
// program's log. The register's changes are not told here: views follow the engine's change
// events. The main window implements it; code that runs without a window uses TNullMainView,
// tests a recorder.
class TMainView {
public:
    virtual ~TMainView() = default;

    // The pictures of the tree: what the online monitor and the silence watch found changed.
    virtual void RefreshTreeImages() = 0;

    // Tray notice (kind 1 = information).
    virtual void ShowNotice(const QString& title, const QString& text, int kind) = 0;

    // Idle pass: status bar, the save command and the web service tool button.
    virtual void UpdateStatusBar() = 0;
    virtual void SetSaveEnabled(bool enabled) = 0;
    virtual void SetWebServerButtonDown(bool down) = 0;

    // The journal of the register cannot be written, for this German reason; empty once it
    // can be again. Shown until then (the window in its status bar, with a tray notice).
    virtual void ShowJournalProblem(const QString& problem) { (void)problem; }
};

class TNullMainView : public TMainView {
public:
    void RefreshTreeImages() override {}
    void ShowNotice(const QString&, const QString&, int) override {}
    void UpdateStatusBar() override {}
    void SetSaveEnabled(bool) override {}
    void SetWebServerButtonDown(bool) override {}
};
