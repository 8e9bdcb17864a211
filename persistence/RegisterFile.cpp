/*
 * Converts the register to and from its binary file: a version word, a device count, then one
 * block per device ending in its report records. Both directions work through a stream object that
 * also carries the error text, so a failure deep inside a block surfaces where ReadRegister or
 * WriteRegister asks the stream. The field order in WriteDevice is the format itself, and
 * ReadDevice has to mirror it step by step. Texts whose bytes would not survive the trip through
 * QString are kept beside the device and written back from there. The path-based functions add
 * opening, atomic replacement and early write-back around the stream-based ones.
 */
#include "persistence/RegisterFile.h"

#include "core/TextLines.h"
#include "persistence/TRegisterReader.h"
#include "persistence/TRegisterWriter.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include <limits>

// Reports go to and from the file as their in-memory image, which is the little-endian
// stored layout.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the report records are stored as memory images");

namespace {

// All 32 bits set. This is only the written form; ReadFlag accepts every non-zero value as true,
// so a stored 1 reads as true and is saved as -1.
constexpr qint32 FlagTrue = -1;

qint32 Flag(bool value) {
    return value ? FlagTrue : 0;
}

// On a failed read `value` keeps what it had, so the caller has to go by the result.
bool ReadFlag(TRegisterReader& stream, bool& value) {
    qint32 raw = 0;
    if (!stream.ReadInt32(raw))
        return false;
    value = raw != 0;
    return true;
}

}  // namespace

void WriteString(TRegisterWriter& stream, const QString& text) {
    WriteStringBytes(stream, text.toUtf8());
}

void WriteStringBytes(TRegisterWriter& stream, const QByteArray& bytes) {
    // The length prefix is a signed 32-bit number, so the size is checked before the cast; a
    // larger one would give a wrong prefix and make the rest of the file unreadable. Nothing is
    // written for such a text, and since the function returns nothing, the failure travels in the
    // stream.
    if (bytes.size() > std::numeric_limits<qint32>::max()) {
        stream.Fail(QStringLiteral("ein Text ist zu lang für die Datei"));
        return;
    }
    stream.WriteInt32(static_cast<qint32>(bytes.size()));
    stream.WriteBytes(bytes.constData(), bytes.size());
}

bool ReadString(TRegisterReader& stream, QString& text) {
    QByteArray bytes;
    if (!ReadStringBytes(stream, bytes))
        return false;
    text = QString::fromUtf8(bytes);
    return true;
}

bool ReadStringBytes(TRegisterReader& stream, QByteArray& bytes) {
    qint32 length = 0;
    bytes.clear();
    if (!stream.ReadInt32(length))
        return false;
    // `bytes` was cleared above, so a zero or negative length yields an empty text and consumes
    // nothing beyond the prefix.
    if (length <= 0)
        return true;
    // Checked before the resize, so that a damaged length cannot demand more memory than the file
    // has bytes left.
    if (length > stream.Remaining()) {
        stream.Fail(QStringLiteral("Textlänge %1 reicht über das Dateiende hinaus").arg(length));
        return false;
    }
    bytes.resize(length);
    return stream.ReadBytes(bytes.data(), length);
}

namespace {

using TStoredText = TDeviceData::TStoredText;

// One stored text as the device holds it; the file's own bytes are kept where the text
// would not give them back.
bool ReadDeviceText(TRegisterReader& stream, TDeviceData& device, TStoredText field,
                    QString& text) {
    QByteArray bytes;
    if (!ReadStringBytes(stream, bytes))
        return false;
    text = QString::fromUtf8(bytes);
    // Encoding the decoded text again shows whether anything was lost. The bytes 41 FF decode to
    // "A" plus a replacement character, which encodes to 41 EF BF BD; that differs, so the
    // original two bytes are kept together with the text they stand for.
    if (text.toUtf8() != bytes)
        device.KeepStoredBytes(field, text, bytes);
    return true;
}

bool ReadRecipientList(TRegisterReader& stream, TDeviceData& device) {
    QByteArray bytes;
    if (!ReadStringBytes(stream, bytes))
        return false;
    device.EmailAdress = SplitTextLines(QString::fromUtf8(bytes));
    // The comparison uses the joined list, the same text WriteDevice hands over, and not the
    // decoded text. It therefore also catches line breaks that splitting and joining do not
    // reproduce, not just bytes that are not UTF-8.
    const QString joined = device.EmailAdressText();
    if (joined.toUtf8() != bytes)
        device.KeepStoredBytes(TStoredText::EmailAdress, joined, bytes);
    return true;
}

void WriteDeviceText(TRegisterWriter& stream, const TDeviceData& device, TStoredText field,
                     const QString& text) {
    WriteStringBytes(stream, device.StoredBytes(field, text));
}

}  // namespace

