/*
 * Drives a register through the program's own commands and forwards what they journal to a test's
 * sink or to a real journal. The wrapper puts itself into the state as its journal, so an entry
 * runs from a command through Append to the sink, and the sink's ticket comes back as the
 * command's sequence. Two scripted change sequences build on it: the second looks up modules that
 * the first created, so it has to run after it on the same register. The remaining helpers
 * serialise a register for comparison and lay out a temporary data folder.
 */
#include "tests/service/JournalTestSupport.h"

#include "core/TDatenBank.h"
#include "intake/ReportIntake.h"
#include "persistence/RegisterFile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>

#include <memory>
#include <utility>

// A failed write is reported as a non-fatal expectation, so the caller still gets whatever bytes
// reached the buffer.
QByteArray RegisterBytes(const TDatenBank& datenBank) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WriteRegister(buffer, datenBank));
    return buffer.data();
}

// The previous journal is saved in the initialiser list, before the body overwrites the state's
// pointer. The state is held by reference and must outlive this object.
TJournalledRegister::TJournalledRegister(TServerState& state, TSink sink)
    : m_state(state), m_sink(std::move(sink)), m_before(state.Journal) {
    m_state.Journal = this;
}

// The lambda holds the journal by reference, so the journal must live as long as this object.
TJournalledRegister::TJournalledRegister(TServerState& state, TJournal& journal)
    : TJournalledRegister(
          state, [&journal](TJournalEntry entry) { return journal.Append(std::move(entry)); }) {
    // A delegating constructor cannot initialise members itself, so the pointer is set here, after
    // the other constructor has left it null.
    m_journal = &journal;
}

// Wrappers nested on one state have to go in reverse order of creation. Otherwise the later one
// would put back a pointer to a wrapper that is already gone.
TJournalledRegister::~TJournalledRegister() {
    m_state.Journal = m_before;
}

// The ticket is remembered because a bare sink cannot be asked for its last one.
TJournalledRegister::TTicket TJournalledRegister::Append(TJournalEntry entry) {
    m_last = m_sink(std::move(entry));
    return m_last;
}

// With a bare sink this is the ticket it returned last, or 0 before the first entry.
TJournalledRegister::TTicket TJournalledRegister::LastTicket() const {
    return m_journal ? m_journal->LastTicket() : m_last;
}

// With a bare sink there is nothing to checkpoint, and the call is dropped.
void TJournalledRegister::Checkpoint(const TJournalBase& base, TTicket upTo) {
    if (m_journal)
        m_journal->Checkpoint(base, upTo);
}

// Without a journal this reports success, so a caller that depends on the result carries on.
bool TJournalledRegister::CheckpointNow(const TJournalBase& base, TTicket upTo) {
    return !m_journal || m_journal->CheckpointNow(base, upTo);
}

void TJournalledRegister::ReplaceRegister(const TJournalBase& base) {
    if (m_journal)
        m_journal->ReplaceRegister(base);
}

// True without a journal, so that overwriting a file is not held up when only a sink is listening.
bool TJournalledRegister::PrepareOverwrite(const QString& path, TTicket upTo) {
    return !m_journal || m_journal->PrepareOverwrite(path, upTo);
}

void TJournalledRegister::SetCurrentFile(const QString& path) {
    if (m_journal)
        m_journal->SetCurrentFile(path);
}

QString TJournalledRegister::BasePath() const {
    return m_journal ? m_journal->BasePath() : QString();
}

// Positions shift when modules or reports are deleted, so the reference is made from the register
// as it is at the moment of each call.
TReportRef TJournalledRegister::Ref(int device, int report) const {
    return TRegisterCommands::RefOf(m_state.DatenBank[device], report);
}

// Runs the parameters through the same two steps for every report: PrepareReport, then StoreReport
// with a made-up arrival time. The counter is raised before use, so the first report arrives at
// 08:00:01 and the third at 08:00:03. It belongs to this object, so a new wrapper on the same
// state starts again at 08:00:01.
TJournalledRegister::TTicket TJournalledRegister::Report(const QStringList& params,
                                                         const QString& remoteIP) {
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.Command = QStringLiteral("GET");
    request.RemoteIP = remoteIP;
    request.Params = params;
    const TPreparedReport prepared = PrepareReport(request);
    // Only an expectation: the report is stored even when this fails.
    EXPECT_TRUE(prepared.Apply) << params.join(u'&').toStdString();
    // Every report arrives a second after the one before, so each has an arrival of its own.
    const QDateTime received = QDateTime(QDate(2024, 5, 1), QTime(8, 0)).addSecs(++m_reportsSent);
    return m_commands.StoreReport(request, prepared.Values, received).Sequence;
}

