#pragma once

#include <QString>

class TDeviceData;

// What the lower rooms ask of the main window. The main window implements it; code that
// runs without a window uses TNullMainView, tests a recorder.
class TMainView {
public:
    virtual ~TMainView() = default;

    // Tree and report list.
    virtual void BuildDeviceTree() = 0;  // whole tree from the register; empties the list
    virtual void AddDeviceNode(TDeviceData& device, const QString& caption, bool select) = 0;
    virtual void SetDeviceNodeCaption(int registerIndex, const QString& caption) = 0;
    virtual void ExpandAllNodes() = 0;
    virtual void RefreshTreeImages() = 0;
    virtual void TreeView1Click() = 0;
    // Empties the report list; called before the register's records go away.
    virtual void ClearReportList() = 0;
    // The report at `position` of `device` changed its state. A window that can show that
    // one change does so; otherwise the pictures are refreshed and the list is rebuilt.
    virtual void ReportStateChanged(TDeviceData& /*device*/, int /*position*/) {
        RefreshTreeImages();
        TreeView1Click();
    }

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
    void BuildDeviceTree() override {}
    void AddDeviceNode(TDeviceData&, const QString&, bool) override {}
    void SetDeviceNodeCaption(int, const QString&) override {}
    void ExpandAllNodes() override {}
    void RefreshTreeImages() override {}
    void TreeView1Click() override {}
    void ClearReportList() override {}
    void ShowNotice(const QString&, const QString&, int) override {}
    void UpdateStatusBar() override {}
    void SetSaveEnabled(bool) override {}
    void SetWebServerButtonDown(bool) override {}
};
