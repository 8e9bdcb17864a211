#include "core/Clock.h"
#include "persistence/RegisterFile.h"
#include "service/DeliveryTables.h"
#include "service/JournalFiles.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "service/TJournalStore.h"
#include "service/TSqliteDatabase.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using TOutcome = TJournalRecovery::TOutcome;

const QDateTime kRecoveryMoment(QDate(2024, 5, 2), QTime(9, 30, 15));

class JournalRecovery : public ::testing::Test {
protected:
    void SetUp() override { TClock::SetFixed(kRecoveryMoment); }
    void TearDown() override { TClock::Reset(); }

    // What kill -9 or a power cut leaves on disk: the journal's files as they are while the
    // program runs, its last change durable. Copied into `crashed`'s data folder.
    static void CopyAsAfterACrash(const TDataFolder& running, TJournal& journal,
                                  const TDataFolder& crashed) {
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile::remove(crashed.Journal() + suffix);
            ASSERT_TRUE(QFile::copy(running.Journal() + suffix, crashed.Journal() + suffix))
                << suffix.toStdString();
        }
    }

    static QString Recovered(const TDataFolder& folder) {
        return folder.BackupFolder() +
               QStringLiteral("240502093015_Larkwire_Backup_wiederhergestellt.lkfb");
    }
};

}  // namespace

// After an unclean end the newest backup with the journal's changes (some before a
// checkpoint, the rest after it) gives exactly the register that was in memory. It is written
// as a recovered backup that sorts newest; recovering the same journal again finds nothing
// lost, and writes nothing.
TEST_F(JournalRecovery, AnUncleanEndIsRecoveredToTheRegisterThatWasInMemory) {
    TDataFolder running, crashed;
    TJournal journal(running.Journal());
    TJournalledRegister changes(running.State, journal);
    {
        TJournalledRegister unjournalled(running.State, [](TJournalEntry) { return 0; });
        FillBaseRegister(unjournalled);
    }
    const QString first =
        running.WriteBackup(running.State.DatenBank, QStringLiteral("240501080000"));
    journal.Start(TJournalBase::File(first), QStringLiteral("/daten/Anlage.lkf"));
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("vor dem Backup")));
    changes.ToggleDone(0, 0, true);
    // The automatic backup: snapshot and its ticket on the GUI thread, the file written later.
    const auto snapshot = journal.LastTicket();
    const QByteArray snapshotBytes = RegisterBytes(running.State.DatenBank);
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("während des Backups")));
    const QString second =
        running.BackupFolder() + QStringLiteral("240501090000_Larkwire_Backup.lkfb");
    WriteFileBytes(second, snapshotBytes);
    journal.Checkpoint(TJournalBase::File(second), snapshot);
    MakeMixedChanges(changes);
    journal.SetCurrentFile(QStringLiteral("/daten/Neu.lkf"));
    CopyAsAfterACrash(running, journal, crashed);

    const TJournalRecovery recovery = RecoverJournal(crashed.Path());
    ASSERT_EQ(recovery.Outcome, TOutcome::Recovered) << recovery.LogLine().toStdString();
    EXPECT_FALSE(recovery.CleanEnd);
    EXPECT_EQ(recovery.BaseFile, second);
    EXPECT_EQ(recovery.CurrentFile, QStringLiteral("/daten/Neu.lkf"));
    EXPECT_EQ(recovery.RecoveredFile, Recovered(crashed));
    const QByteArray inMemory = RegisterBytes(running.State.DatenBank);
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), inMemory);
    ASSERT_NE(recovery.Register, nullptr);
    EXPECT_EQ(RegisterBytes(*recovery.Register), inMemory);
    EXPECT_EQ(recovery.Counts.Entries, 20);
    EXPECT_EQ(recovery.Counts.ReportsStored, 8);
    EXPECT_EQ(recovery.EntriesLeftOut, 0);
    EXPECT_EQ(FileMode(recovery.RecoveredFile), 0600);
    EXPECT_EQ(recovery.LogLine(),
              QStringLiteral("Das Programm wurde nicht ordnungsgemäß beendet: 20 Änderungen aus "
                             "dem Journal auf \"%1\" angewandt (8 neue Meldungen, 3 neue Module, "
                             "2 Module bearbeitet, 2 Module gelöscht, 5 Meldungen gelöscht, 5 "
                             "Statusänderungen) und als \"%2\" wiederhergestellt")
                  .arg(second, recovery.RecoveredFile));
    EXPECT_EQ(NewestProgramBackup(crashed.Path()), recovery.RecoveredFile);

    TClock::SetFixed(kRecoveryMoment.addSecs(60));
    const TJournalRecovery again = RecoverJournal(crashed.Path());
    EXPECT_EQ(again.Outcome, TOutcome::AlreadyCovered) << again.LogLine().toStdString();
    EXPECT_EQ(again.RecoveredFile, recovery.RecoveredFile);
    EXPECT_EQ(crashed.BackupNames(), QStringList{QFileInfo(recovery.RecoveredFile).fileName()});
    EXPECT_TRUE(journal.Close(false));
}

