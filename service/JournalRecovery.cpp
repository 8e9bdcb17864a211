/*
 * Rebuilds the register after an unclean end by replaying journal entries on top of the file they
 * build on. RecoverJournal first opens the journal to judge its state and read its meta data, then
 * LoadBase checks and reads the base, and a second opening applies the entries in memory. The
 * result is written as a recovered backup, unless the newest program backup already has the same
 * content. Journals that are damaged or do not fit are renamed aside. LogLine turns the outcome
 * into the German text for the log.
 */
#include "service/JournalRecovery.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "persistence/RegisterFile.h"
#include "service/JournalFiles.h"
#include "service/TJournalStore.h"

#include <QFile>
#include <QFileInfo>

#include <future>

namespace {

using TOutcome = TJournalRecovery::TOutcome;

const QString kDamagedSuffix = QStringLiteral(".unlesbar");
const QString kOrphanSuffix = QStringLiteral(".verwaist");

// The register the journal builds on, read from its file.
struct TLoadedBase {
    bool Usable = false;
    qint64 Sequence = 0;  // the base holds the changes up to this one
    QString Error;
    // Exists from the start, so an empty base can be returned as it is and a file base has
    // something to append to.
    std::unique_ptr<TDatenBank> Register = std::make_unique<TDatenBank>();
};

// Returns a usable register only if the file's content is proven to be the state the journal
// counts from; replaying onto anything else would give wrong data. Error explains each refusal.
TLoadedBase LoadBase(const TJournalMeta& meta) {
    TLoadedBase loaded;
    loaded.Sequence = meta.BaseSequence;
    const TJournalBase& base = meta.Base;
    if (base.IsEmptyRegister()) {
        loaded.Usable = true;
        return loaded;
    }
    if (!QFileInfo(base.Path).isFile()) {
        loaded.Error = QStringLiteral("die Datei \"%1\" fehlt").arg(base.Path);
        return loaded;
    }
    // The digest is taken while the register is read; both go through the whole file.
    std::future<QByteArray> digest =
        std::async(std::launch::async, [path = base.Path] { return FileDigest(path); });
    TRegisterReadResult read = ReadRegisterFile(base.Path);
    // Waits for the digest thread, so both results are there before either is judged.
    const QByteArray found = digest.get();
    if (read.Status == TRegisterReadStatus::OpenFailed || found.isEmpty()) {
        loaded.Error = QStringLiteral("die Datei \"%1\" kann nicht gelesen werden: %2")
                           .arg(base.Path, read.ErrorText);
        return loaded;
    }
    // Without a recorded digest there is nothing to compare with, so the file is refused although
    // it can be read now.
    if (base.Digest.isEmpty()) {
        loaded.Error =
            QStringLiteral("die Datei \"%1\" konnte damals nicht gelesen werden").arg(base.Path);
        return loaded;
    }
    // Example: the base was noted at sequence 40 and a save over the same path was begun at 55. If
    // the digest no longer matches, the file is taken as that save and replay is asked for from
    // 55; starting at 40 would apply the changes in between twice.
    if (found != base.Digest) {
        // Written over in place (the file in use saved again): then it holds the changes up
        // to the sequence noted before it was written.
        if (meta.PendingPath == base.Path && meta.PendingSequence > meta.BaseSequence) {
            loaded.Sequence = meta.PendingSequence;
        } else {
            loaded.Error =
                QStringLiteral("die Datei \"%1\" wurde seither verändert").arg(base.Path);
            return loaded;
        }
    }
    // A file that could be read only in part was in memory in just that part too.
    for (auto& device : read.Devices)
        loaded.Register->Append(std::move(device));
    loaded.Usable = true;
    return loaded;
}

// Sizes are compared first because that avoids hashing two files that differ anyway. A file that
// cannot be read gives an empty digest and counts as different.
bool SameFileContent(const QString& first, const QString& second) {
    if (QFileInfo(first).size() != QFileInfo(second).size())
        return false;
    const QByteArray digest = FileDigest(first);
    return !digest.isEmpty() && digest == FileDigest(second);
}

}  // namespace

