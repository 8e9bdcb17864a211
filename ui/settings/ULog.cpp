/*
 * Builds the log viewer window and keeps its text in step with the log files on disk. The work
 * centres on LoadLogFile, reached by showing, activating, choosing a file, reloading and deleting:
 * it flushes the log, rebuilds the drop-down list and hands the file's bytes to the line model
 * that MLog displays. LogFileName is the shared state; it holds the chosen path, and empty stands
 * for the current log. m_fresh ties loading to the focus events, so that showing the window does
 * not read the file twice.
 */
#include "ui/settings/ULog.h"

#include "core/EventLog.h"
#include "core/TDialogs.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/WindowKeys.h"
#include "ui/common/WindowPlacement.h"
#include "ui/settings/TLogLinesModel.h"
#include "ui/settings/TLogView.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

// The widgets, actions and line model get this window as parent, so Qt destroys them with it. No
// log text is read here; the last step only fills the drop-down list.
TFLog::TFLog(const QString& dataDir, TDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_dataDir(dataDir),
      m_dialogs(dialogs),
      m_lines(new TLogLinesModel(this)) {
    setObjectName(QStringLiteral("FLog"));
    setWindowTitle(QStringLiteral("Logdatei"));
    setMinimumSize(600, 400);
    resize(800, 500);

    MLog = new TLogView(this);
    MLog->setObjectName(QStringLiteral("MLog"));
    MLog->SetLines(m_lines);
    CBLogFile = new QComboBox(this);
    CBLogFile->setObjectName(QStringLiteral("CBLogFile"));
    CBLogFile->setToolTip(QStringLiteral("Aktuelle Logdatei oder ein Archiv älterer Einträge"));
    auto* fileLabel = new QLabel(QStringLiteral("&Datei:"), this);
    fileLabel->setBuddy(CBLogFile);
    auto* files = new QHBoxLayout;
    files->addWidget(fileLabel);
    files->addWidget(CBLogFile, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(NewCloseButton(this));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addLayout(files);
    layout->addWidget(MLog);
    layout->addLayout(buttons);
    InstallEscapeKey(this);
    InstallHelpKey(this, THelpWindow::LogSection);

    MIRelaod = new QAction(QStringLiteral("&Aktualisieren"), this);
    MIRelaod->setObjectName(QStringLiteral("MIRelaod"));
    MIRelaod->setShortcut(QKeySequence(Qt::Key_F5));
    MIDelete = new QAction(QStringLiteral("Log Datei &löschen"), this);
    MIDelete->setObjectName(QStringLiteral("MIDelete"));
    MIDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    // Both actions are added to the window as well as to the menu, because F5 and Delete must work
    // while the context menu is closed.
    for (QAction* action : {MIRelaod, MIDelete}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    PMLog = new QMenu(this);
    PMLog->setObjectName(QStringLiteral("PMLog"));
    PMLog->addAction(MIRelaod);
    PMLog->addSeparator();
    PMLog->addAction(MIDelete);
    MLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The requested position is in viewport coordinates, so the viewport does the mapping to
        // the screen.
        PMLog->popup(MLog->viewport()->mapToGlobal(position));
    });
    connect(MIRelaod, &QAction::triggered, this, &TFLog::MIRelaodClick);
    connect(MIDelete, &QAction::triggered, this, &TFLog::MIDeleteClick);
    connect(CBLogFile, qOverload<int>(&QComboBox::activated), this, &TFLog::ShowFile);
    FillFileList();
}

TFLog::~TFLog() = default;

// Rebuilds the list and selects the shown file again by its path, not its index: an archive at
// index 1 is still found when a newer one pushes it to index 2.
void TFLog::FillFileList() {
    const QString log = m_dataDir + QStringLiteral("Larkwire.log");
    const QString shown = LogFileName.isEmpty() ? log : LogFileName;
    const QSignalBlocker quiet(CBLogFile);
    CBLogFile->clear();
    CBLogFile->addItem(QStringLiteral("Larkwire.log (aktuell)"), log);
    for (const QString& archive : LogArchives(log))
        CBLogFile->addItem(QFileInfo(archive).fileName(), archive);
    const int index = CBLogFile->findData(shown);
    CBLogFile->setCurrentIndex(index < 0 ? 0 : index);
}

// An index outside the list falls back to the log: with two archives the valid range is 0 to 2, so
// -1 and 3 both become 0.
void TFLog::ShowFile(int index) {
    FillFileList();
    CBLogFile->setCurrentIndex(index < 0 || index >= CBLogFile->count() ? 0 : index);
    LogFileName = CBLogFile->currentData().toString();
    LoadLogFile();
    MLog->setToolTip(LogFileName);
    // LoadLogFile puts the old scroll position back, which belongs to the file shown before, so
    // the move to the top has to follow it.
    MLog->scrollToTop();
}

void TFLog::LoadLogFile() {
    const QString log = m_dataDir + QStringLiteral("Larkwire.log");
    // Lines may still wait on the log's writer thread, and may make a new archive.
    FlushLog();
    // An archive that is gone shows the log again.
    FillFileList();
    // Taken back from the list, since the selection has moved to the log if the chosen archive is
    // gone.
    LogFileName = CBLogFile->currentData().toString();
    if (LogFileName.isEmpty())
        LogFileName = log;
    // This is what keeps archives from being deleted; MIDeleteClick itself takes whatever
    // LogFileName names.
    MIDelete->setEnabled(LogFileName == log);
    // Read before the model gets new content. When restored, the scroll bars limit the values to
    // their range, so a shorter file is no problem.
    const int vertical = MLog->verticalScrollBar()->value();
    const int horizontal = MLog->horizontalScrollBar()->value();
    QFile file(LogFileName);
    if (!QFileInfo::exists(LogFileName)) {
        m_lines->SetMessage(QStringLiteral("Kein Daten vorhanden!"));
    } else if (!file.open(QIODevice::ReadOnly)) {
        m_lines->SetMessage(QStringLiteral("Die Logdatei \"%1\" kann nicht gelesen werden: %2")
                                .arg(LogFileName, file.errorString()));
    } else {
        m_lines->SetContent(file.readAll());
    }
    MLog->FitWidthToLines();
    // The operator keeps the place he was reading; new lines come in at the top.
    MLog->verticalScrollBar()->setValue(vertical);
    MLog->horizontalScrollBar()->setValue(horizontal);
    // Set after a missing or unreadable file too, so its message stays until the next reload.
    m_fresh = true;
}

QString TFLog::Text() const {
    return m_lines->Text();
}

void TFLog::FormActivate() {
    LoadLogFile();
    // Comes after loading, which may have changed LogFileName.
    MLog->setToolTip(LogFileName);
}

void TFLog::MIRelaodClick() {
    LoadLogFile();
}

void TFLog::MIDeleteClick() {
    if (!m_dialogs.Confirm(QStringLiteral("Soll die Logdatei wirklich gelöscht werden?")))
        return;
    // The file may have vanished while the question was open; then the view stays as it is.
    if (!QFileInfo::exists(LogFileName))
        return;
    if (!DeleteLogFile(LogFileName))
        m_dialogs.Warning(
            QStringLiteral("Die Logdatei \"%1\" konnte nicht gelöscht werden.").arg(LogFileName));
    // Runs after a failed deletion too, so the view shows what is really on disk.
    LoadLogFile();
}

bool TFLog::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            if (!m_fresh)
                FormActivate();
            break;
        case QEvent::WindowDeactivate:
            m_fresh = false;
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void TFLog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // the window then keeps its place.
    if (!event->spontaneous())
        CentreOnMainWindow(this);
    // Without a window manager the window may never be activated; showing it counts.
    FormActivate();
}

void TFLog::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A large log is not kept in memory while nobody looks at it; showing reads it again.
    m_lines->SetContent(QByteArray());
    // The lines are gone, so the next activation must load again.
    m_fresh = false;
    // Opened again, the window shows the log itself.
    LogFileName.clear();
}