TJournalledRegister::TTicket TJournalledRegister::ToggleDone(int device, int report,
                                                             bool autoHide) {
    // ChangeState has no parameter for hiding, so the wanted value goes in through the state's
    // settings for this one call and the test's own setting is put back afterwards.
    const bool setting = std::exchange(m_state.Settings.AutoHide, autoHide);
    const TTicket ticket = m_commands.ChangeState(Ref(device, report)).Sequence;
    m_state.Settings.AutoHide = setting;
    return ticket;
}

TJournalledRegister::TTicket TJournalledRegister::ToggleHidden(int device, int report) {
    return m_commands.ToggleHidden(Ref(device, report)).Sequence;
}

// The command takes a report reference, so the module is addressed through its report at index 0.
TJournalledRegister::TTicket TJournalledRegister::AfterSend(int device, int afterSend) {
    return m_commands.AfterSend(Ref(device, 0), afterSend).Sequence;
}

TJournalledRegister::TTicket TJournalledRegister::DeleteReport(int device, int report) {
    return m_commands.DeleteReport(Ref(device, report)).Sequence;
}

TJournalledRegister::TTicket TJournalledRegister::ClearReports(int device) {
    return m_commands.DeleteAllReports(m_state.DatenBank[device].Serial()).Sequence;
}

// Follows the path of the device editor: show the module's values, let the test alter them, write
// them back into a copy of its fields. The register itself changes only in EditModule, which finds
// the module by serial.
TJournalledRegister::TTicket TJournalledRegister::Edit(
    int device, const std::function<void(TDeviceEditorValues&)>& change) {
    const TDeviceData& module = m_state.DatenBank[device];
    TDeviceEditorValues values = TDeviceEditorValues::Shown(module);
    change(values);
    TModuleFields fields = module.Fields();
    values.WriteBack(fields);
    return m_commands.EditModule(module.Serial(), fields).Sequence;
}

// Same path as Edit, but starting from a default-constructed module, so whatever `fill` leaves
// alone keeps its default.
TJournalledRegister::TTicket TJournalledRegister::CreateModule(
    const std::function<void(TDeviceEditorValues&)>& fill) {
    const TDeviceData blank;
    TDeviceEditorValues values = TDeviceEditorValues::Shown(blank);
    fill(values);
    TModuleFields fields = blank.Fields();
    values.WriteBack(fields);
    return m_commands.CreateModule(fields).Sequence;
}

TJournalledRegister::TTicket TJournalledRegister::DeleteModule(int device) {
    return m_commands.DeleteModule(m_state.DatenBank[device].Serial()).Sequence;
}

// Both folders of the state are the temporary one. Logging is off unless a test turns it on, so a
// test that looks at the log file has to set LogAktiv first.
TDataFolder::TDataFolder() : State(m_dir.path() + u'/', m_dir.path() + u'/') {
    State.Settings.LogAktiv = false;
}

QString TDataFolder::Journal() const {
    return Path() + QStringLiteral("Journal.sqlite");
}

// The backup folder does not exist until it is made here. A stamp of 240502070000 gives
// "240502070000_Larkwire_Backup.lkfb".
QString TDataFolder::WriteBackup(const TDatenBank& datenBank, const QString& stamp) const {
    QDir().mkpath(BackupFolder());
    const QString path = BackupFolder() + stamp + QStringLiteral("_Larkwire_Backup.lkfb");
    QString error;
    EXPECT_TRUE(WriteRegisterFile(path, datenBank, &error)) << error.toStdString();
    return path;
}

// Sorted by name, which for the yyMMddHHmmss stamps is also oldest first. The list is empty while
// the folder does not exist.
QStringList TDataFolder::BackupNames() const {
    return QDir(BackupFolder()).entryList(QDir::Files, QDir::Name);
}

QStringList ReportParams(const QString& deviceID, const QString& message,
                         const QString& hsversion) {
    QStringList params{QStringLiteral("deviceid=") + deviceID,
                       QStringLiteral("wifi=71"),
                       QStringLiteral("vdd=3.21"),
                       QStringLiteral("devicename=Name ") + deviceID,
                       QStringLiteral("message=") + message,
                       QStringLiteral("status=2")};
    // Null and empty differ here: QString() leaves the parameter out altogether, while an empty
    // but non-null text would still send "hsversion=".
    if (!hsversion.isNull())
        params << QStringLiteral("hsversion=") + hsversion;
    return params;
}