// A newer backup than the journal's base, written from a register that already held all of
// the journal's changes (the program ended after writing it but before the checkpoint): the
// changes are all there, nothing is recovered and no file is added.
TEST_F(JournalRecovery, AJournalOlderThanTheNewestBackupRecoversNothing) {
    TDataFolder folder;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(folder.State, journal);
    const QString base = folder.WriteBackup(folder.State.DatenBank, QStringLiteral("240501080000"));
    journal.Start(TJournalBase::File(base), QString());
    FillBaseRegister(changes);
    folder.WriteBackup(folder.State.DatenBank, QStringLiteral("240501080500"));
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    const QStringList backups = folder.BackupNames();
    journal.Close(false);

    const TJournalRecovery recovery = RecoverJournal(folder.Path());
    EXPECT_EQ(recovery.Outcome, TOutcome::AlreadyCovered) << recovery.LogLine().toStdString();
    EXPECT_EQ(recovery.RecoveredFile,
              folder.BackupFolder() + QStringLiteral("240501080500_Larkwire_Backup.lkfb"));
    EXPECT_EQ(folder.BackupNames(), backups);
}

// Killed after the newest backup became the journal's base, with no change since: that
// backup is the register as it was in memory, offered as it is, and no file is added.
TEST_F(JournalRecovery, AnUncleanEndWithNothingPastItsBaseOffersTheBase) {
    TDataFolder folder;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(folder.State, journal);
    journal.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/Anlage.lkf"));
    FillBaseRegister(changes);
    const auto snapshot = journal.LastTicket();
    const QString backup =
        folder.WriteBackup(folder.State.DatenBank, QStringLiteral("240501080000"));
    journal.Checkpoint(TJournalBase::File(backup), snapshot);
    const QStringList backups = folder.BackupNames();
    ASSERT_TRUE(journal.Close(false));

    const TJournalRecovery recovery = RecoverJournal(folder.Path());
    EXPECT_EQ(recovery.Outcome, TOutcome::AlreadyCovered) << recovery.LogLine().toStdString();
    EXPECT_FALSE(recovery.CleanEnd);
    EXPECT_EQ(recovery.RecoveredFile, backup);
    EXPECT_EQ(recovery.CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
    ASSERT_NE(recovery.Register, nullptr);
    EXPECT_EQ(RegisterBytes(*recovery.Register), RegisterBytes(folder.State.DatenBank));
    EXPECT_EQ(recovery.LogLine(),
              QStringLiteral("Das Programm wurde nicht ordnungsgemäß beendet: alle Änderungen "
                             "sind in \"%1\" enthalten, es fehlt nichts")
                  .arg(backup));
    EXPECT_EQ(folder.BackupNames(), backups);
}

// A write-ahead file torn in its last transaction (the power went while it was written): the
// transactions before it are recovered, the torn one is not there at all.
TEST_F(JournalRecovery, ATornLastTransactionIsLeftOutWhole) {
    TDataFolder running, crashed;
    TJournal journal(running.Journal());
    TJournalledRegister changes(running.State, journal);
    journal.Start(TJournalBase::EmptyRegister(), QString());
    FillBaseRegister(changes);
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    const QByteArray beforeTheLast = RegisterBytes(running.State.DatenBank);
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("die letzte")));
    CopyAsAfterACrash(running, journal, crashed);
    QFile wal(crashed.Journal() + QStringLiteral("-wal"));
    ASSERT_GT(wal.size(), 200);
    ASSERT_TRUE(wal.resize(wal.size() - 100));

    const TJournalRecovery recovery = RecoverJournal(crashed.Path());
    ASSERT_EQ(recovery.Outcome, TOutcome::Recovered) << recovery.LogLine().toStdString();
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), beforeTheLast);
    EXPECT_EQ(recovery.Counts.Entries, 9);
    journal.Close(false);
}

