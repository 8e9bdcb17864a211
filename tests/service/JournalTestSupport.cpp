/*
 * Test helpers that change a register and journal each change as it is made. The wrapper puts
 * itself in the state's journal slot, so an entry made by report intake or by one of its own
 * change methods goes through the state to Append and from there to the sink or real journal. It
 * gives the slot back when destroyed, so wrappers on one state must end in reverse order of
 * creation. The two sequences at the end run on such a wrapper, the second on the register the
 * first leaves.
 */
#include "tests/service/JournalTestSupport.h"

#include "core/TDatenBank.h"
#include "intake/ReportIntake.h"
#include "notify/TNotifyDispatcher.h"
#include "persistence/RegisterFile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>

#include <memory>

// Writes into memory with the register writer, so a test can compare a register byte for byte with
// a file it has read. A failed write fails the test, but whatever was written is still returned.
QByteArray RegisterBytes(const TDatenBank& datenBank) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WriteRegister(buffer, datenBank));
    return buffer.data();
}

// m_before takes the state's journal before the body overwrites it; the destructor depends on
// that. The state is held by reference and must outlive this object.
TJournalledRegister::TJournalledRegister(TServerState& state, TSink sink)
    : m_state(state), m_sink(std::move(sink)), m_before(state.Journal) {
    m_state.Journal = this;
}

// The sink lambda holds a reference to the journal, so the journal must outlive this object.
// Setting m_journal afterwards is what makes checkpoints, file names and LastTicket reach it too;
// with a bare sink it stays null.
TJournalledRegister::TJournalledRegister(TServerState& state, TJournal& journal)
    : TJournalledRegister(
          state, [&journal](TJournalEntry entry) { return journal.Append(std::move(entry)); }) {
    m_journal = &journal;
}

TJournalledRegister::~TJournalledRegister() {
    m_state.Journal = m_before;
}

TJournalledRegister::TTicket TJournalledRegister::Append(TJournalEntry entry) {
    m_last = m_sink(std::move(entry));
    return m_last;
}

// With a bare sink this is the ticket of the last Append, or 0 before the first one.
TJournalledRegister::TTicket TJournalledRegister::LastTicket() const {
    return m_journal ? m_journal->LastTicket() : m_last;
}

void TJournalledRegister::Checkpoint(const TJournalBase& base, TTicket upTo) {
    if (m_journal)
        m_journal->Checkpoint(base, upTo);
}

bool TJournalledRegister::CheckpointNow(const TJournalBase& base, TTicket upTo) {
    // Without a real journal there is nothing to write, so this reports success and the caller
    // carries on. PrepareOverwrite does the same.
    return !m_journal || m_journal->CheckpointNow(base, upTo);
}

void TJournalledRegister::ReplaceRegister(const TJournalBase& base) {
    if (m_journal)
        m_journal->ReplaceRegister(base);
}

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

// As the program's commands do it: through whatever journal the state has.
TJournalledRegister::TTicket TJournalledRegister::Journal(TJournalEntry entry) {
    // While this object is in the slot, the call comes back to Append above. With an empty slot
    // the entry is dropped and the ticket is 0.
    return m_state.Journal ? m_state.Journal->Append(std::move(entry)) : 0;
}

// Takes the report through both intake steps, preparing and applying, instead of building a
// journal entry here. The ticket is read back from LastTicket, so it belongs to this report only
// if nothing else appends in between.
TJournalledRegister::TTicket TJournalledRegister::Report(const QStringList& params,
                                                         const QString& remoteIP) {
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.Command = QStringLiteral("GET");
    request.RemoteIP = remoteIP;
    request.Params = params;
    const TPreparedReport prepared = PrepareReport(request);
    EXPECT_TRUE(prepared.Apply) << params.join(u'&').toStdString();
    // Every report arrives a second after the one before, so each has an arrival of its own.
    const QDateTime received = QDateTime(QDate(2024, 5, 1), QTime(8, 0)).addSecs(++m_reportsSent);
    // Report intake journals the report itself.
    ApplyReport(m_state, m_view, request, prepared.Values, received);
    return LastTicket();
}