// The base file is only read here; the recovered state goes into a file of its own. Each early
// return leaves Outcome telling how far the recovery came.
TJournalRecovery RecoverJournal(const QString& dataDir) {
    TJournalRecovery recovery;
    const QString file = JournalFileName(dataDir);
    if (!QFileInfo::exists(file))
        return recovery;

    // Declared outside the block because it is needed after the first store has gone out of scope
    // and the journal is opened again for the replay.
    TJournalMeta meta;
    {
        TJournalStore store;
        if (!store.Open(file, false)) {
            if (IsDamagedResult(store.ErrorCode())) {
                recovery.Outcome = TOutcome::Damaged;
            } else {
                // A journal that merely could not be opened may be fine, so it stays in place
                // under its own name, unlike a damaged one.
                recovery.Outcome = TOutcome::Unreadable;
                recovery.ErrorText = store.ErrorText();
                return recovery;
            }
        } else if (!store.Check() || store.Tables() == TJournalStore::TTables::Foreign ||
                   (store.Tables() == TJournalStore::TTables::Journal && !store.ReadMeta(meta))) {
            // Tables of another kind count as unreadable unless the store reports damage, and such
            // a file is left where it is.
            recovery.Outcome =
                IsDamagedResult(store.ErrorCode()) ? TOutcome::Damaged : TOutcome::Unreadable;
            recovery.ErrorText = store.ErrorText();
            if (recovery.Outcome == TOutcome::Unreadable)
                return recovery;
        }
        if (recovery.Outcome == TOutcome::Damaged) {
            // The store must let go of the file before it and its companions are renamed.
            store.Close();
            recovery.KeptAs = SetJournalAside(file, kDamagedSuffix);
            return recovery;
        }
        // A journal that was never started has nothing to recover and counts as a clean end.
        recovery.CleanEnd = !meta.Started || meta.Clean;
        recovery.CurrentFile = meta.CurrentFile;
        recovery.BaseFile = meta.Base.Path;
        if (recovery.CleanEnd)
            return recovery;
        if (store.CountEntries(meta.BaseSequence) <= 0) {
            // Nothing changed since the base: it is what was in memory at the end. The empty
            // register is what any start gives; a file is offered, so that the program comes
            // back to where it was instead of starting empty.
            if (meta.Base.IsEmptyRegister())
                return recovery;
            TLoadedBase base = LoadBase(meta);
            if (base.Usable) {
                recovery.Outcome = TOutcome::AlreadyCovered;
                recovery.RecoveredFile = meta.Base.Path;
                recovery.Register = std::move(base.Register);
            }
            // With an unusable base the outcome stays at its initial value: no entries exist that
            // could be lost, so the journal is not set aside.
            return recovery;
        }
    }

    TLoadedBase base = LoadBase(meta);
    if (!base.Usable) {
        recovery.Outcome = TOutcome::BaseMissing;
        recovery.ErrorText = base.Error;
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
        return recovery;
    }

    {
        TJournalStore store;
        // Doubles as the stop flag for the replay: once it holds a text, nothing more is applied,
        // because later changes may rest on the one that did not fit.
        QString misfit;
        bool read = store.Open(file, false);
        if (read) {
            // Replay starts from the sequence LoadBase determined, which may be later than
            // meta.BaseSequence. If the 7th of 10 entries does not fit, 1 to 6 stay applied and
            // EntriesLeftOut ends at 4: the 7th itself and the three after it, which are merely
            // counted.
            read = store.ReadEntries(base.Sequence, [&](qint64, const TJournalEntry& entry) {
                if (!misfit.isEmpty()) {
                    ++recovery.EntriesLeftOut;
                    return true;
                }
                if (!ApplyJournalEntry(*base.Register, entry, &recovery.Counts, &misfit)) {
                    ++recovery.EntriesLeftOut;
                    // The text must not stay empty, or the next entry would be applied as if
                    // nothing had happened.
                    if (misfit.isEmpty())
                        misfit = QStringLiteral("unbekannter Fehler");
                }
                return true;
            });
        }
        if (!read) {
            // Readable a moment ago: the file went bad in between. What was applied stands.
            recovery.ErrorText = store.ErrorText();
        } else if (!misfit.isEmpty()) {
            recovery.ErrorText = misfit;
        }
    }
    // Not one entry fitted, so the register is just the base and a recovered backup would be
    // misleading. If both counts are 0, because the base already held the changes, the code goes
    // on to the comparison below.
    if (recovery.Counts.Entries == 0 && recovery.EntriesLeftOut > 0) {
        recovery.Outcome = TOutcome::BaseMissing;
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
        return recovery;
    }

    // Must be looked up before the new file is written; afterwards the new file could itself be
    // the newest and would be compared with itself.
    const QString newest = NewestProgramBackup(dataDir);
    const QString target = RecoveredBackupFileName(dataDir, TClock::Now());
    QString error;
    // The file is attempted only if the folder could be provided; either failure leaves its reason
    // in error, and the journal is kept aside as the remaining source of the changes.
    if (!CreateFolderForUser(dataDir + QStringLiteral("Backup/"), &error) ||
        !WriteRegisterFile(target, *base.Register, &error, TFileAccess::OwnerOnly)) {
        recovery.Outcome = TOutcome::WriteFailed;
        recovery.ErrorText = error;
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
        return recovery;
    }
    SyncFolderOf(target);
    // Both names can coincide when a recovered backup carries the same second; the test for that
    // keeps the sole copy from being removed as its own duplicate. After a partial replay the new
    // file is kept even if it matches.
    if (!newest.isEmpty() && newest != target && recovery.EntriesLeftOut == 0 &&
        SameFileContent(target, newest)) {
        QFile::remove(target);
        recovery.Outcome = TOutcome::AlreadyCovered;
        recovery.RecoveredFile = newest;
        recovery.Register = std::move(base.Register);
        return recovery;
    }
    // A complete replay needs no kept journal, but entries left out exist nowhere else.
    if (recovery.EntriesLeftOut > 0)
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
    recovery.Outcome = TOutcome::Recovered;
    recovery.RecoveredFile = target;
    recovery.Register = std::move(base.Register);
    return recovery;
}