// The register was replaced (a file opened, a new file): the journal then builds on what
// replaced it, and the changes before are gone from it.
TEST_F(JournalRecovery, AReplacedRegisterIsRecoveredFromWhatReplacedIt) {
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "a file opened" : "a new file");
        TDataFolder folder;
        TJournal journal(folder.Journal());
        TJournalledRegister changes(folder.State, journal);
        journal.Start(TJournalBase::EmptyRegister(), QString());
        FillBaseRegister(changes);
        TJournalBase replacement = TJournalBase::EmptyRegister();
        folder.State.DatenBank.Clear();
        if (opened) {
            TDataFolder other;
            TJournalledRegister elsewhere(other.State, [](TJournalEntry) { return 0; });
            elsewhere.Report(ReportParams(QStringLiteral("X9"), QStringLiteral("anderswo")));
            const QString file = folder.Path() + QStringLiteral("Anlage.lkf");
            ASSERT_TRUE(WriteRegisterFile(file, other.State.DatenBank));
            for (auto& device : ReadRegisterFile(file).Devices)
                folder.State.DatenBank.Append(std::move(device));
            replacement = TJournalBase::File(file);
        }
        journal.ReplaceRegister(replacement);
        changes.Report(ReportParams(QStringLiteral("X9"), QStringLiteral("danach")));
        changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("wieder neu")));
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
        journal.Close(false);

        const TJournalRecovery recovery = RecoverJournal(folder.Path());
        ASSERT_EQ(recovery.Outcome, TOutcome::Recovered) << recovery.LogLine().toStdString();
        EXPECT_EQ(recovery.BaseFile, replacement.Path);
        EXPECT_EQ(recovery.Counts.Entries, 2);
        EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
    }
}

