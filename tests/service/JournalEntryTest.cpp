#include "core/JournalEntry.h"
#include "persistence/RegisterFile.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <vector>

namespace {

void ReadBytesInto(const QByteArray& bytes, TDatenBank& datenBank) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TRegisterReadResult read = ReadRegister(buffer);
    EXPECT_TRUE(read.IsComplete()) << read.ErrorText.toStdString();
    datenBank.Clear();
    for (auto& device : read.Devices)
        datenBank.Append(std::move(device));
}

// The base register as the file it would be loaded from, with text bytes that are not UTF-8
// in two modules: they are kept as read and must come back byte for byte.
QByteArray BaseFileBytes(TDataFolder& folder) {
    TJournalledRegister changes(folder.State, [](TJournalEntry) { return 0; });
    FillBaseRegister(changes);
    folder.State.DatenBank[changes.Position(QStringLiteral("B2"))].Description =
        QStringLiteral("@@@@");
    folder.State.DatenBank[changes.Position(QStringLiteral("Hand"))].Description =
        QStringLiteral("@@@@");
    QByteArray bytes = RegisterBytes(folder.State.DatenBank);
    bytes.replace(QByteArrayLiteral("@@@@"), QByteArrayLiteral("M\xfcnz"));
    return bytes;
}

}  // namespace

// Applying each entry, in order, to the register read from the base file gives the register
// the changes left in memory, byte for byte as a file holds it.
TEST(JournalEntry, ChangesAppliedToTheBaseGiveTheRegisterInMemory) {
    TDataFolder folder;
    const QByteArray base = BaseFileBytes(folder);
    // The program works on the register as read from the file, kept bytes included.
    ReadBytesInto(base, folder.State.DatenBank);
    TDatenBank replica;
    ReadBytesInto(base, replica);

    int step = 0;
    TReplayCounts counts;
    TJournalledRegister changes(folder.State, [&](TJournalEntry entry) {
        ++step;
        QString error;
        EXPECT_TRUE(ApplyJournalEntry(replica, entry, &counts, &error))
            << "change " << step << ": " << error.toStdString();
        if (entry.Kind == TJournalKind::ReportStored) {
            EXPECT_LT(entry.Payload.size(), qsizetype(sizeof(TGetData)))
                << "change " << step << " is no smaller than the report it stores";
        }
        return TJournal::TTicket(step);
    });
    MakeMixedChanges(changes);

    EXPECT_EQ(RegisterBytes(replica), RegisterBytes(folder.State.DatenBank));
    EXPECT_TRUE(RegisterBytes(replica).contains(QByteArrayLiteral("M\xfcnz")));
    EXPECT_EQ(step, 19);
    EXPECT_EQ(counts.Entries, 19);
    EXPECT_EQ(counts.ReportsStored, 7);
    EXPECT_EQ(counts.ModulesCreated, 3);
    EXPECT_EQ(counts.ModulesEdited, 2);
    EXPECT_EQ(counts.ModulesDeleted, 2);
    EXPECT_EQ(counts.ReportsDeleted, 4);
    EXPECT_EQ(counts.StatesChanged, 5);
}

// An entry that does not fit the register it is applied to is refused with a reason, and the
// register stays exactly as it was: a journal is never applied to a register it was not
// written for, nor an entry twice.
TEST(JournalEntry, EntriesThatDoNotFitAreRefusedAndChangeNothing) {
    TDataFolder folder;
    TJournalledRegister changes(folder.State, [](TJournalEntry) { return 0; });
    FillBaseRegister(changes);
    TDatenBank& datenBank = folder.State.DatenBank;
    const TDeviceData& first = datenBank[0];  // "A1" with three reports
    TGetData otherReport = first.GetData[0];
    otherReport.Received += 1.0 / 86400;

    const TJournalEntry newModule = ReportStoredEntry(datenBank, 0, true);
    datenBank[0].DeviceID = QStringLiteral("umbenannt");
    const TJournalEntry renamedModule = ReportStoredEntry(datenBank, 0, false);
    datenBank[0].DeviceID = QStringLiteral("A1");
    TJournalEntry trailing = ModuleDeletedEntry(0, first);
    trailing.Payload.append('\0');
    TJournalEntry unknownKind = ModuleDeletedEntry(0, first);
    unknownKind.Kind = static_cast<TJournalKind>(99);

    const struct {
        const char* name;
        TJournalEntry entry;
    } cases[] = {
        {"another report at that position", ReportDeletedEntry(0, 0, otherReport)},
        {"a report position beyond the module's reports", ReportStateEntry(0, 3, first.GetData[0])},
        {"a module position beyond the register", ModuleDeletedEntry(4, first)},
        {"another module at that position", ModuleDeletedEntry(1, first)},
        {"an edit of a module with another id", ModuleEditedEntry(0, QStringLiteral("B2"), first)},
        {"a cleared module with another id", ReportsClearedEntry(2, first)},
        {"a new module where one stands already", newModule},
        {"a report for a module with another id", renamedModule},
        {"bytes behind the payload", trailing},
        {"an unknown kind", unknownKind},
    };
    const QByteArray before = RegisterBytes(datenBank);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QString error;
        TReplayCounts counts;
        EXPECT_FALSE(ApplyJournalEntry(datenBank, test.entry, &counts, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(counts.Entries, 0);
        EXPECT_EQ(RegisterBytes(datenBank), before);
    }
}

// Every entry cut short anywhere is refused before it changes anything.
TEST(JournalEntry, TruncatedEntriesAreRefusedAndChangeNothing) {
    TDataFolder folder;
    TDatenBank replica;
    TJournalledRegister base(folder.State, [&](TJournalEntry entry) {
        EXPECT_TRUE(ApplyJournalEntry(replica, entry));
        return 0;
    });
    FillBaseRegister(base);
    int entries = 0;
    TJournalledRegister changes(folder.State, [&](TJournalEntry entry) {
        ++entries;
        const QByteArray before = RegisterBytes(replica);
        for (qsizetype length = 0; length < entry.Payload.size(); ++length) {
            const TJournalEntry cut{entry.Kind, entry.Payload.left(length)};
            EXPECT_FALSE(ApplyJournalEntry(replica, cut))
                << "change " << entries << " cut to " << length << " bytes";
        }
        EXPECT_EQ(RegisterBytes(replica), before) << "change " << entries;
        EXPECT_TRUE(ApplyJournalEntry(replica, entry)) << "change " << entries;
        return 0;
    });
    MakeMixedChanges(changes);
    EXPECT_EQ(RegisterBytes(replica), RegisterBytes(folder.State.DatenBank));
}
