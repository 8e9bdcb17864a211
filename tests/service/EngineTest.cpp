// The engine on its own, as the headless program and the window drive it, in a
// QCoreApplication without any window: reports come in over HTTP, every register command is
// given, the change events go out, and after each change what kill -9 would leave behind is
// recovered by the real recovery into the register that was in memory. Then the end.

#include "core/EventLog.h"
#include "intake/TWebService.h"
#include "persistence/TFileCommands.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                       "[General]\r\nLogAktiv=1\r\nAutoBackup=0\r\n");
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        engine = std::make_unique<TLarkwireEngine>(view, dialogs);
        view.Follow(engine->Commands());
        QObject::connect(&engine->Commands(), &TRegisterCommands::Published, &context,
                         [this](const TChangeEvent& event) { events.push_back(event); });
        TLarkwireEngine::TStartOptions start;
        start.RecoverWithoutQuestion = true;
        start.WebService = true;
        start.SettingsRead = [this] { State().Settings.WebServerPort = 0; };  // any free port
        engine->Start(start);
        engine->Open({});
    }
    void TearDown() override {
        engine.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
    }

    TServerState& State() { return engine->State(); }
    TJournal& Journal() { return engine->Journal(); }
    TRegisterCommands& Commands() { return engine->Commands(); }
    TDeviceData& Module(const char* id) {
        return State().DatenBank[State().DatenBank.FindDevice(QString::fromLatin1(id))];
    }
    TReportRef Ref(const char* id, int position) {
        return TRegisterCommands::RefOf(Module(id), position);
    }
    // A module's report over HTTP, as the module sends it; the answer comes once it is on disk.
    TCommandResult Report(const char* id, const char* message) {
        const int port = engine->WebService().Port();
        const QByteArray target =
            QByteArray("/?deviceid=") + id + "&devicename=Name%20" + id + "&message=" + message;
        const THttpAnswer answer = WhileServing([port, target] { return HttpGet(port, target); });
        EXPECT_EQ(answer.Status, 200) << target.toStdString();
        TCommandResult result;
        result.Status = answer.Status == 200 ? TCommandStatus::Done : TCommandStatus::NoSuchModule;
        return result;
    }
    // What kill -9 would leave behind now, recovered as the next start recovers it.
    QByteArray RecoveredAfterKill() {
        EXPECT_TRUE(Journal().WaitDurable(Journal().LastTicket()));
        QTemporaryDir crashed;
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            if (QFile::exists(Journal().File() + suffix)) {
                EXPECT_TRUE(
                    QFile::copy(Journal().File() + suffix,
                                crashed.filePath(QStringLiteral("Journal.sqlite")) + suffix));
            }
        }
        const TJournalRecovery recovery = RecoverJournal(crashed.path() + u'/');
        if (recovery.Outcome == TJournalRecovery::TOutcome::Nothing)
            return RegisterBytes(TDatenBank());  // nothing past the empty register
        EXPECT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered)
            << recovery.LogLine().toStdString();
        EXPECT_EQ(recovery.EntriesLeftOut, 0) << recovery.ErrorText.toStdString();
        return recovery.Register ? RegisterBytes(*recovery.Register) : QByteArray();
    }

    QTemporaryDir dataDir;
    TRecordingView view;
    TScriptedDialogs dialogs;
    QObject context;
    std::vector<TChangeEvent> events;
    std::unique_ptr<TLarkwireEngine> engine;
};

TEST_F(EngineTest, RunsWithoutAnyWindow) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    EXPECT_TRUE(State().Ready);
    EXPECT_TRUE(engine->WebService().IsActive());
    EXPECT_EQ(Report("M1", "hallo").Status, TCommandStatus::Done);
    EXPECT_EQ(State().DatenBank.Count(), 1);
}