// The file the journal builds on is gone, or holds something else now: nothing is applied to
// a register the changes were not made on; the journal is kept aside untouched. Saving over
// the base file itself is no such case when it was announced before the write.
TEST_F(JournalRecovery, AMissingOrChangedBaseIsNotBuiltOn) {
    enum class TBase { Deleted, WrittenOver, SavedOverAfterNotice };
    for (const TBase what : {TBase::Deleted, TBase::WrittenOver, TBase::SavedOverAfterNotice}) {
        SCOPED_TRACE(static_cast<int>(what));
        TDataFolder folder;
        TJournal journal(folder.Journal());
        TJournalledRegister changes(folder.State, journal);
        {
            TJournalledRegister unjournalled(folder.State, [](TJournalEntry) { return 0; });
            FillBaseRegister(unjournalled);
        }
        const QString base = folder.Path() + QStringLiteral("Anlage.lkf");
        ASSERT_TRUE(WriteRegisterFile(base, folder.State.DatenBank));
        journal.Start(TJournalBase::File(base), base);
        changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("eins")));
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));  // the base has been read
        switch (what) {
            case TBase::Deleted:
                ASSERT_TRUE(QFile::remove(base));
                break;
            case TBase::WrittenOver:
                ASSERT_TRUE(WriteRegisterFile(base, TDatenBank()));
                break;
            case TBase::SavedOverAfterNotice:
                // "Speichern": noticed, written; the program ends before the checkpoint.
                ASSERT_TRUE(journal.PrepareOverwrite(base, journal.LastTicket()));
                ASSERT_TRUE(WriteRegisterFile(base, folder.State.DatenBank));
                break;
        }
        changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("zwei")));
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
        journal.Close(false);
        const QByteArray journalBytes = ReadFileBytes(folder.Journal());

        const TJournalRecovery recovery = RecoverJournal(folder.Path());
        if (what == TBase::SavedOverAfterNotice) {
            ASSERT_EQ(recovery.Outcome, TOutcome::Recovered) << recovery.LogLine().toStdString();
            EXPECT_EQ(recovery.Counts.Entries, 1);
            EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
            continue;
        }
        EXPECT_EQ(recovery.Outcome, TOutcome::BaseMissing) << recovery.LogLine().toStdString();
        EXPECT_EQ(recovery.KeptAs, folder.Journal() + QStringLiteral(".verwaist"));
        EXPECT_EQ(ReadFileBytes(recovery.KeptAs), journalBytes);
        EXPECT_FALSE(QFileInfo::exists(folder.Journal()));
        EXPECT_TRUE(folder.BackupNames().isEmpty());
        EXPECT_TRUE(recovery.LogLine().contains(base)) << recovery.LogLine().toStdString();
    }
}

// A journal that is no journal at all, or damaged, is kept as "….unlesbar" byte for byte,
// nothing is recovered, and the next journal starts in its place.
TEST_F(JournalRecovery, ADamagedJournalIsKeptAsideAndTheProgramStarts) {
    TDataFolder source;
    {
        TJournal journal(source.Journal());
        TJournalledRegister changes(source.State, journal);
        journal.Start(TJournalBase::EmptyRegister(), QString());
        FillBaseRegister(changes);
        journal.Close(false);
    }
    const QByteArray real = ReadFileBytes(source.Journal());
    ASSERT_GT(real.size(), 4096);
    QByteArray damagedPages = real;
    for (qsizetype i = 4096; i < damagedPages.size(); ++i)
        damagedPages[i] = static_cast<char>(i * 7);

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut off after its first page", real.left(4096 + 100)},
        {"pages overwritten", damagedPages},
        {"a text file", QByteArrayLiteral("Das ist kein Journal\r\n")},
        {"a database header and nothing else", real.left(100)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TDataFolder folder;
        WriteFileBytes(folder.Journal(), test.bytes);
        const TJournalRecovery recovery = RecoverJournal(folder.Path());
        EXPECT_EQ(recovery.Outcome, TOutcome::Damaged) << recovery.LogLine().toStdString();
        EXPECT_EQ(recovery.KeptAs, folder.Journal() + QStringLiteral(".unlesbar"));
        EXPECT_EQ(ReadFileBytes(recovery.KeptAs), test.bytes);
        EXPECT_TRUE(recovery.LogLine().contains(recovery.KeptAs));
        EXPECT_FALSE(QFileInfo::exists(folder.Journal()));

        TJournal next(folder.Journal());
        next.Start(TJournalBase::EmptyRegister(), QString());
        // Any entry: the new file takes changes again.
        EXPECT_TRUE(next.WaitDurable(
            next.Append(TJournalEntry{TJournalKind::ReportsCleared, QByteArrayLiteral("x")})));
        EXPECT_TRUE(next.Close(true));
        EXPECT_EQ(RecoverJournal(folder.Path()).Outcome, TOutcome::Nothing);
    }
}

