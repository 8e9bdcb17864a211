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

quint32 BigEndian32(const uchar* bytes) {
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
           quint32(bytes[3]);
}

// Whether `wal` begins as SQLite's write-ahead files do: magic number, format, page size and
// the header's own checksum. SQLite takes a file that does not for an empty one and throws
// it away, with whatever it held.
bool IsWriteAheadFile(const QString& wal) {
    QFile file(wal);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(32);
    if (header.size() < 32)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    const quint32 magic = BigEndian32(bytes);
    if ((magic & 0xFFFFFFFE) != 0x377f0682 || BigEndian32(bytes + 4) != 3007000)
        return false;
    const quint32 pageSize = BigEndian32(bytes + 8);
    if (pageSize != 1 && (pageSize < 512 || pageSize > 32768 || (pageSize & (pageSize - 1))))
        return false;
    // The checksum runs over 32-bit words in the order the magic number names.
    const bool bigEndian = magic & 1;
    const auto word = [&](int at) {
        const uchar* p = bytes + at;
        return bigEndian ? BigEndian32(p)
                         : (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) |
                               quint32(p[0]);
    };
    quint32 s0 = 0, s1 = 0;
    for (int at = 0; at < 24; at += 8) {
        s0 += word(at) + s1;
        s1 += word(at + 4) + s0;
    }
    return s0 == BigEndian32(bytes + 24) && s1 == BigEndian32(bytes + 28);
}

// Why the files at the journal's place are no journal of this program's, as far as can be
// told before SQLite opens them (it would take them for an empty journal); empty when they
// may be one.
QString NotAJournal(const QString& file) {
    const QFileInfo main(file);
    const QFileInfo wal(file + QStringLiteral("-wal"));
    const qint64 walSize = wal.exists() ? wal.size() : 0;
    if (!main.exists())
        return walSize > 0 ? QStringLiteral("die Datei fehlt, aber ihre Datei \"-wal\" ist da")
                           : QString();
    if (main.size() == 0)
        return walSize > 0 ? QStringLiteral("die Datei ist leer, ihre Datei \"-wal\" nicht")
                           : QStringLiteral("die Datei ist leer");
    if (walSize > 0 && !IsWriteAheadFile(wal.filePath()))
        return QStringLiteral("ihre Datei \"-wal\" ist keine Write-Ahead-Datei von SQLite");
    return {};
}

}  // namespace