// Every command, in turn: exactly one change event of its kind, with the journal's sequence
// number of the change; and after each, the journal alone gives back the register in memory.
TEST_F(EngineTest, EveryCommandIsJournalledPublishedAndRecoveredAfterAKill) {
    TModuleFields entered;
    entered.DeviceID = QStringLiteral("Hand-1");
    entered.Description = QStringLiteral("von Hand");
    const struct {
        const char* name;
        std::function<TCommandResult()> command;
        TChangeKind event;
        bool journalled;
    } steps[] = {
        {"a report creates its module", [&] { return Report("A1", "eins"); }, TChangeKind::Report,
         true},
        {"a report of a known module", [&] { return Report("A1", "zwei"); }, TChangeKind::Report,
         true},
        {"a second module", [&] { return Report("B2", "drei"); }, TChangeKind::Report, true},
        {"Status ändern", [&] { return Commands().ChangeState(Ref("A1", 0)); },
         TChangeKind::ReportState, true},
        {"Eintrag einblenden / ausblenden", [&] { return Commands().ToggleHidden(Ref("A1", 0)); },
         TChangeKind::ReportState, true},
        {"open again", [&] { return Commands().MarkOpen(Ref("A1", 0)); }, TChangeKind::ReportState,
         true},
        {"AfterSend", [&] { return Commands().AfterSend(Ref("B2", 0), 2); },
         TChangeKind::ReportState, true},
        {"a report deleted", [&] { return Commands().DeleteReport(Ref("A1", 1)); },
         TChangeKind::ReportDeleted, true},
        {"a module edited",
         [&] {
             TModuleFields fields = Module("B2").Fields();
             fields.Location = QStringLiteral("Halle 4");
             fields.PushAktiv = true;
             return Commands().EditModule(Module("B2").Serial(), fields);
         },
         TChangeKind::Module, true},
        {"a module entered by hand", [&] { return Commands().CreateModule(entered); },
         TChangeKind::Module, true},
        {"all reports of a module deleted",
         [&] { return Commands().DeleteAllReports(Module("B2").Serial()); },
         TChangeKind::ReportDeleted, true},
        {"a module deleted", [&] { return Commands().DeleteModule(Module("A1").Serial()); },
         TChangeKind::ModuleDeleted, true},
        {"the settings changed",
         [&] {
             engine->SettingsChanged();
             return TCommandResult{};
         },
         TChangeKind::Settings, false},
        {"a new register ('Neu Datei', the changes given up)",
         [&] {
             dialogs.ConfirmAnswers = {false};
             engine->FileCommands().NewFile();
             return TCommandResult{};
         },
         TChangeKind::Resync, true},
        {"a report into the new register", [&] { return Report("N1", "neu"); }, TChangeKind::Report,
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t published = events.size();
        const quint64 before = Journal().LastTicket();

        const TCommandResult result = step.command();

        EXPECT_EQ(result.Status, TCommandStatus::Done) << result.Reason().toStdString();
        ASSERT_EQ(events.size(), published + 1) << "one change, one event";
        EXPECT_EQ(events.back().Kind(), step.event);
        // The change's own number in the journal; an event of a change the journal does not
        // keep carries the number of the last one before it.
        if (step.journalled) {
            EXPECT_GT(events.back().Sequence, before);
        } else {
            EXPECT_EQ(events.back().Sequence, before);
        }
        EXPECT_LE(events.back().Sequence, Journal().LastTicket());
        EXPECT_EQ(RecoveredAfterKill(), RegisterBytes(State().DatenBank));
    }
    // The events as a view records them, in order.
    EXPECT_EQ(view.Calls.filter(QStringLiteral("report:")).size(), 4);
    EXPECT_TRUE(view.Calls.contains(QStringLiteral("module-deleted: Name A1")));
    EXPECT_TRUE(view.Calls.contains(QStringLiteral("module:  [neu]")));
    EXPECT_TRUE(dialogs.ConfirmAnswers.empty());

    // The end: the web service off, everything in a file or a backup, an orderly end after
    // which nothing is recovered. The views are told that the register goes.
    TLarkwireEngine::TEndOptions end;
    end.LogEnd = true;
    end.BackupUnsaved = true;
    bool toldFirst = false;
    end.BeforeRegisterFreed = [&] { toldFirst = State().DatenBank.Count() == 1; };
    engine->End(end);
    EXPECT_TRUE(toldFirst);
    EXPECT_FALSE(engine->WebService().IsActive());
    EXPECT_TRUE(engine->IsShutDown());
    EXPECT_EQ(events.back().Kind(), TChangeKind::Resync);
    EXPECT_EQ(State().DatenBank.Count(), 0);
    FlushLog();
    const QStringList log = LogMessages(State().LogFile());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("Programm wurde beendet"));
    EXPECT_TRUE(log.contains(QStringLiteral("Programm beenden")));
    EXPECT_EQ(RecoverJournal(dataDir.path() + u'/').Outcome, TJournalRecovery::TOutcome::Nothing);
}

}  // namespace
