/*
 * Stores a recipient list as one binary file per kind and reads it back. Saving turns each entry
 * into a fixed-size record with scrambled texts, puts the count in front and hands the whole
 * buffer to one atomic write. Loading first checks the count against a limit and the file's size,
 * then undoes the record conversion and gives the entries to the list together. The two functions
 * at the end wrap this for callers holding a TServerState: they take folder and log switch from it
 * and turn a failure into a logged text.
 */
#include "settings/RecipientListFile.h"

#include "core/AtomicFile.h"
#include "core/EventLog.h"
#include "core/TServerState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A record is stored as its memory image, so changing TRecipientData's layout changes the file
// format. Three entries make 4 + 3 * 88 = 268 bytes.
constexpr int RecordSize = sizeof(TRecipientData);
constexpr int CountSize = 4;

// Serves both directions, because the scrambling is its own inverse. Each text is scrambled
// separately, starting at the table's first byte. The length must be clamped first: from a file it
// may be larger than Chars, and the copy below relies on it.
template <int N>
void ScrambleChars(TShortString<N>& text) {
    text.Normalize();  // clamps the length and zeroes what lies behind the text
    const QByteArray scrambled = ScrambleText(text.Bytes());
    std::memcpy(text.Chars, scrambled.constData(), static_cast<size_t>(scrambled.size()));
}

// Takes the record by value, so the scrambling and the byte-order change hit a copy and the
// caller's list stays readable.
QByteArray StoredRecord(TRecipientData record) {
    ScrambleChars(record.RecipientName);
    ScrambleChars(record.Contact);
    std::memset(record.Padding, 0, sizeof(record.Padding));
    record.RecipientAktiv = qToLittleEndian(record.RecipientAktiv);
    return QByteArray(reinterpret_cast<const char*>(&record), RecordSize);
}

// The inverse of StoredRecord. Copying the bytes out avoids reading a record in place at an
// address that need not be aligned for it.
TRecipientData RecordFromFile(const char* bytes) {
    TRecipientData record;
    std::memcpy(&record, bytes, RecordSize);
    ScrambleChars(record.RecipientName);
    ScrambleChars(record.Contact);
    // Whatever the file held in the padding is dropped here and does not stay in memory.
    std::memset(record.Padding, 0, sizeof(record.Padding));
    record.RecipientAktiv = qFromLittleEndian(record.RecipientAktiv);
    return record;
}

void SetError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

}  // namespace

QString RecipientListFileName(int kind) {
    switch (kind) {
        case SimplepushRecipients:
            return QStringLiteral("SimplipushRecipentList.dat");
        case EMailRecipients:
            return QStringLiteral("MailRecipentList.dat");
        default:
            return {};
    }
}

bool SaveRecipientList(const TRecipientList& list, int kind, const QString& dataDir, bool logAktiv,
                       QString* error) {
    const QString name = RecipientListFileName(kind);
    if (name.isEmpty()) {
        SetError(error, QStringLiteral("Unbekannte Empfängerliste %1").arg(kind));
        return false;
    }
    const QString path = dataDir + name;
    QByteArray content;
    content.reserve(CountSize + RecordSize * list.Count());
    const qint32 count = qToLittleEndian(static_cast<qint32>(list.Count()));
    content.append(reinterpret_cast<const char*>(&count), CountSize);
    for (const TRecipientData& entry : list)
        content += StoredRecord(entry);
    if (!WriteFileAtomically(path, content, TFileAccess::OwnerOnly, error))
        return false;
    WriteLog(dataDir + QStringLiteral("Larkwire.log"),
             QStringLiteral("RecipentList wurde gespeichert: %1").arg(path), logAktiv);
    return true;
}