TJournalRecovery RecoverJournal(const QString& dataDir) {
    TJournalRecovery recovery;
    const QString file = JournalFileName(dataDir);
    if (!QFileInfo::exists(file) && !QFileInfo::exists(file + QStringLiteral("-wal")))
        return recovery;
    // Never adopted, never emptied: what is not this program's journal is kept as it is.
    const auto setAside = [&](TOutcome outcome, const QString& why) {
        recovery.Outcome = outcome;
        recovery.ErrorText = why;
        recovery.KeptAs = SetJournalAside(file, kDamagedSuffix);
        return std::move(recovery);
    };
    if (const QString why = NotAJournal(file); !why.isEmpty())
        return setAside(TOutcome::Foreign, why);

    TJournalMeta meta;
    bool damagedBeside = false;  // the register's tables are fine, others in the file are not
    {
        TJournalStore store;
        if (!store.Open(file, TSqliteDatabase::TAccess::Read)) {
            if (IsDamagedResult(store.ErrorCode()))
                return setAside(TOutcome::Damaged, store.ErrorText());
            recovery.Outcome = TOutcome::Unreadable;
            recovery.ErrorText = store.ErrorText();
            return recovery;
        }
        const TJournalStore::TTables tables = store.Tables();
        if (tables == TJournalStore::TTables::Foreign ||
            tables == TJournalStore::TTables::Damaged) {
            const QString why = store.ErrorText();
            store.CloseAsFound();
            return setAside(
                tables == TJournalStore::TTables::Foreign ? TOutcome::Foreign : TOutcome::Damaged,
                why);
        }
        if (tables == TJournalStore::TTables::Absent)
            return recovery;  // a new journal, or one that holds only the delivery log
        if (!store.Check(false) || !store.ReadMeta(meta)) {
            const int code = store.ErrorCode();
            const QString why = store.ErrorText();
            store.CloseAsFound();
            if (IsDamagedResult(code))
                return setAside(TOutcome::Damaged, why);
            recovery.Outcome = TOutcome::Unreadable;
            recovery.ErrorText = why;
            return recovery;
        }
        recovery.CleanEnd = !meta.Started || meta.Clean;
        recovery.CurrentFile = meta.CurrentFile;
        recovery.BaseFile = meta.Base.Path;
        if (recovery.CleanEnd)
            return recovery;
        // After an unclean end the whole file, once: what is damaged beside the register's
        // tables is set aside after the register was recovered from them.
        damagedBeside = !store.Check(true);
    }
    // The journal as it is goes aside when a part of it is damaged; the register recovered
    // from it stands.
    const auto keepWhatRemains = [&] {
        if (damagedBeside && recovery.KeptAs.isEmpty())
            recovery.KeptAs = SetJournalAside(file, kDamagedSuffix);
    };

    TLoadedBase base = LoadBase(meta);
    qint64 changes = -1;
    {
        // Counted from where the base file holds them: a base written over in place holds
        // more than the base noted.
        TJournalStore store;
        if (store.Open(file, TSqliteDatabase::TAccess::Read))
            changes = store.CountEntries(base.Usable ? base.Sequence : meta.BaseSequence);
    }
    if (changes == 0 && !base.Usable) {
        keepWhatRemains();
        return recovery;  // nothing to build on, and nothing built on it
    }
    if (base.Usable && changes == 0) {
        // Nothing changed since the base (or since the base file was written over in place):
        // it is what was in memory at the end. The empty register is what any start gives; a
        // file is offered, so that the program comes back to where it was instead of
        // starting empty.
        keepWhatRemains();
        if (meta.Base.IsEmptyRegister())
            return recovery;
        recovery.Outcome = TOutcome::AlreadyCovered;
        recovery.RecoveredFile = meta.Base.Path;
        recovery.Register = std::move(base.Register);
        return recovery;
    }

    if (!base.Usable) {
        recovery.Outcome = TOutcome::BaseMissing;
        recovery.ErrorText = base.Error;
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
        return recovery;
    }

    {
        TJournalStore store;
        QString misfit;
        bool read = store.Open(file, TSqliteDatabase::TAccess::Read);
        if (read) {
            read = store.ReadEntries(base.Sequence, [&](qint64, const TJournalEntry& entry) {
                if (!misfit.isEmpty()) {
                    ++recovery.EntriesLeftOut;
                    return true;
                }
                if (!ApplyJournalEntry(*base.Register, entry, &recovery.Counts, &misfit)) {
                    ++recovery.EntriesLeftOut;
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
    if (recovery.Counts.Entries == 0 && recovery.EntriesLeftOut > 0) {
        recovery.Outcome = TOutcome::BaseMissing;
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
        return recovery;
    }

    const QString newest = NewestProgramBackup(dataDir);
    const QString target = RecoveredBackupFileName(dataDir, TClock::Now());
    QString error;
    if (!CreateFolderForUser(dataDir + QStringLiteral("Backup/"), &error) ||
        !WriteRegisterFile(target, *base.Register, &error, TFileAccess::OwnerOnly)) {
        recovery.Outcome = TOutcome::WriteFailed;
        recovery.ErrorText = error;
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
        return recovery;
    }
    SyncFolderOf(target);
    if (!newest.isEmpty() && newest != target && recovery.EntriesLeftOut == 0 &&
        SameFileContent(target, newest)) {
        QFile::remove(target);
        SyncFolderOf(target);
        keepWhatRemains();
        recovery.Outcome = TOutcome::AlreadyCovered;
        recovery.RecoveredFile = newest;
        recovery.Register = std::move(base.Register);
        return recovery;
    }
    if (recovery.EntriesLeftOut > 0)
        recovery.KeptAs = SetJournalAside(file, kOrphanSuffix);
    keepWhatRemains();
    recovery.Outcome = TOutcome::Recovered;
    recovery.RecoveredFile = target;
    recovery.Register = std::move(base.Register);
    return recovery;
}

QString TJournalRecovery::LogLine() const {
    const QString base = BaseFile.isEmpty() ? QStringLiteral("ein leeres Register")
                                            : QStringLiteral("\"%1\"").arg(BaseFile);
    switch (Outcome) {
        case TOutcome::Nothing:
            return {};
        case TOutcome::Recovered: {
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
        case TOutcome::Unreadable:
            return QStringLiteral("Das Journal konnte nicht geöffnet werden: %1").arg(ErrorText);
        case TOutcome::Damaged:
            return QStringLiteral(
                       "Das Journal ist beschädigt (%1) und wurde als \"%2\" aufbewahrt; es "
                       "konnte nichts wiederhergestellt werden")
                .arg(ErrorText, KeptAs);
        case TOutcome::Foreign:
            return QStringLiteral(
                       "Die Datei an der Stelle des Journals ist kein Journal dieses Programms "
                       "(%1); sie wurde als \"%2\" aufbewahrt, es wurde nichts "
                       "wiederhergestellt, und ein neues Journal wird begonnen")
                .arg(ErrorText, KeptAs);
        case TOutcome::BaseMissing:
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
