// The engine's start after an unclean end: the recovered register comes back before the web
// service listens, and the question whether to keep it (when the setting asks for one) is
// asked while reports go on arriving; whatever the answer, no report taken meanwhile is lost.

#include "core/Clock.h"
#include "intake/TWebService.h"
#include "persistence/RegisterFile.h"
#include "service/JournalStart.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// A last run on `folder` that ended without order after changes past its base, with
// "/daten/Anlage.lkf" in use. Returns the register it had in memory.
QByteArray LeaveAnUncleanEnd(const TDataFolder& folder) {
    TServerState lastRun(folder.Path(), folder.Path());
    lastRun.Settings.LogAktiv = false;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(lastRun, journal);
    journal.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/Anlage.lkf"));
    FillBaseRegister(changes);
    EXPECT_TRUE(journal.WaitDurable(journal.LastTicket()));
    journal.Close(false);
    return RegisterBytes(lastRun.DatenBank);
}

template <typename Devices>
QStringList Messages(const Devices& devices) {
    QStringList messages;
    for (const auto& device : devices)
        for (const TGetData& report : device->GetData)
            messages << report.Message.Text();
    messages.sort();
    return messages;
}

// The engine on `folder` with `ini` as its settings file, started as the window starts it up
// to its first activation: dispatcher, settings, journal, web service (any free port), ready.
class TStartedEngine {
public:
    TStartedEngine(const TDataFolder& folder, const QByteArray& ini) {
        WriteFileBytes(folder.Path() + QStringLiteral("Larkwire.ini"), ini);
        qputenv("LARKWIRE_DATA_DIR", folder.Path().toUtf8());
        Engine = std::make_unique<TLarkwireEngine>(View, Dialogs);
        Engine->StartDispatcher();
        Engine->ReadSettings();
        Engine->State().Settings.WebServerPort = 0;  // any free port
        Engine->StartJournal();
        OpenedAtStart = RegisterBytes(Engine->State().DatenBank);
        Engine->StartWebService();
        Engine->SetReady();
    }
    ~TStartedEngine() {
        Engine->StopWebService();
        Engine->Shutdown();
        Engine.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
    }
    int Port() { return Engine->WebService().Port(); }
    TServerState& State() { return Engine->State(); }

    TRecordingView View;
    TScriptedDialogs Dialogs;
    std::unique_ptr<TLarkwireEngine> Engine;
    QByteArray OpenedAtStart;
};

// Sends one report from a thread of its own while this thread's event loop runs, as a module
// does while a box is open; true when it was answered 200.
bool ReportWhileTheLoopRuns(int port, const QByteArray& message) {
    std::atomic<int> status{0};
    std::thread module([&] {
        status = HttpGet(port, "/?deviceid=neu1&devicename=Neu&message=" + message).Status;
    });
    QElapsedTimer waited;
    waited.start();
    while (status == 0 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    module.join();
    return status == 200;
}

}  // namespace

// Without the setting (an unattended machine's case) the recovered register is open before
// the web service starts, nothing is asked, and a notice and the log say what happened.
TEST(EngineStart, AfterAnUncleanEndTheRecoveredRegisterIsOpenWithoutAQuestionByDefault) {
    TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(7, 0, 0)));
    TDataFolder folder;
    const QByteArray lastRegister = LeaveAnUncleanEnd(folder);
    const QString recovered = folder.BackupFolder() +
                              QStringLiteral("240502070000_Larkwire_Backup_wiederhergestellt.lkfb");
    {
        TStartedEngine started(folder, "[General]\nLogAktiv=1\n");
        EXPECT_EQ(started.OpenedAtStart, lastRegister);
        started.Engine->AskRecoveryQuestion([](const QString& question) -> std::optional<bool> {
            ADD_FAILURE() << "asked: " << question.toStdString();
            return false;
        });
        EXPECT_TRUE(started.Dialogs.Asked.isEmpty());
        EXPECT_TRUE(started.View.Calls.contains(
            QStringLiteral("ShowNotice: Daten wiederhergestellt|Das Programm wurde nicht "
                           "ordnungsgemäß beendet. Die Daten bis zur letzten angenommenen "
                           "Änderung sind wieder geöffnet (\"%1\").|1")
                .arg(recovered)))
            << started.View.Calls.join(u'\n').toStdString();
        EXPECT_TRUE(
            LogMessages(folder.State.LogFile())
                .contains(
                    QStringLiteral("Wiederhergestellte Daten \"%1\" geöffnet").arg(recovered)));
        EXPECT_TRUE(ReportWhileTheLoopRuns(started.Port(), "danach"));
        EXPECT_EQ(Messages(started.State().DatenBank).count(QStringLiteral("danach")), 1);
        EXPECT_EQ(started.State().CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
    }
    TClock::Reset();
}

