#pragma once

#include "core/AtomicFile.h"
#include "core/TDatenBank.h"
#include "core/TDeviceData.h"

#include <QString>

#include <functional>

#include <memory>
#include <vector>

class QIODevice;
class TRegisterReader;
class TRegisterWriter;

// The register file (.lkf, and .lkfb for backups): a version word, the device count and
// one block per device with its reports. These functions only read and write; the
// program-level SaveRegister/LoadRegister decide what the state and the dialogs do.

inline constexpr quint16 RegisterFileVersion = 1;

// Size of a device block whose strings are all empty and which holds no reports.
inline constexpr qint64 EmptyDeviceBlockSize = 124;

// A string: int32 byte count, then the UTF-8 bytes; a count of 0 or less is the empty text.
void WriteString(TRegisterWriter& stream, const QString& text);
bool ReadString(TRegisterReader& stream, QString& text);
// The same with the bytes as they are, whatever they hold.
void WriteStringBytes(TRegisterWriter& stream, const QByteArray& bytes);
bool ReadStringBytes(TRegisterReader& stream, QByteArray& bytes);

// One device block. ReadDevice expects a freshly constructed device; on failure the
// device is incomplete and the stream says why. Text bytes that are not UTF-8 are shown
// with replacement characters and written back as they were (TDeviceData::StoredBytes).
void WriteDevice(TRegisterWriter& stream, const TDeviceData& device);
bool ReadDevice(TRegisterReader& stream, TDeviceData& device);
// Copies what a device block holds from `from` into `to`, reusing `to`'s report memory where
// it is large enough: the snapshot an automatic backup is written from.
void CopyStoredFields(const TDeviceData& from, TDeviceData& to);

enum class TRegisterReadStatus {
    Complete,         // every announced device was read
    OpenFailed,       // the file could not be opened; nothing was read
    VersionMismatch,  // the version word is not RegisterFileVersion; nothing else was read
    ReadError,        // the file ends early or holds an impossible count; see Devices
};

struct TRegisterReadResult {
    TRegisterReadStatus Status = TRegisterReadStatus::Complete;
    quint16 Version = 0;  // the file's version word; 0 when it could not be read
    // Every device read completely, in file order; the one being read at a failure is
    // not among them.
    std::vector<std::unique_ptr<TDeviceData>> Devices;
    QString ErrorText;  // German text for the error dialog; empty when Complete

    bool IsComplete() const { return Status == TRegisterReadStatus::Complete; }
};

// Reads a whole register from the read position of an open random-access device.
TRegisterReadResult ReadRegister(QIODevice& device);
TRegisterReadResult ReadRegisterFile(const QString& path);

// Writes the whole register to an open device; false with the device's error text when
// a write fails.
// `afterDevice`, when given, runs after each device block has gone to the device.
bool WriteRegister(QIODevice& device, const TDatenBank& datenBank, QString* error = nullptr,
                   const std::function<void()>& afterDevice = {});
// Writes to a temporary file next to `path` and renames it over `path` only when every
// byte was written, so a failed save leaves the previous file as it was. Missing folders
// are not created. OwnerOnly makes the file readable by the user only.
bool WriteRegisterFile(const QString& path, const TDatenBank& datenBank, QString* error = nullptr,
                       TFileAccess access = TFileAccess::Normal);

// About the size of the register's file (texts counted by their length), without writing it;
// its cost grows with the number of modules, not of reports.
qint64 EstimatedRegisterFileSize(const TDatenBank& datenBank);

// The error text for a file of another format version.
QString VersionMismatchText(quint16 fileVersion);
