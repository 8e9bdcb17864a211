#pragma once

#include "core/TGetData.h"
#include "core/TModuleFields.h"
#include "core/TReportLog.h"

#include <QString>
#include <QStringList>

#include <vector>

// One registered module: its descriptive data, notification settings, voltage profile
// and its reports, newest first (index 0 is the latest).
class TDeviceData : public TModuleFields {
public:
    TDeviceData();
    // A module of another program's register, as a window attached to that program shows it:
    // it keeps the serial it has there.
    explicit TDeviceData(quint64 serial);
    TDeviceData(const TDeviceData&) = delete;
    TDeviceData& operator=(const TDeviceData&) = delete;

    // The stored fields alone, to copy from or assign to.
    const TModuleFields& Fields() const { return *this; }
    TModuleFields& Fields() { return *this; }

    QString PingState;
    double LastPingTime = 0;
    // When an echo request last could not be sent at all (not stored). LastPingTime stays
    // as it was then, but the monitor waits a full interval before it tries again, so an
    // unpingable address does not raise an error on every pass.
    double LastFailedPingTime = 0;
    qint32 PingStatus = 0;
    qint32 PingTimeMs = 0;
    TReportLog GetData;

    qint32 GetDataCount() const { return static_cast<qint32>(GetData.size()); }

    // The recipient list as one text, every line followed by CR LF.
    QString EmailAdressText() const;

    void InsertReport(const TGetData& report);  // at the front, as the newest
    // The same with the identity another program gave the report (an attached window's copy
    // of its register); it must be larger than every identity here. False when it is not.
    bool InsertReport(const TGetData& report, quint64 id);
    // The identities another program gave the reports, from the oldest on, as runs of
    // consecutive numbers (first, count). False, with nothing changed, when they do not add
    // up to the reports or do not rise.
    bool AdoptReportIds(const std::vector<std::pair<quint64, quint64>>& runsFromOldest);
    void RemoveReport(int position);
    void RemoveAllReports();

    // Identity of the report at `position` for as long as it stays in this module: it does
    // not change when reports arrive in front of it or others are removed, and a report
    // that arrives later gets a larger one. Held in memory only. 0 for a position out of
    // range. Reports put into GetData directly (a file being read) get theirs on first use.
    quint64 ReportId(int position) const;
    // Position of the report with this identity, or -1 once it has left the module.
    int FindReport(quint64 id) const;
    // How many reports arrived after the one with identity `id` (0: all of them); they are
    // the positions in front of it.
    int ReportsNewerThan(quint64 id) const;

    // Sets the voltage profile from HardwareVersion (1 or 2, 3, anything else).
    void ApplyVoltageProfile();

    // Unique for the whole run; a queue entry finds its device again by it, and a
    // device that left the register is never confused with one created later.
    quint64 Serial() const { return m_serial; }

    // The stored texts of the register file, in file order.
    enum class TStoredText {
        DeviceID,
        DeviceIP,
        DeviceName,
        Description,
        Location,
        EmailAdress,
        EmailBetreff,
        EmailText,
        HSVersion,
        WIFIText,
        VDDText,
    };
    // A file may hold text bytes that the text read from them does not give back (not
    // UTF-8, or recipient lines not ended by CR LF). They are kept together with that text,
    // so that saving writes the file's own bytes as long as the text is unchanged.
    void KeepStoredBytes(TStoredText field, const QString& text, const QByteArray& bytes);
    // The bytes to store for `text` in `field`: the kept ones while `text` is still the text
    // they were read as, otherwise its UTF-8.
    QByteArray StoredBytes(TStoredText field, const QString& text) const;
    // Takes over the kept bytes of `other` (a copy of its stored fields, for a snapshot).
    void CopyStoredBytes(const TDeviceData& other) { m_keptBytes = other.m_keptBytes; }

private:
    void SyncReportIds() const;

    struct TKeptBytes {
        TStoredText Field;
        QString Text;
        QByteArray Bytes;
    };

    quint64 m_serial;
    // Identities by distance from the oldest report (GetData's back), so that a report
    // arriving at the front only appends: ascending. Kept as runs of consecutive identities,
    // so that a module's whole history costs one run, plus one for each report removed from
    // its middle.
    struct TIdRun {
        quint64 First;  // identity of the run's oldest report
        size_t Count;
        size_t Before;  // reports older than the run
    };
    // The run holding the report `fromOldest` reports after the oldest one.
    std::vector<TIdRun>::iterator RunAt(size_t fromOldest) const;
    // The last run whose first identity is `id` or below, or end() for none.
    std::vector<TIdRun>::const_iterator RunUpTo(quint64 id) const;
    mutable std::vector<TIdRun> m_idRuns;
    mutable size_t m_idCount = 0;
    mutable quint64 m_nextReportId = 1;
    std::vector<TKeptBytes> m_keptBytes;  // usually empty
};
