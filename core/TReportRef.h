#pragma once

#include <QString>

// A report's identity while the program runs: the serial of its module (TDeviceData::Serial)
// and its identity in that module (TDeviceData::ReportId). It stays the same when reports
// arrive in front of it or others are removed, and is never given to another report. Viewers
// outside the process name a report by its text form, "<module>-<report>".
struct TReportRef {
    quint64 Module = 0;
    quint64 Report = 0;

    bool IsValid() const { return Module != 0 && Report != 0; }
    QString ToString() const { return QString::number(Module) + u'-' + QString::number(Report); }
    // The identity a text names; an invalid one for any other text.
    static TReportRef FromString(const QString& text) {
        const qsizetype dash = text.indexOf(u'-');
        if (dash <= 0)
            return {};
        bool moduleOk = false, reportOk = false;
        const quint64 module = text.left(dash).toULongLong(&moduleOk);
        const quint64 report = text.mid(dash + 1).toULongLong(&reportOk);
        // Only the canonical form: no sign, blanks or leading zeros that name the same numbers.
        const TReportRef ref{module, report};
        if (!moduleOk || !reportOk || !ref.IsValid() || ref.ToString() != text)
            return {};
        return ref;
    }

    bool operator==(const TReportRef&) const = default;
};
