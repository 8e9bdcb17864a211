#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QComboBox;
class QMenu;
class TDialogs;
class TLogLinesModel;
class TLogView;

// The log viewer "Logdatei": shows the event log, reloads it and deletes it. Not modal;
// it loads the file each time it becomes the active window. The drop-down list above the
// lines chooses between the log and its archives (older lines, never changed again);
// delete acts on the log only.
class TFLog : public QWidget {
    Q_OBJECT
public:
    // `dataDir` ends with "/"; the log is its "Larkwire.log".
    TFLog(const QString& dataDir, TDialogs& dialogs, QWidget* parent = nullptr);
    ~TFLog() override;

    void FormActivate();
    void MIRelaodClick();
    void MIDeleteClick();
    // Shows the chosen file's lines (the log's: every line handed to the event log before
    // included); without the file "Kein Daten vorhanden!".
    void LoadLogFile();
    // Chooses what LoadLogFile shows: the log itself (-1 or 0) or its n-th archive, newest
    // first, as the drop-down list offers them.
    void ShowFile(int index);

    // What the memo shows, lines joined with LF.
    QString Text() const;
    TLogLinesModel& Lines() const { return *m_lines; }

    QString LogFileName;
    TLogView* MLog = nullptr;
    QComboBox* CBLogFile = nullptr;
    QMenu* PMLog = nullptr;
    QAction* MIRelaod = nullptr;
    QAction* MIDelete = nullptr;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FillFileList();

    QString m_dataDir;
    TDialogs& m_dialogs;
    TLogLinesModel* m_lines;
    // Loaded since the window last lost the focus: the activation that follows showing
    // the window need not read the file a second time.
    bool m_fresh = false;
};