// With RecoverWithoutQuestion=0 the question comes once the web service listens; a report
// sent while it is open is answered 200 and kept whatever the answer: "Ja" keeps it in the
// recovered register, "Nein" writes both to a backup before the register is emptied, and a
// box that goes unanswered (the program ending) keeps the register as it is.
TEST(EngineStart, TheQuestionComesWhileReportsAreTakenAndNoAnswerLosesOne) {
    const struct {
        const char* name;
        std::optional<bool> answer;
    } cases[] = {{"Ja", true}, {"Nein", false}, {"no answer", std::nullopt}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(7, 0, 0)));
        TDataFolder folder;
        const QByteArray lastRegister = LeaveAnUncleanEnd(folder);
        {
            TStartedEngine started(folder, "[General]\nLogAktiv=1\nRecoverWithoutQuestion=0\n");
            // Open before the web service started, before anything was asked.
            EXPECT_EQ(started.OpenedAtStart, lastRegister);
            EXPECT_TRUE(started.Dialogs.Asked.isEmpty());
            const QStringList before = Messages(started.State().DatenBank);
            TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(7, 0, 30)));

            QString asked;
            bool answeredWhileOpen = false;
            started.Engine->AskRecoveryQuestion([&](const QString& question) {
                asked = question;
                answeredWhileOpen = ReportWhileTheLoopRuns(started.Port(), "waehrend");
                return test.answer;
            });
            EXPECT_TRUE(answeredWhileOpen);
            EXPECT_TRUE(asked.startsWith(QStringLiteral(
                "Das Programm wurde nicht ordnungsgemäß beendet. Die Daten bis zur letzten "
                "angenommenen Änderung wurden als \"")))
                << asked.toStdString();
            QStringList withTheNewOne = before;
            withTheNewOne << QStringLiteral("waehrend");
            withTheNewOne.sort();

            const bool emptied = test.answer == false;
            EXPECT_EQ(Messages(started.State().DatenBank), emptied ? QStringList() : withTheNewOne);
            EXPECT_EQ(started.State().CurrentFile,
                      emptied ? QString() : QStringLiteral("/daten/Anlage.lkf"));
            EXPECT_EQ(started.State().Changed, !emptied);
            if (emptied) {
                // The newest backup holds the recovered data and the report taken meanwhile.
                QStringList backups =
                    QDir(folder.BackupFolder())
                        .entryList({QStringLiteral("*.lkfb")}, QDir::Files, QDir::Name);
                ASSERT_FALSE(backups.isEmpty());
                const TRegisterReadResult read =
                    ReadRegisterFile(folder.BackupFolder() + backups.last());
                ASSERT_TRUE(read.IsComplete()) << backups.join(u' ').toStdString();
                EXPECT_EQ(Messages(read.Devices), withTheNewOne);
                EXPECT_TRUE(LogMessages(folder.State.LogFile())
                                .contains(QStringLiteral("Wiederhergestellte Daten nicht "
                                                         "übernommen; das Programm beginnt mit "
                                                         "leeren Daten")));
            }
            // Asked once only.
            started.Engine->AskRecoveryQuestion([](const QString&) -> std::optional<bool> {
                ADD_FAILURE() << "asked twice";
                return false;
            });
        }
        TClock::Reset();
    }
}

// What interrupted writes of an earlier run left (a temporary file of one of the program's
// own files: settings, log, lists, watch file, register files, backups, the key file) goes at
// the start, each with a log line; files of other names, copies someone named, and
// temporaries of this run stay.
TEST(EngineStart, TemporariesThatInterruptedWritesLeftAreRemoved) {
    TDataFolder folder;
    QTemporaryDir config;
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString keyFolder = config.path() + QStringLiteral("/Larkwire Server/");
    ASSERT_TRUE(QDir().mkpath(keyFolder));
    ASSERT_TRUE(QDir().mkpath(folder.BackupFolder()));
    const QStringList stale = {
        folder.Path() + QStringLiteral("Larkwire.ini.aB3dEf"),
        folder.Path() + QStringLiteral("Larkwire.log.QwErTy"),
        folder.Path() + QStringLiteral("Larkwire.2024-05-01_10-00-00.log.x9Y8z7"),
        folder.Path() + QStringLiteral("MailRecipentList.dat.Zz1aaa"),
        folder.Path() + QStringLiteral("SilenceWatch.json.mNoPqR"),
        folder.Path() + QStringLiteral("Larkwire.lkf.Ab12Cd"),
        folder.BackupFolder() + QStringLiteral("240501100000_Larkwire_Backup.lkfb.kLmNoP"),
        keyFolder + QStringLiteral("password.key.ZyXwVu"),
    };
    const QStringList kept = {
        folder.Path() + QStringLiteral("Larkwire.ini.backup"),
        folder.Path() + QStringLiteral("Larkwire.ini.unlesbar"),
        folder.Path() + QStringLiteral("Notizen.txt.aB3dEf"),
        folder.BackupFolder() + QStringLiteral("Notizen.txt.aB3dEf"),
        keyFolder + QStringLiteral("anderer.key.ZyXwVu"),
    };
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& path : stale + kept) {
        WriteFileBytes(path, "halb");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
    }
    // Being written by this run: changed after its start.
    const QString current = folder.Path() + QStringLiteral("Update.ini.cUrReN");
    WriteFileBytes(current, "jetzt");
    {
        QFile file(current);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(3600),
                                     QFileDevice::FileModificationTime));
    }
    {
        TStartedEngine started(folder, "[General]\nLogAktiv=1\n");
        const QStringList log = LogMessages(folder.State.LogFile());
        for (const QString& path : stale) {
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
            EXPECT_TRUE(log.contains(
                QStringLiteral("Zwischendatei eines abgebrochenen Schreibvorgangs entfernt: ") +
                path))
                << path.toStdString();
        }
        for (const QString& path : kept + QStringList{current})
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
    qputenv("XDG_CONFIG_HOME", configBefore);
}