// With empty texts and no reports the block takes 11 length prefixes (44 bytes), ten 32-bit values
// including the report count (40) and five doubles (40), together the 124 of EmptyDeviceBlockSize.
// Adding or removing a field changes that constant, ReadDevice and the format version along with
// it.
void WriteDevice(TRegisterWriter& stream, const TDeviceData& device) {
    WriteDeviceText(stream, device, TStoredText::DeviceID, device.DeviceID);
    WriteDeviceText(stream, device, TStoredText::DeviceIP, device.DeviceIP);
    WriteDeviceText(stream, device, TStoredText::DeviceName, device.DeviceName);
    WriteDeviceText(stream, device, TStoredText::Description, device.Description);
    WriteDeviceText(stream, device, TStoredText::Location, device.Location);
    WriteDeviceText(stream, device, TStoredText::EmailAdress, device.EmailAdressText());
    WriteDeviceText(stream, device, TStoredText::EmailBetreff, device.EmailBetreff);
    WriteDeviceText(stream, device, TStoredText::EmailText, device.EmailText);
    WriteDeviceText(stream, device, TStoredText::HSVersion, device.HSVersion);
    WriteDeviceText(stream, device, TStoredText::WIFIText, device.WIFIText);
    WriteDeviceText(stream, device, TStoredText::VDDText, device.VDDText);
    stream.WriteInt32(Flag(device.PingDeviceIP));
    stream.WriteInt32(Flag(device.EMailAktiv));
    stream.WriteInt32(device.ReceivedCount);
    stream.WriteInt32(device.HardwareVersion);
    stream.WriteInt32(device.FirmwareVersion);
    stream.WriteDouble(device.VDDRangeLow);
    stream.WriteDouble(device.VDDRangeHigh);
    stream.WriteDouble(device.VDDMin);
    stream.WriteDouble(device.VDDWarn);
    stream.WriteDouble(device.VDDMax);
    stream.WriteInt32(Flag(device.EMailAktiv));  // the format carries this flag twice
    stream.WriteInt32(Flag(device.FixEmailText));
    stream.WriteInt32(Flag(device.PushAktiv));
    stream.WriteInt32(device.RecipientType);
    // ReadDevice takes exactly this many records from the stream, so the count must match the
    // total of the runs that follow; otherwise the next device block would start at the wrong
    // place.
    stream.WriteInt32(device.GetDataCount());
    device.GetData.ForEachRun([&stream](const TGetData* first, size_t count) {
        stream.WriteBytes(first, static_cast<qint64>(count) * qint64(sizeof(TGetData)));
    });
}

// The kept original bytes have to travel with the fields: without them, a file written from the
// copy would hold replacement characters where the source still has the bytes it was read with.
void CopyStoredFields(const TDeviceData& from, TDeviceData& to) {
    to.Fields() = from.Fields();
    to.CopyStoredBytes(from);
    // Shares the report blocks; whichever side changes a report later copies its block.
    to.GetData = from.GetData;
}