bool LoadRecipientList(TRecipientList& list, int kind, const QString& dataDir, bool logAktiv,
                       QString* error) {
    const QString name = RecipientListFileName(kind);
    if (name.isEmpty()) {
        SetError(error, QStringLiteral("Unbekannte Empfängerliste %1").arg(kind));
        return false;
    }
    // The folder holds addresses and keys: made private to the user, like every other.
    CreateFolderForUser(dataDir);
    const QString path = dataDir + name;
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        SetError(error, info.isDir() ? QStringLiteral("\"%1\" ist ein Ordner").arg(path)
                                     : QStringLiteral("\"%1\" kann nicht gelesen werden: %2")
                                           .arg(path, file.errorString()));
        return false;
    }
    // From here on the old entries are gone: a failure below leaves the list empty, except for a
    // size mismatch, which keeps the complete records.
    list.Clear();

    qint32 count = 0;
    if (file.read(reinterpret_cast<char*>(&count), CountSize) != CountSize) {
        SetError(error, QStringLiteral("Die Datei \"%1\" ist zu kurz").arg(path));
        return false;
    }
    count = qFromLittleEndian(count);
    // The count is checked before it decides anything: a foreign or broken file must neither
    // hold the program up nor make it allocate what the file does not hold. A count beyond
    // what a person keeps refuses the file whole.
    if (count > MaxRecipientEntries) {
        SetError(error, QStringLiteral("Die Datei \"%1\" nennt %2 Einträge, mehr als %3")
                            .arg(path)
                            .arg(count)
                            .arg(MaxRecipientEntries));
        return false;
    }
    // A count that disagrees with the size fails the load, but the complete records the file
    // holds are kept: the list is saved back after the next change, and what was good in the
    // file must not be lost with it. What is read is bounded by the size, not by the count.
    const qint64 counted = std::max<qint32>(count, 0);
    // Integer division drops a record cut off at the end. With a count of 5 and 278 bytes, 444
    // would be expected; (278 - 4) / 88 gives 3, so three records are taken and the load still
    // fails.
    const qint64 held =
        std::min<qint64>((file.size() - CountSize) / RecordSize, MaxRecipientEntries);
    QString mismatch;
    if (file.size() != CountSize + counted * RecordSize)
        mismatch = QStringLiteral(
                       "Die Datei \"%1\" nennt %2 Einträge, ist aber %3 statt %4 Bytes "
                       "groß")
                       .arg(path)
                       .arg(count)
                       .arg(file.size())
                       .arg(CountSize + counted * RecordSize);
    const qint64 taken = mismatch.isEmpty() ? counted : held;
    if (taken > 0) {
        const QByteArray records = file.read(taken * RecordSize);
        if (records.size() != taken * RecordSize) {
            SetError(error, file.errorString());
            return false;
        }
        std::vector<TRecipientData> entries;
        entries.reserve(static_cast<size_t>(taken));
        for (qint64 i = 0; i < taken; ++i)
            entries.push_back(RecordFromFile(records.constData() + i * RecordSize));
        list.Assign(std::move(entries));
    }
    // Reported only after the list is filled, so false does not mean that the list is empty.
    if (!mismatch.isEmpty()) {
        SetError(
            error,
            mismatch + QStringLiteral("; %1 vollständige Einträge wurden übernommen").arg(taken));
        return false;
    }
    WriteLog(dataDir + QStringLiteral("Larkwire.log"),
             QStringLiteral("RecipentList wurde geladen: %1").arg(path), logAktiv);
    return true;
}

QString SaveRecipientListAndReport(const TRecipientList& list, int kind,
                                   const TServerState& state) {
    QString error;
    if (SaveRecipientList(list, kind, state.DataDir, state.Settings.LogAktiv, &error))
        return {};
    const QString failure = QStringLiteral("Fehler beim speichern der RecipentList: ") + error;
    state.Log(failure);
    return failure;
}

// A returned text does not rule out loaded entries: after a size mismatch the list holds what
// could be recovered.
QString LoadRecipientListAndReport(TRecipientList& list, int kind, const TServerState& state) {
    QString error;
    if (LoadRecipientList(list, kind, state.DataDir, state.Settings.LogAktiv, &error))
        return {};
    const QString failure = QStringLiteral("Fehler beim laden der RecipentList: ") + error;
    state.Log(failure);
    return failure;
}