// After an orderly end nothing is recovered, even with changes past the base (given up by
// "Nein" to the save question); the file in use at the end is known for the next start.
// Neither is anything recovered from an unclean end without changes past the base.
TEST_F(JournalRecovery, NothingIsRecoveredAfterAnOrderlyEndOrWithoutChanges) {
    for (const bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "orderly end" : "unclean end without changes");
        TDataFolder folder;
        TJournal journal(folder.Journal());
        TJournalledRegister changes(folder.State, journal);
        journal.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/alt.lkf"));
        if (clean)
            FillBaseRegister(changes);
        journal.SetCurrentFile(QStringLiteral("/daten/Anlage.lkf"));
        ASSERT_TRUE(journal.Close(clean));

        const TJournalRecovery recovery = RecoverJournal(folder.Path());
        EXPECT_EQ(recovery.Outcome, TOutcome::Nothing);
        EXPECT_EQ(recovery.CleanEnd, clean);
        EXPECT_EQ(recovery.CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
        EXPECT_TRUE(recovery.LogLine().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder.BackupFolder()));
    }
}

// The file may hold other tables (the delivery log shares it): without the journal's own
// tables it is no journal to recover and nothing to set aside, and the journal writes beside
// the other tables without touching them.
TEST_F(JournalRecovery, AFileSharedWithOtherTablesIsJournalledBesideThem) {
    TDataFolder folder;
    {
        TSqliteDatabase other;
        ASSERT_TRUE(other.Open(folder.Journal(), TSqliteDatabase::TAccess::Write));
        ASSERT_TRUE(PrepareDeliveryTables(other));
        TDeliveryRecord sent;
        sent.Time = QDateTime::currentDateTime();
        sent.Answer = QStringLiteral("gesendet");
        ASSERT_TRUE(InsertDeliveryRecord(other, sent));
    }
    const TJournalRecovery nothing = RecoverJournal(folder.Path());
    EXPECT_EQ(nothing.Outcome, TOutcome::Nothing);
    EXPECT_TRUE(nothing.KeptAs.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(folder.Journal()));

    TJournal journal(folder.Journal());
    TJournalledRegister changes(folder.State, journal);
    journal.Start(TJournalBase::EmptyRegister(), QString());
    FillBaseRegister(changes);
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    journal.Close(false);
    const TJournalRecovery recovery = RecoverJournal(folder.Path());
    ASSERT_EQ(recovery.Outcome, TOutcome::Recovered) << recovery.LogLine().toStdString();
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));

    TSqliteDatabase other;
    ASSERT_TRUE(other.Open(folder.Journal(), TSqliteDatabase::TAccess::Read));
    EXPECT_EQ(other.QueryText("SELECT answer FROM delivery_log"), QStringLiteral("gesendet"));
}

