/*
 * Runs register commands against a small prepared register and checks that status, journal entry,
 * published event and changed mark agree. A command works on folder.State, hands its entry to the
 * recording journal and publishes an event, which the fixture's connection appends to events. One
 * test also applies every entry to a second register and compares the two byte for byte. The
 * others cover what events carry, commands that change nothing, references that outlive a shift of
 * positions, the swap of the whole register and the JSON form. Positions count from the newest
 * report, so 0 is the latest.
 */
#include "core/DateTimeValue.h"
#include "core/TServerState.h"
#include "intake/ReportIntake.h"
#include "service/JournalEntry.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingJournal.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <functional>

namespace {

// The register commands on the base register of the journal tests, journalled into a recorder
// and followed by a recording view. A replica built from the journal's entries alone must stay
// the register in memory.
class RegisterCommands : public ::testing::Test {
protected:
    // Fills the base register under a journal callback that applies each entry to replica at once,
    // so both registers are equal before a test starts.
    void SetUp() override {
        {
            // The base gets its own scope and is gone before the recorder is attached. The
            // recorder therefore holds none of the filling, and the first command of a test makes
            // entry 1.
            TJournalledRegister base(folder.State, [this](TJournalEntry entry) {
                EXPECT_TRUE(ApplyJournalEntry(replica, entry));
                return 0;
            });
            FillBaseRegister(base);
        }
        folder.State.Journal = &journal;
        // Cleared so that a mark seen later comes from a command and not from the filling.
        folder.State.Changed = false;
    }
    // Members are destroyed in reverse order, journal before folder. Clearing the pointer keeps
    // the state from holding a journal that is already gone.
    void TearDown() override { folder.State.Journal = nullptr; }

    // Looks the module up by its present id on every call. The id must be in the register at that
    // moment: after a rename only the new id works, and after a deletion none does.
    TDeviceData& Module(const char* id) {
        return folder.State.DatenBank[folder.State.DatenBank.FindDevice(QString::fromLatin1(id))];
    }
    // Turns a position, which shifts as reports come and go, into a reference that does not. Take
    // it at the moment the position is meant.
    TReportRef Ref(const char* id, int position) {
        return TRegisterCommands::RefOf(Module(id), position);
    }
    // Valid until the next command.
    const TChangeEvent& LastEvent() const {
        // Stands in while nothing has been published, since back() on an empty vector is
        // undefined.
        static const TChangeEvent none;
        return events.empty() ? none : events.back();
    }