bool ReadDevice(TRegisterReader& stream, TDeviceData& device) {
    // The && chain evaluates from left to right, which makes it the file order, and it stops at
    // the first failure, so nothing is read from a position that is already wrong.
    bool ok = ReadDeviceText(stream, device, TStoredText::DeviceID, device.DeviceID) &&
              ReadDeviceText(stream, device, TStoredText::DeviceIP, device.DeviceIP) &&
              ReadDeviceText(stream, device, TStoredText::DeviceName, device.DeviceName) &&
              ReadDeviceText(stream, device, TStoredText::Description, device.Description) &&
              ReadDeviceText(stream, device, TStoredText::Location, device.Location) &&
              ReadRecipientList(stream, device) &&
              ReadDeviceText(stream, device, TStoredText::EmailBetreff, device.EmailBetreff) &&
              ReadDeviceText(stream, device, TStoredText::EmailText, device.EmailText) &&
              ReadDeviceText(stream, device, TStoredText::HSVersion, device.HSVersion) &&
              ReadDeviceText(stream, device, TStoredText::WIFIText, device.WIFIText) &&
              ReadDeviceText(stream, device, TStoredText::VDDText, device.VDDText) &&
              ReadFlag(stream, device.PingDeviceIP) && ReadFlag(stream, device.EMailAktiv) &&
              stream.ReadInt32(device.ReceivedCount) && stream.ReadInt32(device.HardwareVersion) &&
              stream.ReadInt32(device.FirmwareVersion) && stream.ReadDouble(device.VDDRangeLow) &&
              stream.ReadDouble(device.VDDRangeHigh) && stream.ReadDouble(device.VDDMin) &&
              stream.ReadDouble(device.VDDWarn) && stream.ReadDouble(device.VDDMax) &&
              // The second copy of the mail flag is the one that counts.
              ReadFlag(stream, device.EMailAktiv) && ReadFlag(stream, device.FixEmailText) &&
              ReadFlag(stream, device.PushAktiv) && stream.ReadInt32(device.RecipientType);
    if (!ok)
        return false;

    qint32 count = 0;
    if (!stream.ReadInt32(count))
        return false;
    constexpr qint64 recordSize = sizeof(TGetData);
    // The negative case comes first because the count is later cast to size_t, where it would turn
    // into a huge number. The product is formed in 64 bits, as a large count times the record size
    // can exceed 32.
    if (count < 0 || qint64(count) * recordSize > stream.Remaining()) {
        stream.Fail(QStringLiteral("ungültige Anzahl Meldungen %1").arg(count));
        return false;
    }
    // The count is known to fit in the file, so the allocations are bounded by its size.
    // The records are read straight into place, block by block, without a copy in between.
    return device.GetData.FillNewestFirst(static_cast<size_t>(count),
                                          [&stream](TGetData* first, size_t n) {
                                              if (!stream.ReadBytes(first, qint64(n) * recordSize))
                                                  return false;
                                              // The records arrive as raw file bytes, so each one
                                              // is normalized in place right after its block is
                                              // read.
                                              for (size_t i = 0; i < n; ++i)
                                                  first[i].Normalize();
                                              return true;
                                          });
}

TRegisterReadResult ReadRegister(QIODevice& device) {
    TRegisterReadResult result;
    TRegisterReader stream(device);
    // Moves the result out, including the devices read so far, so `result` must not be used
    // afterwards; call it only in a return statement.
    auto failed = [&](const QString& detail) {
        result.Status = TRegisterReadStatus::ReadError;
        result.ErrorText = detail;
        return std::move(result);
    };

    quint16 version = 0;
    if (!stream.ReadUInt16(version))
        return failed(stream.ErrorText());
    result.Version = version;
    // Checked before anything else is read, since the layout of the rest is only known for this
    // version.
    if (version != RegisterFileVersion) {
        result.Status = TRegisterReadStatus::VersionMismatch;
        result.ErrorText = VersionMismatchText(version);
        return result;
    }

    qint32 count = 0;
    if (!stream.ReadInt32(count))
        return failed(stream.ErrorText());
    // Devices are appended one by one, so a huge count allocates nothing up front; it only
    // runs into the end of the file.
    for (qint32 index = 0; index < count; ++index) {
        auto deviceData = std::make_unique<TDeviceData>();
        if (!ReadDevice(stream, *deviceData))
            return failed(QStringLiteral("Gerät %1 von %2 konnte nicht vollständig gelesen "
                                         "werden (%3)")
                              .arg(index + 1)
                              .arg(count)
                              .arg(stream.ErrorText()));
        result.Devices.push_back(std::move(deviceData));
    }
    return result;
}

