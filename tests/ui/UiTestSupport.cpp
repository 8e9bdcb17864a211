#include "tests/ui/UiTestSupport.h"

#include "core/DateTimeValue.h"

#include <QDateTime>

TGetData MakeReport(const TReportSpec& spec) {
    TGetData report;
    report.Message.Assign(spec.Message);
    report.Status = spec.Status;
    report.StatusText.Assign(StatusTextForStatus(spec.Status));
    report.SetAktiv(spec.Open);
    report.SetHidden(spec.Hidden);
    report.VDD = spec.VDD;
    report.WIFIQuality = spec.Wifi;
    report.ReqIP.Assign(QStringLiteral("192.168.1.20"));
    report.URL.Assign(QStringLiteral("/"));
    report.ReqCommand.Assign(QStringLiteral("GET"));
    report.Received = DateTimeToDays(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)));
    return report;
}

std::unique_ptr<TDeviceData> MakeDevice(const QString& name,
                                        std::initializer_list<TReportSpec> reportsNewestFirst,
                                        int hardwareVersion) {
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = QStringLiteral("id-") + name;
    device->DeviceName = name;
    device->HardwareVersion = hardwareVersion;
    device->ApplyVoltageProfile();
    for (const TReportSpec& spec : reportsNewestFirst)
        device->GetData.push_back(MakeReport(spec));
    return device;
}