// The record is copied, toggled and put back with Replace. The entry is built from the same
// changed copy, so it carries the resulting state.
TJournalledRegister::TTicket TJournalledRegister::ToggleDone(int device, int report,
                                                             bool autoHide) {
    TReportLog& reports = m_state.DatenBank[device].GetData;
    TGetData record = reports[static_cast<size_t>(report)];
    record.ToggleDone(autoHide);
    reports.Replace(static_cast<size_t>(report), record);
    return Journal(ReportStateEntry(device, report, record));
}

TJournalledRegister::TTicket TJournalledRegister::ToggleHidden(int device, int report) {
    TReportLog& reports = m_state.DatenBank[device].GetData;
    TGetData record = reports[static_cast<size_t>(report)];
    record.SetHidden(!record.IsHidden());
    reports.Replace(static_cast<size_t>(report), record);
    return Journal(ReportStateEntry(device, report, record));
}

TJournalledRegister::TTicket TJournalledRegister::AfterSend(int device, int afterSend) {
    TDeviceData& module = m_state.DatenBank[device];
    // When nothing was applied, nothing is journalled and the ticket is 0.
    if (!ApplyAfterSend(module, 0, afterSend))
        return 0;
    return Journal(ReportStateEntry(device, 0, module.GetData.front()));
}

TJournalledRegister::TTicket TJournalledRegister::DeleteReport(int device, int report) {
    TDeviceData& module = m_state.DatenBank[device];
    // The entry needs the report's content, so it is made before the removal; afterwards the index
    // would name another report or none.
    const TTicket ticket =
        Journal(ReportDeletedEntry(device, report, module.GetData[static_cast<size_t>(report)]));
    module.RemoveReport(report);
    return ticket;
}

TJournalledRegister::TTicket TJournalledRegister::ClearReports(int device) {
    TDeviceData& module = m_state.DatenBank[device];
    // Here the order is the reverse of DeleteReport: the entry is made from the module already
    // emptied.
    module.RemoveAllReports();
    return Journal(ReportsClearedEntry(device, module));
}

TJournalledRegister::TTicket TJournalledRegister::Edit(
    int device, const std::function<void(TDeviceEditorValues&)>& change) {
    TDeviceData& module = m_state.DatenBank[device];
    // Kept before WriteBack can change the id. Renaming R3 to R3-neu gives an entry with "R3" as
    // the previous id and a module that already says "R3-neu".
    const QString previousID = module.DeviceID;
    TDeviceEditorValues values = TDeviceEditorValues::Shown(module);
    change(values);
    values.WriteBack(module);
    return Journal(ModuleEditedEntry(device, previousID, module));
}

TJournalledRegister::TTicket TJournalledRegister::CreateModule(
    const std::function<void(TDeviceEditorValues&)>& fill) {
    auto created = std::make_unique<TDeviceData>();
    TDeviceEditorValues values = TDeviceEditorValues::Shown(*created);
    fill(values);
    values.WriteBack(*created);
    // The pointer is empty after the move, so the entry is made from the reference the register
    // returns.
    const TDeviceData& module = m_state.DatenBank.Append(std::move(created));
    return Journal(ModuleCreatedEntry(module));
}

TJournalledRegister::TTicket TJournalledRegister::DeleteModule(int device) {
    // Made while the module still exists, since the entry takes its content as well as its
    // position.
    const TTicket ticket = Journal(ModuleDeletedEntry(device, m_state.DatenBank[device]));
    m_state.DatenBank.Remove(device);
    return ticket;
}

TDataFolder::TDataFolder() : State(m_dir.path() + u'/', m_dir.path() + u'/') {
    State.Settings.LogAktiv = false;
}

QString TDataFolder::Journal() const {
    return Path() + QStringLiteral("Journal.sqlite");
}

QString TDataFolder::WriteBackup(const TDatenBank& datenBank, const QString& stamp) const {
    // The constructor does not create this folder, so the first backup must. mkpath also succeeds
    // when it is already there.
    QDir().mkpath(BackupFolder());
    const QString path = BackupFolder() + stamp + QStringLiteral("_Larkwire_Backup.lkfb");
    QString error;
    EXPECT_TRUE(WriteRegisterFile(path, datenBank, &error)) << error.toStdString();
    return path;
}

