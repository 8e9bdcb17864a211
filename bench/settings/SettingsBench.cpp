// Measures the settings window and the log viewer of the program as the operator opens them:
//   - the settings window, opened through the main window's command, with 200 old backup
//     files in the backup folder and 500 entries in each recipient list, from the command
//     until the window is painted, on its first page, the "E-Mail" page (mail templates) and
//     the "Backup" page (old backups);
//   - the log viewer with a 50 MB event log, from the button "Logdatei öffnen" until the
//     window is painted, and its reload (F5).
// The windows are the program's own, created as in main() and run offscreen (run.sh).

#include "bench/BenchTiming.h"
#include "core/EventLog.h"
#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "tests/fixtures/HttpClient.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/TLogLinesModel.h"
#include "ui/settings/UEditrecipients.h"
#include "ui/settings/UEinstellungen.h"
#include "ui/settings/ULog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using bench::Clock;
using bench::Ms;
using bench::Percentile;

void Report(const char* what, const std::vector<double>& times) {
    std::printf("%s: first %.1f ms, median %.1f ms, max %.1f ms (%zu runs)\n", what, times.front(),
                Percentile(times, 50), Percentile(times, 100), times.size());
}

bool WriteData(const QString& dataDir) {
    const QString folder = dataDir + QStringLiteral("Backup/");
    if (!QDir().mkpath(folder))
        return false;
    // Old enough for the default filter of two weeks, so all 200 are listed.
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-400);
    for (int i = 0; i < 200; ++i) {
        const QDateTime written = oldest.addSecs(i * 3600 * 11);
        const QString path = folder + written.toString(QStringLiteral("yyMMddHHmmss")) +
                             QStringLiteral("_Larkwire_Backup.lkfb");
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("LKF") != 3)
                return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) ||
            !file.setFileTime(written, QFileDevice::FileModificationTime))
            return false;
    }
    for (int kind : {SimplepushRecipients, EMailRecipients}) {
        TRecipientList list;
        for (int i = 0; i < 500; ++i)
            list.Add(TRecipientData(
                QStringLiteral("Empfänger %1").arg(i * 7919 % 500, 3, 10, QChar(u'0')),
                QStringLiteral("empfaenger%1@larkwire.example").arg(i), i % 3 != 0));
        if (!SaveRecipientList(list, kind, dataDir, false))
            return false;
    }
    return true;
}

// About 50 MB of lines as the program writes them, newest first.
bool WriteLogFile(const QString& path) {
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (int i = 0; log.size() + chunk.size() < 50 * 1024 * 1024; ++i) {
        chunk += "14.12.2024 09:05:03: Ger\xC3\xA4teeintrag \"Modul " +
                 QByteArray::number(i % 100) + "\", neue Meldung empfangen: Fenster " +
                 QByteArray::number(i) + " offen\r\n";
        if (chunk.size() > 1024 * 1024) {
            log.write(chunk);
            chunk.clear();
        }
    }
    log.write(chunk);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTemporaryDir dir;
    const QString dataDir = dir.path() + u'/';
    qputenv("LARKWIRE_DATA_DIR", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QFile ini(dir.filePath(QStringLiteral("Larkwire.ini")));
    if (!ini.open(QIODevice::WriteOnly) || !WriteData(dataDir)) {
        std::fprintf(stderr, "cannot write the bench data in %s\n", qPrintable(dataDir));
        return 1;
    }
    ini.write("[WebServer]\r\nWebServerPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\n");
    ini.close();

    // The program's own start, as in main().
    SetLogBatching(true);
    TQtDialogs dialogs;
    TFLarkwireServer window(dialogs, QString());
    dialogs.SetParent(&window);
    TFEinstellungen settings(window.Engine(), window, dialogs, &window);
    window.SetSettingsWindow(&settings);
    TFLog logWindow(window.State().DataDir, dialogs, &settings);
    TFEditRecipients recipientEditor(&settings);
    settings.SetLogViewer(&logWindow);
    settings.SetRecipientEditor(&recipientEditor);
    bool ready = false;
    QObject::connect(&window, &TFLarkwireServer::Activated, [&] { ready = true; });
    window.show();
    while (!ready)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("recipient lists: %d push, %d mail entries\n",
                settings.SimplepushRecipients().Count(), settings.EMailRecipients().Count());

    const struct {
        const char* name;
        QWidget* page;
    } pages[] = {
        {"settings window opened and painted, first page", settings.TSAlgemeines},
        {"settings window opened and painted, page E-Mail", settings.TSEMail},
        {"settings window opened and painted, page Backup", settings.TSBackup},
    };
    for (const auto& page : pages) {
        settings.PCEinstellungen->setCurrentWidget(page.page);
        std::vector<double> times;
        int listed = 0;
        for (int i = 0; i < 21; ++i) {
            const auto start = Clock::now();
            // Runs once the window is shown by its own event loop.
            QTimer::singleShot(0, &settings, [&] {
                if (!settings.isVisible())
                    std::fprintf(stderr, "the settings window is not shown\n");
                settings.repaint();
                times.push_back(Ms(Clock::now() - start));
                listed = settings.LBOldBackups->count();
                settings.BOK->click();
            });
            window.ASettingsExecute();
        }
        Report(page.name, times);
        if (page.page == settings.TSBackup)
            std::printf("  old backups listed: %d\n", listed);
    }

    // The large log only now, so that the lines logged above rewrote a small file.
    FlushLog();
    if (!WriteLogFile(window.State().LogFile())) {
        std::fprintf(stderr, "cannot write the bench log\n");
        return 1;
    }
    std::vector<double> opens;
    std::vector<double> reloads;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        settings.BOpenLogfileClick();
        logWindow.repaint();
        opens.push_back(Ms(Clock::now() - start));
        const auto reload = Clock::now();
        logWindow.MIRelaodClick();
        logWindow.repaint();
        reloads.push_back(Ms(Clock::now() - reload));
        logWindow.close();
        app.processEvents();
    }
    std::printf("event log: %.1f MB, %d lines\n",
                static_cast<double>(QFileInfo(logWindow.LogFileName).size()) / (1024.0 * 1024.0),
                logWindow.Lines().LineCount());
    Report("log viewer opened and painted", opens);
    Report("log viewer reloaded (F5) and painted", reloads);

    window.CloseWithoutQuestions();
    SetLogBatching(false);
    return 0;
}
