/*
 * Supplies the window tests with records of fixed, repeatable content and with captions reduced to
 * what a user reads. MakeDevice runs each field set through MakeReport and stores the results in
 * the order given, so the first one ends up at index 0.
 */
#include "tests/ui/UiTestSupport.h"

#include "core/DateTimeValue.h"

#include <QDateTime>

QString Caption(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A marker at the very end has nothing to mark and stays: "A&" gives "A&".
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;  // "&&" stands for one "&"
        plain += text[i];
    }
    return plain;
}

QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        // A doubled marker is skipped as a pair, so its second half is not taken for a new marker:
        // "A&&B&c" gives 'c'.
        if (text[i + 1] != u'&')
            return text[i + 1].toLower();
        ++i;
    }
    return {};
}

TGetData MakeReport(const TReportFields& fields) {
    TGetData report;
    report.Message.Assign(fields.Message);
    report.Status = fields.Status;
    report.StatusText.Assign(StatusTextForStatus(fields.Status));
    report.SetAktiv(fields.Open);
    report.SetHidden(fields.Hidden);
    report.VDD = fields.VDD;
    report.WIFIQuality = fields.Wifi;
    report.ReqIP.Assign(QStringLiteral("192.168.1.20"));
    report.URL.Assign(QStringLiteral("/"));
    report.ReqCommand.Assign(QStringLiteral("GET"));
    report.Received = DateTimeToDays(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)));
    return report;
}

std::unique_ptr<TDeviceData> MakeDevice(const QString& name,
                                        std::initializer_list<TReportFields> reportsNewestFirst,
                                        int hardwareVersion) {
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = QStringLiteral("id-") + name;
    device->DeviceName = name;
    device->HardwareVersion = hardwareVersion;
    device->ApplyVoltageProfile();
    for (const TReportFields& fields : reportsNewestFirst)
        device->GetData.PushOldest(MakeReport(fields));
    return device;
}