TRegisterReadResult ReadRegisterFile(const QString& path) {
    QFile file(path);
    // Unbuffered: the reader buffers small fields itself and reads reports straight into
    // the report arrays, without a second copy in between.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        TRegisterReadResult result;
        result.Status = TRegisterReadStatus::OpenFailed;
        result.ErrorText = file.errorString();
        return result;
    }
    TRegisterReadResult result = ReadRegister(file);
    // Only read errors get the path put in front; the other statuses already carry their final
    // text. The two-argument arg() fills both places in one pass, so a path that itself contains
    // "%2" stays intact.
    if (result.Status == TRegisterReadStatus::ReadError)
        result.ErrorText =
            QStringLiteral("Fehler beim Lesen der Datei \"%1\": %2.").arg(path, result.ErrorText);
    return result;
}

bool WriteRegister(QIODevice& device, const TDatenBank& datenBank, QString* error,
                   const std::function<void()>& afterDevice) {
    TRegisterWriter stream(device);
    stream.WriteUInt16(RegisterFileVersion);
    stream.WriteInt32(datenBank.Count());
    for (const auto& deviceData : datenBank) {
        WriteDevice(stream, *deviceData);
        // The flush brings the device's position up to date for the callback. A failed flush only
        // skips the callback; the loop goes on, and the flush after it decides the result.
        if (afterDevice && stream.Flush())
            afterDevice();
    }
    if (stream.Flush())
        return true;
    if (error)
        *error = stream.ErrorText();
    return false;
}

bool WriteRegisterFile(const QString& path, const TDatenBank& datenBank, QString* error,
                       TFileAccess access) {
    const auto write = [&datenBank](QFileDevice& file, QString* reason) {
        // The save is flushed to disk before it replaces the old file. Starting the write-back
        // of every few megabytes while the rest is still being written lets the disk work in
        // parallel, so the final flush only waits for the tail. Waiting for the chunk before
        // keeps the unwritten part of a large file small: the journal's commits, which flush
        // the file system's journal, would otherwise wait for hundreds of megabytes of it.
        qint64 writeBackStart = 0;
        qint64 previousStart = 0;
        const auto startWriteBack = [&file, &writeBackStart, &previousStart] {
            constexpr qint64 Chunk = 8 * 1024 * 1024;
            const qint64 written = file.pos();
            if (written - writeBackStart < Chunk)
                return;
            // Example: at 9 MiB written, range 0-9 is started and there is no earlier one to wait
            // for. At 20 MiB the code waits for 0-9 and starts 9-20; at 25 MiB only 5 MiB are new,
            // so nothing happens. The condition matters on the first pass, because sync_file_range
            // takes a length of 0 as "up to the end of the file".
            if (writeBackStart > previousStart)
                ::sync_file_range(file.handle(), previousStart, writeBackStart - previousStart,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
            ::sync_file_range(file.handle(), writeBackStart, written - writeBackStart,
                              SYNC_FILE_RANGE_WRITE);
            previousStart = writeBackStart;
            writeBackStart = written;
        };
        return WriteRegister(file, datenBank, reason, startWriteBack);
    };
    return WriteFileAtomically(path, write, access, error, TParentFolders::MustExist);
}

qint64 EstimatedRegisterFileSize(const TDatenBank& datenBank) {
    // The version word and the device count. One device with the DeviceID "abc" and nothing else
    // gives 6 + 124 + 3 = 133. An umlaut counts as one here but takes two bytes in UTF-8, so such
    // texts make the estimate too low.
    qint64 size = 2 + 4;
    for (const auto& device : datenBank) {
        size += EmptyDeviceBlockSize + qint64(sizeof(TGetData)) * device->GetDataCount();
        for (const QString* text :
             {&device->DeviceID, &device->DeviceIP, &device->DeviceName, &device->Description,
              &device->Location, &device->EmailBetreff, &device->EmailText, &device->HSVersion,
              &device->WIFIText, &device->VDDText})
            size += text->size();
        // Two more per line for its line break.
        for (const QString& line : device->EmailAdress)
            size += line.size() + 2;
    }
    return size;
}

QString VersionMismatchText(quint16 fileVersion) {
    return QStringLiteral(
               "Die Dateistruktur die geöffnet werden soll hat die Version %1, die aktuelle "
               "Version benötigt die Version %2 und kann deshalb nicht geladen werden!")
        .arg(fileVersion)
        .arg(RegisterFileVersion);
}
