// Writes the register the browser tests start the program with, and its silence watch:
//   larkwire-phone-fixture DATA_DIR [REPORTS]
// "Garage" is overdue (watched for an hour, its report is two days old), "Pumpe" runs low on
// voltage, "Keller" is fine; "Lager" carries REPORTS open reports (default 0), one a minute
// back from now, for the page's first load.

#include "core/DateTimeValue.h"
#include "core/TDatenBank.h"
#include "core/TDeviceData.h"
#include "persistence/RegisterFile.h"
#include "settings/SilenceWatchFile.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

namespace {

// The register takes over the device, and the reference returned points to the one it now holds.
// main fills each module with its reports through that reference before it appends the next.
TDeviceData& AddModule(TDatenBank& datenBank, const QString& id, const QString& name,
                       const QString& location, const QString& hsVersion) {
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = id;
    device->DeviceName = name;
    device->Location = location;
    device->DeviceIP = QStringLiteral("127.0.0.1");
    device->HSVersion = hsVersion;
    // The part before the first dot: "1.4" gives "1" and so 1; text that is not a number gives 0.
    device->HardwareVersion = hsVersion.section(u'.', 0, 0).toInt();
    device->ApplyVoltageProfile();
    return datenBank.Append(std::move(device));
}

void AddReport(TDeviceData& device, const QString& message, double vdd, const QDateTime& received,
               bool open) {
    TGetData report;
    report.Message.Assign(message);
    report.ReqIP.Assign(QStringLiteral("127.0.0.1"));
    report.URL.Assign(QStringLiteral("/"));
    report.ReqCommand.Assign(QStringLiteral("GET"));
    report.StatusText.Assign(QStringLiteral(" Message"));
    report.Status = 2;
    report.VDD = vdd;
    report.WIFIQuality = 70;
    // Received counts days in a double, so an hour makes about 0.0417.
    report.Received = DateTimeToDays(received);
    report.SetAktiv(open);
    device.InsertReport(report);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: larkwire-phone-fixture DATA_DIR [REPORTS]\n");
        // 64 tells a wrong call apart from the 1 of a failed write.
        return 64;
    }
    // The file names are appended directly to this, so it has to end in a slash.
    const QString dataDir = arguments[1] + u'/';
    // toInt gives 0 for text that is not a number, so such an argument, like a negative one, leads
    // to no "Lager" module at all.
    const int reports = arguments.size() > 2 ? arguments[2].toInt() : 0;
    // Read once, so that the ages of the reports are all measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();

    TDatenBank datenBank;
    TDeviceData& garage = AddModule(datenBank, QStringLiteral("4713"), QStringLiteral("Garage"),
                                    QStringLiteral("Hof, Tor 2"), QStringLiteral("1.4"));
    AddReport(garage, QStringLiteral("Tor geschlossen"), 3.22, now.addDays(-2), false);
    TDeviceData& pumpe = AddModule(datenBank, QStringLiteral("4714"), QStringLiteral("Pumpe"),
                                   QStringLiteral("Heizungsraum"), QStringLiteral("1.4"));
    AddReport(pumpe, QStringLiteral("Pumpe läuft"), 3.05, now.addSecs(-3600), false);
    TDeviceData& keller = AddModule(datenBank, QStringLiteral("4711"), QStringLiteral("Keller"),
                                    QStringLiteral("Haus 2, Untergeschoss"), QStringLiteral("1.4"));
    AddReport(keller, QStringLiteral("Wasser gemeldet"), 3.24, now.addSecs(-7200), false);
    if (reports > 0) {
        TDeviceData& lager = AddModule(datenBank, QStringLiteral("4720"), QStringLiteral("Lager"),
                                       QStringLiteral("Halle 3"), QStringLiteral("1.4"));
        // Counts down so that the oldest report goes in first: 3 reports lie 180, 120 and 60
        // seconds back, and "Meldung Nummer 1" is the newest and inserted last.
        for (int n = reports; n >= 1; --n)
            AddReport(lager, QStringLiteral("Meldung Nummer %1").arg(n), 3.2, now.addSecs(-60 * n),
                      true);
    }

    QString error;
    // If the register cannot be written, the silence watch is not tried and error keeps the reason
    // of the first failure. The 1 beside "4713" is the watch in hours, which a report two days old
    // exceeds.
    if (!WriteRegisterFile(dataDir + QStringLiteral("Larkwire.lkf"), datenBank, &error) ||
        !WriteSilenceWatch(dataDir + SilenceWatchFileName(), {{QStringLiteral("4713"), 1}}, {},
                           false, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    return 0;
}