// Returns an empty string when there is nothing to report. The kept name appears only for outcomes
// that set the journal aside.
QString TJournalRecovery::LogLine() const {
    const QString base = BaseFile.isEmpty() ? QStringLiteral("ein leeres Register")
                                            : QStringLiteral("\"%1\"").arg(BaseFile);
    switch (Outcome) {
        case TOutcome::Nothing:
            return {};
        case TOutcome::Recovered: {
            // One arg() call fills all nine places in a single pass, so a percent sign in a file
            // name cannot be taken for a later place.
            QString line =
                QStringLiteral(
                    "Das Programm wurde nicht ordnungsgemäß beendet: %1 Änderungen aus dem "
                    "Journal auf %2 angewandt (%3 neue Meldungen, %4 neue Module, %5 Module "
                    "bearbeitet, %6 Module gelöscht, %7 Meldungen gelöscht, %8 Statusänderungen) "
                    "und als \"%9\" wiederhergestellt")
                    .arg(QString::number(Counts.Entries), base,
                         QString::number(Counts.ReportsStored),
                         QString::number(Counts.ModulesCreated),
                         QString::number(Counts.ModulesEdited),
                         QString::number(Counts.ModulesDeleted),
                         QString::number(Counts.ReportsDeleted),
                         QString::number(Counts.StatesChanged), RecoveredFile);
            // KeptAs and ErrorText describe a partial replay here, so they are added only when
            // entries were left out.
            if (EntriesLeftOut > 0)
                line += QStringLiteral(
                            "; %1 weitere Änderungen passten nicht (%2), das Journal "
                            "wurde als \"%3\" aufbewahrt")
                            .arg(QString::number(EntriesLeftOut), ErrorText, KeptAs);
            return line;
        }
        case TOutcome::AlreadyCovered:
            return QStringLiteral(
                       "Das Programm wurde nicht ordnungsgemäß beendet: alle Änderungen sind "
                       "in \"%1\" enthalten, es fehlt nichts")
                .arg(RecoveredFile);
        // Names no kept file, because this outcome leaves the journal where it was.
        case TOutcome::Unreadable:
            return QStringLiteral("Das Journal konnte nicht geöffnet werden: %1").arg(ErrorText);
        case TOutcome::Damaged:
            return QStringLiteral(
                       "Das Journal ist beschädigt und wurde als \"%1\" aufbewahrt; es konnte "
                       "nichts wiederhergestellt werden")
                .arg(KeptAs);
        case TOutcome::BaseMissing:
            // ErrorText can be empty when entries did not fit but no reason was recorded; the
            // fallback keeps the sentence complete.
            return QStringLiteral(
                       "Das Programm wurde nicht ordnungsgemäß beendet, aber die Änderungen im "
                       "Journal bauen auf %1 auf und %2; das Journal wurde als \"%3\" "
                       "aufbewahrt, es wurde nichts wiederhergestellt")
                .arg(base, ErrorText.isEmpty() ? QStringLiteral("passen nicht dazu") : ErrorText,
                     KeptAs);
        case TOutcome::WriteFailed:
            return QStringLiteral(
                       "Das Programm wurde nicht ordnungsgemäß beendet, aber die "
                       "wiederhergestellten Daten konnten nicht gespeichert werden: %1; das "
                       "Journal wurde als \"%2\" aufbewahrt")
                .arg(ErrorText, KeptAs);
    }
    return {};
}