    TDataFolder folder;
    // Built from journal entries alone, never from folder.State, so a difference between the two
    // means an entry left something out.
    TDatenBank replica;
    TRecordingJournal journal;
    TRegisterCommands commands{folder.State};
    std::vector<TChangeEvent> events;
    // Declared after commands and events because its initializer connects the one and its handler
    // writes to the other.
    QMetaObject::Connection recording =
        QObject::connect(&commands, &TRegisterCommands::Published,
                         [this](const TChangeEvent& event) { events.push_back(event); });
};

QStringList ReportParamsOf(const char* id, const char* message) {
    return ReportParams(QString::fromLatin1(id), QString::fromUtf8(message));
}

// The cases run in table order on one register and build on each other: the first stores the
// report that the next two mark done and open, the toggle shows what the case before it hid, and
// the last report needs the id given by the edit.
TEST_F(RegisterCommands, EveryCommandJournalsOneEntryPublishesOneEventAndMarksTheChange) {
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.Command = QStringLiteral("GET");
    request.RemoteIP = QStringLiteral("10.0.0.9");
    // Reuses one request and replaces only its parameters. The fixed time of arrival keeps the
    // entries independent of the clock.
    auto store = [&](const char* id, const char* message) {
        request.Params = ReportParamsOf(id, message);
        return commands.StoreReport(request, PrepareReport(request).Values,
                                    QDateTime(QDate(2024, 6, 1), QTime(9, 0)));
    };
    // Starts from the module's present fields, because EditModule is given a complete set: only
    // what the callback touches differs from the register.
    auto fieldsOf = [&](const char* id, const std::function<void(TModuleFields&)>& change) {
        TModuleFields fields = Module(id).Fields();
        change(fields);
        return fields;
    };
    TModuleFields entered;
    entered.DeviceID = QStringLiteral("Hand-2");
    entered.Location = QStringLiteral("Lager");

    // Each command is a lambda so that Ref and Module look things up when the case runs. Resolved
    // while the table is built, Ref("A1", 0) would name the report that was newest before the
    // first case stored another.
    const struct {
        const char* name;
        std::function<TCommandResult()> command;
        TJournalKind entry;
        TChangeKind event;
    } cases[] = {
        {"a report of a known module", [&] { return store("A1", "wieder"); },
         TJournalKind::ReportStored, TChangeKind::Report},
        {"a report that creates its module", [&] { return store("N9", "neu"); },
         TJournalKind::ReportStored, TChangeKind::Report},
        {"marked done", [&] { return commands.MarkDone(Ref("A1", 0)); }, TJournalKind::ReportState,
         TChangeKind::ReportState},
        {"marked open", [&] { return commands.MarkOpen(Ref("A1", 0)); }, TJournalKind::ReportState,
         TChangeKind::ReportState},
        {"the window's change of state", [&] { return commands.ChangeState(Ref("R3", 1)); },
         TJournalKind::ReportState, TChangeKind::ReportState},
        {"hidden", [&] { return commands.SetHidden(Ref("R3", 1), true); },
         TJournalKind::ReportState, TChangeKind::ReportState},
        {"shown by the toggle", [&] { return commands.ToggleHidden(Ref("R3", 1)); },
         TJournalKind::ReportState, TChangeKind::ReportState},
        {"AfterSend 2", [&] { return commands.AfterSend(Ref("B2", 0), 2); },
         TJournalKind::ReportState, TChangeKind::ReportState},
        {"a report deleted", [&] { return commands.DeleteReport(Ref("A1", 1)); },
         TJournalKind::ReportDeleted, TChangeKind::ReportDeleted},
        {"all reports of a module deleted",
         [&] { return commands.DeleteAllReports(Module("R3").Serial()); },
         TJournalKind::ReportsCleared, TChangeKind::ReportDeleted},
        {"a module edited, its id too",
         [&] {
             // The module is addressed by its serial, so the edit can change the id itself.
             return commands.EditModule(Module("B2").Serial(), fieldsOf("B2", [](TModuleFields& f) {
                                            f.DeviceID = QStringLiteral("B2-neu");
                                            f.EmailAdress = {QStringLiteral("a@larkwire.test")};
                                        }));
         },
         TJournalKind::ModuleEdited, TChangeKind::Module},
        {"a module entered by hand", [&] { return commands.CreateModule(entered); },
         TJournalKind::ModuleCreated, TChangeKind::Module},
        {"a module deleted", [&] { return commands.DeleteModule(Module("A1").Serial()); },
         TJournalKind::ModuleDeleted, TChangeKind::ModuleDeleted},
        {"a report under the edited id", [&] { return store("B2-neu", "danach"); },
         TJournalKind::ReportStored, TChangeKind::Report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.State.Changed = false;
        // Counts are taken before each command, so the checks below prove exactly one entry and
        // one event per case, not just a right total.
        const size_t entriesBefore = journal.Entries.size();
        const size_t eventsBefore = events.size();

        const TCommandResult result = c.command();

        EXPECT_EQ(result.Status, TCommandStatus::Done) << result.Reason().toStdString();
        // Stops the test on a wrong count, as back() below must be this command's entry.
        ASSERT_EQ(journal.Entries.size(), entriesBefore + 1);
        EXPECT_EQ(journal.Entries.back().Kind, c.entry);
        ASSERT_EQ(events.size(), eventsBefore + 1);
        EXPECT_EQ(LastEvent().Kind(), c.event);
        // Tickets run with the entries: the first command gives entry 1 and Sequence 1, the second
        // 2. Event and result must both carry that number.
        EXPECT_EQ(LastEvent().Sequence, journal.Entries.size()) << "the entry's ticket";
        EXPECT_EQ(result.Sequence, LastEvent().Sequence);
        EXPECT_TRUE(folder.State.Changed);
        // The entry alone gives the change: recovery sees what the register holds.
        QString error;
        // Must succeed before the next case, since each entry builds on the state the earlier ones
        // left in the replica.
        ASSERT_TRUE(ApplyJournalEntry(replica, journal.Entries.back(), nullptr, &error))
            << error.toStdString();
        EXPECT_EQ(RegisterBytes(replica), RegisterBytes(folder.State.DatenBank));
    }
}

// Follows one module through a report, a hiding and its deletion. Each pointer from As points into
// the events vector and is used up before the next command, which may move the elements.
TEST_F(RegisterCommands, AnEventCarriesWhatViewsShowOfTheChange) {
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.Command = QStringLiteral("GET");
    request.RemoteIP = QStringLiteral("10.0.0.9");
    request.Params = {QStringLiteral("deviceid=A1"), QStringLiteral("devicename=Hoftor"),
                      QStringLiteral("message=") + QString(120, u'x')};
    // Taken before the report arrives, because the report renames the module to "Hoftor" while the
    // notice title still shows the name it had.
    const QString previousName = Module("A1").DeviceName;
    const TCommandResult stored = commands.StoreReport(request, PrepareReport(request).Values,
                                                       QDateTime(QDate(2024, 6, 1), QTime(9, 0)));
    const TReportEvent* report = LastEvent().As<TReportEvent>();
    // As gives null when the event is of another kind.
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Report.Ref, stored.Report);
    EXPECT_EQ(report->Module.Position, 0);
    EXPECT_EQ(report->Module.Fields.DeviceName, QStringLiteral("Hoftor"));
    // The base register holds three reports for A1, and the new one makes four: the event shows
    // the module after the change.
    EXPECT_EQ(report->Module.ReportCount, 4);
    EXPECT_FALSE(report->ModuleCreated);
    EXPECT_EQ(ReportNoticeTitle(*report),
              QStringLiteral("Neue Nachricht von \"%1\"").arg(previousName));
    EXPECT_EQ(ReportNoticeText(*report), QStringLiteral("Nachrichtentext: ") + QString(120, u'x'))
        << "the notice shows the whole message, the record its first 100 bytes";
    EXPECT_EQ(report->Report.Record.Message.Text(), QString(100, u'x'));

    commands.SetHidden(stored.Report, true);
    const TReportStateEvent* state = LastEvent().As<TReportStateEvent>();
    ASSERT_NE(state, nullptr);
    // Hiding leaves the open state alone, so the report is hidden and still IsAktiv.
    EXPECT_TRUE(state->Report.Record.IsHidden());
    EXPECT_TRUE(state->Report.Record.IsAktiv());
    EXPECT_EQ(state->Module.OpenCount, int(Module("A1").GetData.OpenCount()));

    // Read first, as the module cannot be looked up once it is deleted.
    const quint64 serial = Module("A1").Serial();
    commands.DeleteModule(serial);
    const TModuleDeletedEvent* deleted = LastEvent().As<TModuleDeletedEvent>();
    ASSERT_NE(deleted, nullptr);
    // The event itself must say which module went and where it stood, since the register can no
    // longer answer that.
    EXPECT_EQ(deleted->Serial, serial);
    EXPECT_EQ(deleted->Position, 0);
    EXPECT_EQ(deleted->DeviceID, QStringLiteral("A1"));
}

// Separates two outcomes without effect: Unchanged counts as success and has no reason text, while
// a missing report or module fails and gives one.
TEST_F(RegisterCommands, WhatIsGoneOrAlreadySoChangesNothingAndSaysWhy) {
    const TReportRef open = Ref("A1", 0);
    ASSERT_EQ(commands.MarkDone(open).Status, TCommandStatus::Done);
    // The MarkDone above was a real change and set the mark.
    folder.State.Changed = false;
    const size_t entries = journal.Entries.size();
    const size_t published = events.size();

    // A living module with a report number it does not have, so the answer must be NoSuchReport.
    // The cases with serial 424242 miss the module itself and must get NoSuchModule, even when a
    // report is asked for.
    const TReportRef gone{Module("A1").Serial(), 999999};
    const struct {
        const char* name;
        std::function<TCommandResult()> command;
        TCommandStatus status;
    } cases[] = {
        {"done twice (two operators)", [&] { return commands.MarkDone(open); },
         TCommandStatus::Unchanged},
        {"AfterSend 0", [&] { return commands.AfterSend(open, 0); }, TCommandStatus::Unchanged},
        {"shown when shown", [&] { return commands.SetHidden(Ref("A1", 2), false); },
         TCommandStatus::Unchanged},
        {"a report that is gone", [&] { return commands.MarkOpen(gone); },
         TCommandStatus::NoSuchReport},
        {"a deleted report", [&] { return commands.DeleteReport(gone); },
         TCommandStatus::NoSuchReport},
        {"AfterSend for a report that is gone", [&] { return commands.AfterSend(gone, 0); },
         TCommandStatus::NoSuchReport},
        {"a module that is gone", [&] { return commands.DeleteModule(424242); },
         TCommandStatus::NoSuchModule},
        {"its reports", [&] { return commands.DeleteAllReports(424242); },
         TCommandStatus::NoSuchModule},
        {"its fields", [&] { return commands.EditModule(424242, TModuleFields{}); },
         TCommandStatus::NoSuchModule},
        {"a report of it",
         [&] {
             return commands.ChangeState({424242, 1});
         },
         TCommandStatus::NoSuchModule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCommandResult result = c.command();
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Succeeded(), c.status == TCommandStatus::Unchanged);
        EXPECT_EQ(result.Reason().isEmpty(), result.Succeeded());
        // Zero means no entry was written; real tickets start at 1.
        EXPECT_EQ(result.Sequence, 0u);
    }
    EXPECT_EQ(journal.Entries.size(), entries);
    EXPECT_EQ(events.size(), published);
    EXPECT_FALSE(folder.State.Changed);
}

// The middle one of A1's three reports moves from position 1 to 2 when another arrives, and back
// to 1 when that one is deleted. The reference taken at the start must find it throughout.
TEST_F(RegisterCommands, AReportKeepsItsIdentityWhileOthersArriveAndGo) {
    const TReportRef middle = Ref("A1", 1);
    // Remembered to recognise the report by its content and not only by its reference.
    const double received = Module("A1").GetData[1].Received;
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.Params = ReportParamsOf("A1", "davor");
    commands.StoreReport(request, PrepareReport(request).Values, QDateTime::currentDateTime());
    commands.DeleteReport(Ref("A1", 3));  // the oldest, behind it
    commands.DeleteReport(Ref("A1", 0));  // the newest, in front of it

    // The second argument hides the report along with marking it done, which IsHidden confirms
    // below.
    ASSERT_EQ(commands.MarkDone(middle, true).Status, TCommandStatus::Done);
    const TGetData* found = commands.FindReport(middle);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Received, received);
    EXPECT_TRUE(found->IsHidden());

