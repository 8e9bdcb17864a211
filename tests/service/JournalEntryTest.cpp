#include "persistence/RegisterFile.h"
#include "service/JournalEntry.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>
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

// The one entry a real command makes on a copy of `datenBank` that `deviate` changed first:
// an entry written for another register than `datenBank`.
TJournalEntry EntryForAnother(const TDatenBank& datenBank,
                              const std::function<void(TDatenBank&)>& deviate,
                              const std::function<void(TJournalledRegister&)>& command) {
    TDataFolder other;
    ReadBytesInto(RegisterBytes(datenBank), other.State.DatenBank);
    deviate(other.State.DatenBank);
    std::vector<TJournalEntry> made;
    TJournalledRegister changes(other.State, [&](TJournalEntry entry) {
        made.push_back(std::move(entry));
        return TJournal::TTicket(made.size());
    });
    command(changes);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? TJournalEntry{} : made.back();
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
    TDatenBank& datenBank = folder.State.DatenBank;  // "A1" with three reports, "R3", "Hand", "B2"
    auto same = [](TDatenBank&) {};
    auto renamed = [](int position, const char* id) {
        return [position, id](TDatenBank& other) {
            other[position].DeviceID = QString::fromLatin1(id);
        };
    };
    TJournalEntry trailing =
        EntryForAnother(datenBank, same, [](TJournalledRegister& c) { c.DeleteModule(0); });
    trailing.Payload.append('\0');
    TJournalEntry unknownKind =
        EntryForAnother(datenBank, same, [](TJournalledRegister& c) { c.DeleteModule(0); });
    unknownKind.Kind = static_cast<TJournalKind>(99);

    const struct {
        const char* name;
        TJournalEntry entry;
    } cases[] = {
        {"another report at that position",
         EntryForAnother(
             datenBank,
             [](TDatenBank& other) {
                 TGetData report = other[0].GetData[0];
                 report.Received += 1.0 / 86400;
                 other[0].GetData.Replace(0, report);
             },
             [](TJournalledRegister& c) { c.DeleteReport(0, 0); })},
        {"a report position beyond the module's reports",
         EntryForAnother(
             datenBank,
             [](TDatenBank& other) {
                 const TGetData oldest = other[0].GetData[0];
                 other[0].GetData.PushOldest(oldest);
             },
             [](TJournalledRegister& c) { c.ToggleHidden(0, 3); })},
        {"a module position beyond the register",
         EntryForAnother(
             datenBank, [](TDatenBank& other) { other.Append(std::make_unique<TDeviceData>()); },
             [](TJournalledRegister& c) { c.DeleteModule(4); })},
        {"another module at that position",
         EntryForAnother(datenBank, renamed(1, "A1"),
                         [](TJournalledRegister& c) { c.DeleteModule(1); })},
        {"an edit of a module with another id",
         EntryForAnother(datenBank, renamed(0, "B2"),
                         [](TJournalledRegister& c) { c.Edit(0, [](TDeviceEditorValues&) {}); })},
        {"a cleared module with another id",
         EntryForAnother(datenBank, renamed(2, "A1"),
                         [](TJournalledRegister& c) { c.ClearReports(2); })},
        {"a new module where one stands already",
         EntryForAnother(
             datenBank, [](TDatenBank& other) { other.Remove(other.Count() - 1); },
             [](TJournalledRegister& c) {
                 c.Report(ReportParams(QStringLiteral("Z9"), QStringLiteral("neu")));
             })},
        {"a report for a module with another id",
         EntryForAnother(datenBank, renamed(0, "umbenannt"),
                         [](TJournalledRegister& c) {
                             c.Report(ReportParams(QStringLiteral("umbenannt"),
                                                   QStringLiteral("wieder")));
                         })},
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
