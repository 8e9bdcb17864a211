/*
 * Turns changes of the module register into compact binary journal entries and applies such
 * entries to a register again. The TJournalEntries functions write a payload with TPayloadWriter;
 * ApplyJournalEntry() hands an entry to TApplier, which reads it with TPayloadReader and repeats
 * the change. Payloads carry no field names or version, so each writer and its reader must keep
 * the same fields in the same order. Modules and reports are addressed by their position at the
 * moment of the change, so entries have to be applied in the order they were made, to the register
 * state they started from. The device ID or arrival time stored beside a position reveals a
 * mismatch.
 */
#include "service/JournalEntry.h"

#include "core/TDatenBank.h"
#include "core/TDeviceData.h"
#include "core/TGetData.h"

#include <QtEndian>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Payload fields: unsigned numbers as LEB128, signed ones zig-zag encoded on top, doubles as
// their 8 little-endian bytes, texts and byte strings as a length followed by the bytes.
// Most fields of a report are short, so an entry is a small fraction of the record sizes.
class TPayloadWriter {
public:
    // Seven bits go into each byte, lowest first, and the high bit says that more follow. 300
    // becomes AC 02: the low seven bits are 2C, marked with 80, and the remaining 2 ends the
    // number. Zero still takes one byte.
    void Unsigned(quint64 value) {
        while (value >= 0x80) {
            m_bytes.append(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        m_bytes.append(static_cast<char>(value));
    }
    // Zig-zag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. Without it -1
    // would have all 64 bits set and take ten bytes. The right shift spreads the sign bit over the
    // whole word.
    void Signed(qint64 value) {
        Unsigned((static_cast<quint64>(value) << 1) ^ static_cast<quint64>(value >> 63));
    }
    void Byte(quint8 value) { m_bytes.append(static_cast<char>(value)); }
    // The bit pattern is copied, not a rounded text, so a value reads back exactly.
    // TApplier::Report() depends on this when it compares arrival times with !=.
    void Double(double value) {
        quint64 bits;
        std::memcpy(&bits, &value, sizeof(bits));
        char raw[8];
        qToLittleEndian(bits, raw);
        m_bytes.append(raw, 8);
    }
    void Bytes(const QByteArray& bytes) {
        Unsigned(static_cast<quint64>(bytes.size()));
        m_bytes.append(bytes);
    }
    void Text(const QString& text) { Bytes(text.toUtf8()); }

    // Moves the buffer out, so it is the last call on a writer.
    QByteArray Take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Reads the fields in the order they were written. A read that runs past the end, or finds a value
// its type cannot hold, returns false, and callers stop at the first false.
class TPayloadReader {
public:
    explicit TPayloadReader(const QByteArray& bytes) : m_bytes(bytes) {}

    // Reverses the writer's groups: AC 02 gives 2C plus 2 shifted by 7, 44 + 256 = 300. Ten bytes
    // are the most a 64-bit number needs, so a tenth byte that still announces another one fails
    // instead of shifting by 70.
    bool Unsigned(quint64& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size())
                return Fail();
            const quint8 byte = static_cast<quint8>(m_bytes[m_pos++]);
            value |= quint64(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return Fail();
    }
    bool Signed32(qint32& value) {
        quint64 raw = 0;
        if (!Unsigned(raw))
            return false;
        // Undoes the zig-zag: raw 3 gives 1 ^ -1 = -2, raw 4 gives 2 ^ 0 = 2.
        const qint64 decoded = static_cast<qint64>(raw >> 1) ^ -static_cast<qint64>(raw & 1);
        // The writer takes 64-bit numbers, but the fields read here have 32 bits; a larger number
        // is refused rather than cut off.
        if (decoded < std::numeric_limits<qint32>::min() ||
            decoded > std::numeric_limits<qint32>::max())
            return Fail();
        value = static_cast<qint32>(decoded);
        return true;
    }
    // The result is never negative, which is why Module() and Report() compare positions with the
    // upper bound only.
    bool Position(int& value) {
        quint64 raw = 0;
        if (!Unsigned(raw) || raw > quint64(std::numeric_limits<int>::max()))
            return Fail();
        value = static_cast<int>(raw);
        return true;
    }
    bool Byte(quint8& value) {
        if (m_pos >= m_bytes.size())
            return Fail();
        value = static_cast<quint8>(m_bytes[m_pos++]);
        return true;
    }
    bool Double(double& value) {
        if (m_bytes.size() - m_pos < 8)
            return Fail();
        const quint64 bits = qFromLittleEndian<quint64>(m_bytes.constData() + m_pos);
        std::memcpy(&value, &bits, sizeof(value));
        m_pos += 8;
        return true;
    }
    bool Bytes(QByteArray& bytes) {
        quint64 length = 0;
        // The length is compared with the bytes left while still unsigned. A damaged length could
        // otherwise turn negative in the cast below or move m_pos past the end.
        if (!Unsigned(length) || length > quint64(m_bytes.size() - m_pos))
            return Fail();
        bytes = m_bytes.mid(m_pos, static_cast<qsizetype>(length));
        m_pos += static_cast<qsizetype>(length);
        return true;
    }
    bool Text(QString& text) {
        QByteArray bytes;
        if (!Bytes(bytes))
            return false;
        text = QString::fromUtf8(bytes);
        return true;
    }
    // Also true after a failed read, because Fail() moves to the end. It says something only once
    // the reads before it have succeeded, so callers test it last.
    bool AtEnd() const { return m_pos == m_bytes.size(); }

private:
    // Moving to the end makes later reads fail too, so reading cannot resume in the middle of a
    // field.
    bool Fail() {
        m_pos = m_bytes.size();
        return false;
    }

    // A reference, not a copy: the byte array has to outlive the reader. In Apply() it is the
    // payload of the entry being applied.
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

// ---- reports --------------------------------------------------------------------------
// Every byte of a report in memory is given by these fields: filler, reserved bytes and the
// bytes behind each text are zero in every report the program makes or reads.

void WriteReport(TPayloadWriter& out, const TGetData& report) {
    out.Bytes(report.ReqIP.Bytes());
    out.Bytes(report.URL.Bytes());
    out.Bytes(report.ReqCommand.Bytes());
    out.Bytes(report.StatusText.Bytes());
    out.Double(report.VDD);
    out.Bytes(report.Message.Bytes());
    out.Double(report.Received);
    out.Signed(report.Status);
    out.Signed(report.WIFIQuality);
    out.Signed(report.Aktiv);
    out.Signed(report.Hidden);
}

// A text longer than the target's capacity N makes the entry unreadable; it is not shortened,
// since the report would then differ from the one journaled.
template <int N>
bool ReadShortString(TPayloadReader& in, TShortString<N>& target) {
    QByteArray bytes;
    if (!in.Bytes(bytes) || bytes.size() > N)
        return false;
    target.AssignBytes(bytes);
    return true;
}

// The order has to match WriteReport() field by field. && evaluates from left to right, so the
// chain reads in this order and stops at the first failure; `report` may then be partly filled and
// must not be used.
bool ReadReport(TPayloadReader& in, TGetData& report) {
    return ReadShortString(in, report.ReqIP) && ReadShortString(in, report.URL) &&
           ReadShortString(in, report.ReqCommand) && ReadShortString(in, report.StatusText) &&
           in.Double(report.VDD) && ReadShortString(in, report.Message) &&
           in.Double(report.Received) && in.Signed32(report.Status) &&
           in.Signed32(report.WIFIQuality) && in.Signed32(report.Aktiv) &&
           in.Signed32(report.Hidden);
}

// ---- the stored fields of a module, without its reports -------------------------------

enum : quint8 { PingFlag = 1, MailFlag = 2, FixTextFlag = 4, PushFlag = 8 };

// Both the edit and the creation of a module use this layout, so a change here alters both kinds
// of entry, and ReadFields() has to change with it.
void WriteFields(TPayloadWriter& out, const TModuleFields& device) {
    out.Text(device.DeviceID);
    out.Text(device.DeviceIP);
    out.Text(device.DeviceName);
    out.Text(device.Description);
    out.Text(device.Location);
    // The number of lines goes first, because nothing marks the end of the list.
    out.Unsigned(static_cast<quint64>(device.EmailAdress.size()));
    for (const QString& line : device.EmailAdress)
        out.Text(line);
    out.Text(device.EmailBetreff);
    out.Text(device.EmailText);
    out.Text(device.HSVersion);
    out.Text(device.WIFIText);
    out.Text(device.VDDText);
    // Four switches share one byte: online check and push on, the others off, gives 1 | 8 = 9. The
    // bit values are part of the stored format.
    out.Byte((device.PingDeviceIP ? PingFlag : 0) | (device.EMailAktiv ? MailFlag : 0) |
             (device.FixEmailText ? FixTextFlag : 0) | (device.PushAktiv ? PushFlag : 0));
    out.Signed(device.ReceivedCount);
    out.Signed(device.HardwareVersion);
    out.Signed(device.FirmwareVersion);
    out.Signed(device.RecipientType);
    out.Double(device.VDDRangeLow);
    out.Double(device.VDDRangeHigh);
    out.Double(device.VDDMin);
    out.Double(device.VDDWarn);
    out.Double(device.VDDMax);
}

// Lines are appended to EmailAdress, so `header` has to arrive with an empty list; both callers
// pass a new object. After false it may be partly filled, and they drop it.
bool ReadFields(TPayloadReader& in, TModuleFields& header) {
    quint64 lines = 0;
    if (!in.Text(header.DeviceID) || !in.Text(header.DeviceIP) || !in.Text(header.DeviceName) ||
        !in.Text(header.Description) || !in.Text(header.Location) || !in.Unsigned(lines))
        return false;
    for (quint64 i = 0; i < lines; ++i) {
        QString line;
        if (!in.Text(line))
            return false;  // a count larger than the payload ends here, before any allocation
        header.EmailAdress << line;
    }
    quint8 flags = 0;
    if (!in.Text(header.EmailBetreff) || !in.Text(header.EmailText) || !in.Text(header.HSVersion) ||
        !in.Text(header.WIFIText) || !in.Text(header.VDDText) || !in.Byte(flags) ||
        !in.Signed32(header.ReceivedCount) || !in.Signed32(header.HardwareVersion) ||
        !in.Signed32(header.FirmwareVersion) || !in.Signed32(header.RecipientType) ||
        !in.Double(header.VDDRangeLow) || !in.Double(header.VDDRangeHigh) ||
        !in.Double(header.VDDMin) || !in.Double(header.VDDWarn) || !in.Double(header.VDDMax))
        return false;
    header.PingDeviceIP = flags & PingFlag;
    header.EMailAktiv = flags & MailFlag;
    header.FixEmailText = flags & FixTextFlag;
    header.PushAktiv = flags & PushFlag;
    return true;
}

// ---- what a report changes in its module -----------------------------------------------

enum : quint8 { CreatedFlag = 1, CreatedPingFlag = 2, OwnProfileFlag = 4 };

// Whether the module's voltage profile is the one its hardware version gives; then the
// entry leaves the five values out.
bool HasStandardProfile(const TDeviceData& device) {
    // One scratch module per thread is reused, so that not every arriving report has to construct
    // one. The comparison is exact: a profile that differs in the last bit counts as the module's
    // own and is written out.
    thread_local TDeviceData scratch;
    scratch.HardwareVersion = device.HardwareVersion;
    scratch.ApplyVoltageProfile();
    return scratch.VDDRangeLow == device.VDDRangeLow &&
           scratch.VDDRangeHigh == device.VDDRangeHigh && scratch.VDDMin == device.VDDMin &&
           scratch.VDDWarn == device.VDDWarn && scratch.VDDMax == device.VDDMax;
}

// The decoded payload of a stored report. It is filled completely before the register is touched,
// so a damaged entry changes nothing.
struct TReportStored {
    int Position = 0;
    quint8 Flags = 0;
    QString DeviceID;
    qint32 ReceivedCount = 0, HardwareVersion = -1, FirmwareVersion = -1;
    // In payload order: range low, range high, minimum, warning, maximum.
    double Profile[5] = {};
    QString HSVersion, WIFIText, DeviceIP, VDDText, DeviceName;
    TGetData Report;
};

bool ReadReportStored(TPayloadReader& in, TReportStored& stored) {
    if (!in.Position(stored.Position) || !in.Byte(stored.Flags) || !in.Text(stored.DeviceID) ||
        !in.Signed32(stored.ReceivedCount) || !in.Signed32(stored.HardwareVersion) ||
        !in.Signed32(stored.FirmwareVersion))
        return false;
    // The flags decide the layout, so they have to be read before this point. Reading the doubles
    // without the flag would take the bytes of the following texts.
    if (stored.Flags & OwnProfileFlag) {
        for (double& value : stored.Profile)
            if (!in.Double(value))
                return false;
    }
    return in.Text(stored.HSVersion) && in.Text(stored.WIFIText) && in.Text(stored.DeviceIP) &&
           in.Text(stored.VDDText) && in.Text(stored.DeviceName) && ReadReport(in, stored.Report);
}

// ---- applying ----------------------------------------------------------------------------

class TApplier {
public:
    TApplier(TDatenBank& datenBank, TReplayCounts* counts, QString* error)
        : m_datenBank(datenBank), m_counts(counts), m_error(error) {}

    bool Apply(const TJournalEntry& entry) {
        TPayloadReader in(entry.Payload);
        bool done = false;
        switch (entry.Kind) {
            case TJournalKind::ReportStored:
                done = ReportStored(in);
                break;
            case TJournalKind::ReportState:
                done = ReportState(in);
                break;
            case TJournalKind::ReportDeleted:
                done = ReportDeleted(in);
                break;
            case TJournalKind::ReportsCleared:
                done = ReportsCleared(in);
                break;
            case TJournalKind::ModuleEdited:
                done = ModuleEdited(in);
                break;
            case TJournalKind::ModuleCreated:
                done = ModuleCreated(in);
                break;
            case TJournalKind::ModuleDeleted:
                done = ModuleDeleted(in);
                break;
            // A kind this code does not know is an error, not skipped: the positions in later
            // entries may depend on what it changed.
            default:
                return Fail(QStringLiteral("unbekannte Art von Eintrag %1")
                                .arg(static_cast<int>(entry.Kind)));
        }
        // Entries counts applied entries only; the handlers count the kind of change themselves.
        if (done && m_counts)
            ++m_counts->Entries;
        return done;
    }

private:
    bool Fail(const QString& reason) {
        if (m_error)
            *m_error = reason;
        return false;
    }
    bool Unreadable() { return Fail(QStringLiteral("der Eintrag ist unvollständig")); }

    // The module at `position`, when it is there and carries `deviceID`.
    TDeviceData* Module(int position, const QString& deviceID) {
        if (position >= m_datenBank.Count()) {
            Fail(QStringLiteral("kein Modul an Position %1").arg(position));
            return nullptr;
        }
        TDeviceData& device = m_datenBank[position];
        // A position alone could hit the wrong module if the register is not in the state the
        // entry was made from. The ID has to match before anything is changed.
        if (device.DeviceID != deviceID) {
            Fail(QStringLiteral("an Position %1 steht Modul \"%2\" statt \"%3\"")
                     .arg(position)
                     .arg(device.DeviceID, deviceID));
            return nullptr;
        }
        return &device;
    }

    // The report at `reportPosition` of the module at `devicePosition`, when it arrived at
    // `received`.
    const TGetData* Report(int devicePosition, int reportPosition, double received) {
        if (devicePosition >= m_datenBank.Count()) {
            Fail(QStringLiteral("kein Modul an Position %1").arg(devicePosition));
            return nullptr;
        }
        TDeviceData& device = m_datenBank[devicePosition];
        if (reportPosition >= device.GetDataCount()) {
            Fail(QStringLiteral("Modul \"%1\" hat keine Meldung an Position %2")
                     .arg(device.DeviceID)
                     .arg(reportPosition));
            return nullptr;
        }
        const TGetData& report = device.GetData[static_cast<size_t>(reportPosition)];
        // Exact comparison of doubles is intended: the entry holds the same bits the report had
        // when the change was journaled.
        if (report.Received != received) {
            Fail(QStringLiteral("die Meldung an Position %1 von Modul \"%2\" ist eine andere")
                     .arg(reportPosition)
                     .arg(device.DeviceID));
            return nullptr;
        }
        return &report;
    }

    bool ReportStored(TPayloadReader& in) {
        TReportStored stored;
        if (!ReadReportStored(in, stored) || !in.AtEnd())
            return Unreadable();
        TDeviceData* device = nullptr;
        if (stored.Flags & CreatedFlag) {
            // A new module goes to the end, so its position has to equal the current count: with 3
            // modules only position 3 fits. Another number means that the register is not in the
            // state the entry was made from.
            if (stored.Position != m_datenBank.Count())
                return Fail(QStringLiteral("neues Modul \"%1\" an Position %2, das Register hat "
                                           "%3 Module")
                                .arg(stored.DeviceID)
                                .arg(stored.Position)
                                .arg(m_datenBank.Count()));
            auto created = std::make_unique<TDeviceData>();
            created->DeviceID = stored.DeviceID;
            // Set for a new module only; reports of an existing module leave its online check
            // setting alone.
            created->PingDeviceIP = stored.Flags & CreatedPingFlag;
            device = &m_datenBank.Append(std::move(created));
            if (m_counts)
                ++m_counts->ModulesCreated;
        } else {
            device = Module(stored.Position, stored.DeviceID);
            if (!device)
                return false;
        }
        device->ReceivedCount = stored.ReceivedCount;
        device->HardwareVersion = stored.HardwareVersion;
        device->FirmwareVersion = stored.FirmwareVersion;
        if (stored.Flags & OwnProfileFlag) {
            device->VDDRangeLow = stored.Profile[0];
            device->VDDRangeHigh = stored.Profile[1];
            device->VDDMin = stored.Profile[2];
            device->VDDWarn = stored.Profile[3];
            device->VDDMax = stored.Profile[4];
        } else {
            // Needs the HardwareVersion assigned above, from which the profile follows. The entry
            // does not hold the values, so a change to the standard profiles also changes what
            // older entries of this sort produce.
            device->ApplyVoltageProfile();
        }
        device->HSVersion = stored.HSVersion;
        device->WIFIText = stored.WIFIText;
        device->DeviceIP = stored.DeviceIP;
        device->VDDText = stored.VDDText;
        device->DeviceName = stored.DeviceName;
        // The entry holds the module's values as they were after the report, so they are assigned
        // above and not worked out again from the report.
        device->InsertReport(stored.Report);
        if (m_counts)
            ++m_counts->ReportsStored;
        return true;
    }

    bool ReportState(TPayloadReader& in) {
        int devicePosition = 0, reportPosition = 0;
        double received = 0;
        qint32 aktiv = 0, hidden = 0;
        if (!in.Position(devicePosition) || !in.Position(reportPosition) || !in.Double(received) ||
            !in.Signed32(aktiv) || !in.Signed32(hidden) || !in.AtEnd())
            return Unreadable();
        const TGetData* found = Report(devicePosition, reportPosition, received);
        if (!found)
            return false;
        // The report is changed as a copy and handed back through Replace(); `found` gives only
        // const access to the stored one. The other fields stay as they were.
        TGetData report = *found;
        report.Aktiv = aktiv;
        report.Hidden = hidden;
        m_datenBank[devicePosition].GetData.Replace(static_cast<size_t>(reportPosition), report);
        if (m_counts)
            ++m_counts->StatesChanged;
        return true;
    }

    bool ReportDeleted(TPayloadReader& in) {
        int devicePosition = 0, reportPosition = 0;
        double received = 0;
        if (!in.Position(devicePosition) || !in.Position(reportPosition) || !in.Double(received) ||
            !in.AtEnd())
            return Unreadable();
        if (!Report(devicePosition, reportPosition, received))
            return false;
        m_datenBank[devicePosition].RemoveReport(reportPosition);
        if (m_counts)
            ++m_counts->ReportsDeleted;
        return true;
    }

    bool ReportsCleared(TPayloadReader& in) {
        int position = 0;
        QString deviceID;
        if (!in.Position(position) || !in.Text(deviceID) || !in.AtEnd())
            return Unreadable();
        TDeviceData* device = Module(position, deviceID);
        if (!device)
            return false;
        // Counted before the removal, while the module still has its reports.
        if (m_counts)
            m_counts->ReportsDeleted += device->GetDataCount();
        device->RemoveAllReports();
        return true;
    }

    bool ModuleEdited(TPayloadReader& in) {
        int position = 0;
        QString previousID;
        TModuleFields header;
        if (!in.Position(position) || !in.Text(previousID) || !ReadFields(in, header) ||
            !in.AtEnd())
            return Unreadable();
        // The module is looked up by the ID it had before the edit, because the edit may change
        // the ID itself.
        TDeviceData* device = Module(position, previousID);
        if (!device)
            return false;
        // Replaces the stored fields as a whole; the module's reports are not part of the entry
        // and stay.
        device->Fields() = header;
        if (m_counts)
            ++m_counts->ModulesEdited;
        return true;
    }

    bool ModuleCreated(TPayloadReader& in) {
        TModuleFields header;
        quint64 count = 0;
        if (!ReadFields(in, header) || !in.Unsigned(count))
            return Unreadable();
        // Grows with the reports actually read. Reserving `count` up front would let a damaged
        // number ask for a huge allocation.
        std::vector<TGetData> reports;
        for (quint64 i = 0; i < count; ++i) {
            TGetData report;
            if (!ReadReport(in, report))
                return Unreadable();
            reports.push_back(report);
        }
        if (!in.AtEnd())
            return Unreadable();
        auto created = std::make_unique<TDeviceData>();
        created->Fields() = header;
        // The entry lists the reports from index 0 on, and InsertReport() puts each new one in
        // front. Inserting from the back restores the order: for A, B, C it inserts C, B, A.
        for (auto report = reports.rbegin(); report != reports.rend(); ++report)
            created->InsertReport(*report);
        m_datenBank.Append(std::move(created));
        if (m_counts)
            ++m_counts->ModulesCreated;
        return true;
    }

    bool ModuleDeleted(TPayloadReader& in) {
        int position = 0;
        QString deviceID;
        if (!in.Position(position) || !in.Text(deviceID) || !in.AtEnd())
            return Unreadable();
        if (!Module(position, deviceID))
            return false;
        m_datenBank.Remove(position);
        if (m_counts)
            ++m_counts->ModulesDeleted;
        return true;
    }

    TDatenBank& m_datenBank;
    TReplayCounts* m_counts;
    QString* m_error;
};

}  // namespace

// To be called after the report is in the register: it reads the module's updated values and takes
// the report from index 0, so the module must have at least one. `created` tells whether this
// report also made the module.
TJournalEntry TJournalEntries::ReportStored(const TDatenBank& datenBank, int devicePosition,
                                            bool created) {
    const TDeviceData& device = datenBank[devicePosition];
    TPayloadWriter out;
    const bool ownProfile = !HasStandardProfile(device);
    out.Unsigned(static_cast<quint64>(devicePosition));
    // A new module with its online check on and the standard profile gives 1 | 2 = 3; a known
    // module with its own profile gives 4.
    out.Byte((created ? CreatedFlag : 0) | (created && device.PingDeviceIP ? CreatedPingFlag : 0) |
             (ownProfile ? OwnProfileFlag : 0));
    out.Text(device.DeviceID);
    out.Signed(device.ReceivedCount);
    out.Signed(device.HardwareVersion);
    out.Signed(device.FirmwareVersion);
    if (ownProfile) {
        out.Double(device.VDDRangeLow);
        out.Double(device.VDDRangeHigh);
        out.Double(device.VDDMin);
        out.Double(device.VDDWarn);
        out.Double(device.VDDMax);
    }
    out.Text(device.HSVersion);
    out.Text(device.WIFIText);
    out.Text(device.DeviceIP);
    out.Text(device.VDDText);
    out.Text(device.DeviceName);
    WriteReport(out, device.GetData[0]);
    return {TJournalKind::ReportStored, out.Take()};
}

// `report` carries the new Aktiv and Hidden; Received is there only to recognise the report when
// the entry is applied. Both states are written even if one changed, so applying sets them
// outright.
TJournalEntry TJournalEntries::ReportState(int devicePosition, int reportPosition,
                                           const TGetData& report) {
    TPayloadWriter out;
    out.Unsigned(static_cast<quint64>(devicePosition));
    out.Unsigned(static_cast<quint64>(reportPosition));
    out.Double(report.Received);
    out.Signed(report.Aktiv);
    out.Signed(report.Hidden);
    return {TJournalKind::ReportState, out.Take()};
}

// `reportPosition` is the place the report had before it was removed, since applying looks it up
// there and then removes it.
TJournalEntry TJournalEntries::ReportDeleted(int devicePosition, int reportPosition,
                                             const TGetData& report) {
    TPayloadWriter out;
    out.Unsigned(static_cast<quint64>(devicePosition));
    out.Unsigned(static_cast<quint64>(reportPosition));
    out.Double(report.Received);
    return {TJournalKind::ReportDeleted, out.Take()};
}

TJournalEntry TJournalEntries::ReportsCleared(int devicePosition, const TDeviceData& device) {
    TPayloadWriter out;
    out.Unsigned(static_cast<quint64>(devicePosition));
    out.Text(device.DeviceID);
    return {TJournalKind::ReportsCleared, out.Take()};
}

// `fields` are the values after the edit, `previousDeviceID` the ID before it. If the ID was not
// edited, both hold the same one.
TJournalEntry TJournalEntries::ModuleEdited(int devicePosition, const QString& previousDeviceID,
                                            const TModuleFields& fields) {
    TPayloadWriter out;
    out.Unsigned(static_cast<quint64>(devicePosition));
    out.Text(previousDeviceID);
    WriteFields(out, fields);
    return {TJournalKind::ModuleEdited, out.Take()};
}

// Holds the module with its reports but no position: applying appends it at the end of the
// register.
TJournalEntry TJournalEntries::ModuleCreated(const TDeviceData& device) {
    TPayloadWriter out;
    WriteFields(out, device);
    out.Unsigned(static_cast<quint64>(device.GetDataCount()));
    for (int i = 0; i < device.GetDataCount(); ++i)
        WriteReport(out, device.GetData[static_cast<size_t>(i)]);
    return {TJournalKind::ModuleCreated, out.Take()};
}

// The position is the one before the removal. Entries made afterwards have to use the positions of
// the register without this module.
TJournalEntry TJournalEntries::ModuleDeleted(int devicePosition, const TDeviceData& device) {
    TPayloadWriter out;
    out.Unsigned(static_cast<quint64>(devicePosition));
    out.Text(device.DeviceID);
    return {TJournalKind::ModuleDeleted, out.Take()};
}

// `counts` and `error` may be null. On false `error` holds the reason; on success it is not
// touched, so an older text in it stays.
bool ApplyJournalEntry(TDatenBank& datenBank, const TJournalEntry& entry, TReplayCounts* counts,
                       QString* error) {
    return TApplier(datenBank, counts, error).Apply(entry);
}