    // The text form names it from another process, and nothing else does.
    EXPECT_EQ(TReportRef::FromString(middle.ToString()), middle);
    // Both numbers must be present and above zero, and each has one spelling: signs, leading zeros
    // and trailing blanks are refused, so two different texts cannot name the same report.
    for (const char* text : {"", "12", "12-", "-3", "0-5", "5-0", "+1-2", "1-2 ", "01-2", "a-b"})
        EXPECT_FALSE(TReportRef::FromString(QString::fromLatin1(text)).IsValid()) << text;
}

// Checks the order inside ReplaceRegister: the new content is in place first, then the views are
// told, and only after that may the old modules be destroyed.
TEST_F(RegisterCommands, ReplacingTheRegisterPublishesAResyncAndLetsTheOldModulesGoAfterIt) {
    // A plain pointer into the register about to be replaced. The handler reads through it, which
    // is valid only while the old modules live.
    const TDeviceData* old = &Module("A1");
    // Stays -1 if no resync arrives, so a missing event cannot pass for a count.
    int modulesWhileViewsWereTold = -1;
    bool oldStillAlive = false;
    // Declared after the locals the handler captures, so it is destroyed before them and ends the
    // connection while they still exist.
    QObject context;
    QObject::connect(&commands, &TRegisterCommands::Published, &context,
                     [&](const TChangeEvent& event) {
                         if (!event.As<TResyncEvent>())
                             return;
                         // One module is the new content's count, so seeing 1 here shows that the
                         // swap came before the event.
                         modulesWhileViewsWereTold = folder.State.DatenBank.Count();
                         // A view may still compare with what it held (the sanitizer checks).
                         oldStillAlive = old->DeviceID == QStringLiteral("A1");
                     });
    TRegisterContent content;
    content.Devices.push_back(std::make_unique<TDeviceData>());
    content.CurrentFile = QStringLiteral("/tmp/neu.lkf");
    content.Base = TJournalBase::File(content.CurrentFile);
    commands.ReplaceRegister(std::move(content));

    EXPECT_EQ(modulesWhileViewsWereTold, 1);
    EXPECT_TRUE(oldStillAlive);
    EXPECT_EQ(folder.State.CurrentFile, QStringLiteral("/tmp/neu.lkf"));
    EXPECT_FALSE(folder.State.Changed);
    // The order counts too: the journal gets the new register first and the current file after it.
    EXPECT_EQ(journal.Calls, QStringList({QStringLiteral("ReplaceRegister: /tmp/neu.lkf"),
                                          QStringLiteral("SetCurrentFile: /tmp/neu.lkf")}));
    ASSERT_NE(LastEvent().As<TResyncEvent>(), nullptr);
    EXPECT_EQ(LastEvent().As<TResyncEvent>()->ModuleCount, 1);
}