// What lies where the journal should be but is not this program's journal is never adopted
// and never emptied: it is kept as it is, the log says why, and a new journal begins.
TEST_F(JournalRecovery, WhatIsNoJournalOfThisProgramIsSetAsideAtStart) {
    // A journal of a run that died with its last changes in the write-ahead file.
    TDataFolder source;
    QByteArray wal;
    {
        TJournal journal(source.Journal());
        TJournalledRegister changes(source.State, journal);
        journal.Start(TJournalBase::EmptyRegister(), QString());
        FillBaseRegister(changes);
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
        wal = ReadFileBytes(source.Journal() + QStringLiteral("-wal"));
        journal.Close(false);
    }
    ASSERT_GT(wal.size(), 32);
    const QByteArray journalBytes = ReadFileBytes(source.Journal());
    QByteArray foreign;
    {
        TDataFolder scratch;
        TSqliteDatabase other;
        ASSERT_TRUE(other.Open(scratch.Journal(), TSqliteDatabase::TAccess::Write));
        ASSERT_TRUE(
            other.Execute("CREATE TABLE kunden(name TEXT); INSERT INTO kunden "
                          "VALUES('Anna'); PRAGMA wal_checkpoint(TRUNCATE);"));
        other.Close();
        foreign = ReadFileBytes(scratch.Journal());
    }
    const struct {
        const char* name;
        QByteArray main;
        QByteArray wal;  // none when empty
        const char* why;
    } cases[] = {
        {"a database of another program", foreign, {}, "Tabellen eines anderen Programms"},
        {"empty beside its write-ahead file", QByteArray(), wal, "leer, ihre Datei"},
        {"empty", QByteArray(), {}, "die Datei ist leer"},
        {"with a write-ahead file that is none", journalBytes, QByteArray(4096, '\x5a'),
         "keine Write-Ahead-Datei"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TDataFolder folder;
        WriteFileBytes(folder.Journal(), test.main);
        if (!test.wal.isEmpty())
            WriteFileBytes(folder.Journal() + QStringLiteral("-wal"), test.wal);
        const TJournalRecovery recovery = RecoverJournal(folder.Path());
        EXPECT_EQ(recovery.Outcome, TOutcome::Foreign) << recovery.LogLine().toStdString();
        EXPECT_TRUE(recovery.ErrorText.contains(QString::fromUtf8(test.why)))
            << recovery.ErrorText.toStdString();
        ASSERT_EQ(recovery.KeptAs, folder.Journal() + QStringLiteral(".unlesbar"));
        EXPECT_TRUE(recovery.LogLine().contains(recovery.KeptAs));
        EXPECT_EQ(ReadFileBytes(recovery.KeptAs), test.main);
        if (!test.wal.isEmpty()) {
            EXPECT_EQ(ReadFileBytes(recovery.KeptAs + QStringLiteral("-wal")), test.wal);
        }
        EXPECT_FALSE(QFileInfo::exists(folder.Journal()));
        EXPECT_FALSE(QFileInfo::exists(folder.Journal() + QStringLiteral("-wal")));

        TJournal next(folder.Journal());
        next.Start(TJournalBase::EmptyRegister(), QString());
        EXPECT_TRUE(next.WaitDurable(
            next.Append(TJournalEntry{TJournalKind::ReportsCleared, QByteArrayLiteral("x")})));
        EXPECT_TRUE(next.Close(true));
        EXPECT_EQ(ReadFileBytes(recovery.KeptAs), test.main);
    }
}

// A cut right after the base file was written over in place (the file in use saved again):
// the base then holds everything, and it is offered as it is; no copy of it is written.
TEST_F(JournalRecovery, ACutRightAfterTheBaseWasWrittenOverOffersItWithoutACopy) {
    TDataFolder folder, crashed;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(folder.State, journal);
    const QString anlage = folder.Path() + QStringLiteral("Anlage.lkf");
    journal.Start(TJournalBase::EmptyRegister(), anlage);
    FillBaseRegister(changes);
    QString error;
    ASSERT_TRUE(WriteRegisterFile(anlage, folder.State.DatenBank, &error));
    ASSERT_TRUE(journal.CheckpointNow(TJournalBase::File(anlage), journal.LastTicket()));
    MakeMixedChanges(changes);
    // Saved over the base; the cut comes before its checkpoint.
    ASSERT_TRUE(journal.PrepareOverwrite(anlage, journal.LastTicket()));
    ASSERT_TRUE(WriteRegisterFile(anlage, folder.State.DatenBank, &error));
    CopyAsAfterACrash(folder, journal, crashed);

    const TJournalRecovery recovery = RecoverJournal(crashed.Path());
    ASSERT_EQ(recovery.Outcome, TOutcome::AlreadyCovered) << recovery.LogLine().toStdString();
    EXPECT_EQ(recovery.RecoveredFile, anlage);
    ASSERT_TRUE(recovery.Register);
    EXPECT_EQ(RegisterBytes(*recovery.Register), RegisterBytes(folder.State.DatenBank));
    EXPECT_FALSE(QFileInfo::exists(crashed.BackupFolder()));
    journal.Close(false);
}