QStringList TDataFolder::BackupNames() const {
    // Sorted by name, which for stamps of the form yyMMddHHmmss means oldest first. A folder that
    // does not exist gives an empty list.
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
    // Only a null string leaves the entry out; an empty one that is not null would still send
    // "hsversion=".
    if (!hsversion.isNull())
        params << QStringLiteral("hsversion=") + hsversion;
    return params;
}

// Needs an empty register, because the last step addresses its module by the fixed position 0. It
// sends seven reports, so on a new wrapper they arrive from 08:00:01 to 08:00:07.
void FillBaseRegister(TJournalledRegister& changes) {
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("Tür offen")));
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("Tür zu")));
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("Batterie")));
    // This report has vcore with a decimal comma and no wifi or vdd. The next one for R3 comes
    // from ReportParams with wifi, vdd and a decimal point, so one module gets both forms.
    changes.Report({QStringLiteral("deviceid=R3"), QStringLiteral("vcore=24,5"),
                    QStringLiteral("hsversion=3.1"), QStringLiteral("devicename=Schiene"),
                    QStringLiteral("message=Spannung"), QStringLiteral("status=1")});
    changes.Report(
        ReportParams(QStringLiteral("R3"), QStringLiteral("Strom weg"), QStringLiteral("3.1")));
    changes.CreateModule([](TDeviceEditorValues& values) {
        values.DeviceID = QStringLiteral("Hand");
        values.DeviceName = QStringLiteral("Von Hand");
        values.Description = QStringLiteral("ohne Meldungen");
    });
    // The explicit null replaces the default version "1.2", so B2 reports without any version.
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("erste"), QString()));
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("zweite"), QString()));
    changes.ToggleDone(0, 1, false);
}

void MakeMixedChanges(TJournalledRegister& changes) {
    // Looks the position up at each use. A number kept from before a module was deleted could
    // point at a different module.
    auto at = [&](const char* id) { return changes.Position(QString::fromLatin1(id)); };
    changes.Report(
        ReportParams(QStringLiteral("A1"), QStringLiteral("wieder da"), QStringLiteral("1.5")));
    changes.Report(
        {QStringLiteral("deviceid=N1"), QStringLiteral("message=neu"), QStringLiteral("wifi=12")});
    // A1 was sent three reports by FillBaseRegister and a fourth above, so index 1 here and index
    // 2 below both exist.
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
    // Must come after the edit: before it no module has this id, and the report would create one
    // instead of reaching the renamed module.
    changes.Report(ReportParams(QStringLiteral("R3-neu"), QStringLiteral("unter neuem Namen"),
                                QStringLiteral("3")));
    changes.DeleteModule(at("A1"));  // every module behind it moves up
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("dritte"), QString()));
    changes.CreateModule([](TDeviceEditorValues& values) {
        values.DeviceID = QStringLiteral("H-77");
        values.Location = QStringLiteral("Halle 3");
        values.PushAktiv = true;
    });
    changes.ClearReports(at("B2"));
    // Follows the clearing, so B2 has exactly this report and index 0 in the two toggles below
    // means this one.
    changes.Report(
        ReportParams(QStringLiteral("B2"), QStringLiteral("nach dem Leeren"), QString()));
    // Awkward values that intake must still accept, or Report fails the test: a decimal comma, a
    // status that is no number, and 120 letters that take 240 bytes in UTF-8.
    changes.Report({QStringLiteral("deviceid=806201"), QStringLiteral("vdd=3,3"),
                    QStringLiteral("message=") + QString(120, u'ü'),
                    QStringLiteral("devicename=Größe ✓"), QStringLiteral("status=x")});
    changes.ToggleDone(at("B2"), 0, false);
    // A second entry for the same report, built on the state the first toggle left.
    changes.ToggleDone(at("B2"), 0, false);
    changes.Edit(at("Hand"), [](TDeviceEditorValues& values) {
        values.Location = QStringLiteral("Büro, 2. Stock");
        values.FixEmailText = true;
        values.EmailText = QStringLiteral("Zeile 1\r\nZeile 2");
    });
    changes.DeleteModule(at("H-77"));
    // N1 first reported without a version, so this report brings one to a module that already
    // exists.
    changes.Report(
        ReportParams(QStringLiteral("N1"), QStringLiteral("wieder"), QStringLiteral("2.15")));
}