// MakeMixedChanges relies on the ids A1, R3, Hand and B2 made here, and on A1 having several
// reports.
void FillBaseRegister(TJournalledRegister& changes) {
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("Tür offen")));
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("Tür zu")));
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("Batterie")));
    changes.Report({QStringLiteral("deviceid=R3"), QStringLiteral("vcore=24,5"),
                    QStringLiteral("hsversion=3.1"), QStringLiteral("devicename=Schiene"),
                    QStringLiteral("message=Spannung"), QStringLiteral("status=1")});
    // The version is repeated because the default of ReportParams, 1.2, would contradict the 3.1
    // this module sent before.
    changes.Report(
        ReportParams(QStringLiteral("R3"), QStringLiteral("Strom weg"), QStringLiteral("3.1")));
    changes.CreateModule([](TDeviceEditorValues& values) {
        values.DeviceID = QStringLiteral("Hand");
        values.DeviceName = QStringLiteral("Von Hand");
        values.Description = QStringLiteral("ohne Meldungen");
    });
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("erste"), QString()));
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("zweite"), QString()));
    changes.ToggleDone(0, 1, false);
}

void MakeMixedChanges(TJournalledRegister& changes) {
    // Looks the id up anew at each use, because creating, deleting and renaming modules in between
    // makes an earlier position or id stale.
    auto at = [&](const char* id) { return changes.Position(QString::fromLatin1(id)); };
    changes.Report(
        ReportParams(QStringLiteral("A1"), QStringLiteral("wieder da"), QStringLiteral("1.5")));
    // A module's first report with only three parameters: no name, status or version.
    changes.Report(
        {QStringLiteral("deviceid=N1"), QStringLiteral("message=neu"), QStringLiteral("wifi=12")});
    // A1 has been sent four reports by now, three in the base and one above, so index 1 here and
    // index 2 in the deletion below both exist.
    changes.ToggleDone(at("A1"), 1, true);
    changes.ToggleHidden(at("R3"), 0);
    changes.AfterSend(at("N1"), 2);
    changes.DeleteReport(at("A1"), 2);
    changes.Edit(at("R3"), [](TDeviceEditorValues& values) {
        values.DeviceID = QStringLiteral("R3-neu");
        values.Description = QStringLiteral("Schaltschrank 4");
        values.EmailAdressText = QStringLiteral("a@example.org\r\nb@example.org");
        values.EMailAktiv = true;
        values.RecipientType = 2;
    });
    // Has to come after the renaming, so that it lands in the existing module instead of creating
    // a new one.
    changes.Report(ReportParams(QStringLiteral("R3-neu"), QStringLiteral("unter neuem Namen"),
                                QStringLiteral("3")));
    changes.DeleteModule(at("A1"));  // every module behind it moves up
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("dritte"), QString()));
    changes.CreateModule([](TDeviceEditorValues& values) {
        values.DeviceID = QStringLiteral("H-77");
        values.Location = QStringLiteral("Halle 3");
        values.PushAktiv = true;
    });
    // Empties a module that stays in the register, so the next report goes into an empty list and
    // is the one at index 0 for the toggles below.
    changes.ClearReports(at("B2"));
    changes.Report(
        ReportParams(QStringLiteral("B2"), QStringLiteral("nach dem Leeren"), QString()));
    // Awkward input on purpose: an id of digits only, a decimal comma, a status that is no number,
    // and 120 umlauts, which take 240 bytes in UTF-8.
    changes.Report({QStringLiteral("deviceid=806201"), QStringLiteral("vdd=3,3"),
                    QStringLiteral("message=") + QString(120, u'ü'),
                    QStringLiteral("devicename=Größe ✓"), QStringLiteral("status=x")});
    changes.ToggleDone(at("B2"), 0, false);
    // The second toggle starts from the state the first one left, so replaying only one of them
    // gives a different register.
    changes.ToggleDone(at("B2"), 0, false);
    changes.Edit(at("Hand"), [](TDeviceEditorValues& values) {
        values.Location = QStringLiteral("Büro, 2. Stock");
        values.FixEmailText = true;
        values.EmailText = QStringLiteral("Zeile 1\r\nZeile 2");
    });
    changes.DeleteModule(at("H-77"));
    // Five modules remain at the end: R3-neu, Hand, B2, N1 and 806201. A1 and H-77 are gone.
    changes.Report(
        ReportParams(QStringLiteral("N1"), QStringLiteral("wieder"), QStringLiteral("2.15")));
}