// Takes one event through its JSON form and then checks the name of each kind.
TEST_F(RegisterCommands, EventsAreDataThatTheOperatorPortCanSendAsTheyAre) {
    const TReportRef ref = Ref("B2", 0);
    commands.MarkDone(ref);
    const TChangeEvent event = LastEvent();
    EXPECT_EQ(ChangeKindName(event.Kind()), QStringLiteral("report-state"));
    const nlohmann::json data = nlohmann::json::parse(ChangeEventJson(event).toStdString());
    EXPECT_EQ(data["sequence"], event.Sequence);
    EXPECT_EQ(data["report"]["id"], ref.ToString().toStdString());
    EXPECT_EQ(data["report"]["module"], Module("B2").Serial());
    EXPECT_EQ(data["report"]["state"], "done");
    EXPECT_EQ(data["report"]["hidden"], false);
    EXPECT_EQ(data["report"]["message"], "zweite");
    // Local time with its offset: a client in another zone reads the same moment.
    const QString received = QString::fromStdString(data["report"]["received"].get<std::string>());
    const QDateTime parsed = QDateTime::fromString(received, Qt::ISODate);
    ASSERT_TRUE(parsed.isValid()) << received.toStdString();
    // Parsing alone would also accept a time without an offset and read it as local, so the
    // pattern insists on Z or an offset such as +02:00 at the end.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("T\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"))
                    .match(received)
                    .hasMatch())
        << received.toStdString();
    // Compared as moments, so the zone of either side does not matter. The text carries no
    // fraction of a second, so the stored time must fall on a full second.
    EXPECT_EQ(parsed.toMSecsSinceEpoch(),
              DaysToDateTime(Module("B2").GetData[0].Received).toMSecsSinceEpoch());
    EXPECT_EQ(data["module"]["id"], "B2");

    // Listed in the numeric order of TChangeKind, as the index is cast to the kind. A kind
    // inserted in between shifts all names after it, and an added one needs the loop bound raised
    // as well.
    const char* names[] = {"report",         "report-state", "report-deleted", "module",
                           "module-deleted", "settings",     "delivery",       "resync"};
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ(ChangeKindName(static_cast<TChangeKind>(kind)), QString::fromLatin1(names[kind]));
}

}  // namespace
