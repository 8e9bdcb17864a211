// bench_generate_register FILE [DEVICES] [REPORTS]: a register of DEVICES modules with
// REPORTS reports each (default 100 x 10000, about 272 MB), written by the program's own
// writer.

#include "core/DateTimeValue.h"
#include "core/TDatenBank.h"
#include "persistence/RegisterFile.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <cstdlib>

// Builds the whole register in memory and writes it in one go at the end, so memory use grows with
// devices times reports. Exits with 64 without a file name, 1 if writing fails and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [DEVICES] [REPORTS]\n", argv[0]);
        return 64;
    }
    // atoi turns text that is no number into 0, which gives a register without devices.
    const int devices = argc > 2 ? std::atoi(argv[2]) : 100;
    const int reports = argc > 3 ? std::atoi(argv[3]) : 10000;
    const double start = DateTimeToDays(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));

    TDatenBank datenBank;
    for (int d = 0; d < devices; ++d) {
        auto device = std::make_unique<TDeviceData>();
        device->DeviceID = QStringLiteral("MSG-%1").arg(d, 4, 10, QLatin1Char('0'));
        device->DeviceIP = QStringLiteral("192.168.%1.%2").arg(d / 250).arg(d % 250 + 2);
        device->DeviceName = QStringLiteral("Messenger %1").arg(d);
        device->Description = QStringLiteral("Pumpenschacht Nord");
        device->Location = QStringLiteral("Gebäude %1").arg(d % 7);
        device->EmailAdress = {QStringLiteral("leitstelle@example.org"),
                               QStringLiteral("technik@example.org")};
        device->EmailBetreff = QStringLiteral("Meldung");
        device->HSVersion = QStringLiteral("3.12");
        device->HardwareVersion = 3;
        device->FirmwareVersion = 12;
        device->ApplyVoltageProfile();
        device->EMailAktiv = true;
        device->ReceivedCount = reports;
        // Counts across all blocks the callback is handed, while i starts at 0 in each; r is
        // therefore the report's place from the newest.
        int r = 0;
        device->GetData.FillNewestFirst(
            static_cast<size_t>(reports), [&](TGetData* first, size_t n) {
                for (size_t i = 0; i < n; ++i, ++r) {
                    TGetData& report = first[i];
                    report.ReqIP.Assign(device->DeviceIP);
                    report.URL.Assign(QStringLiteral("/"));
                    report.ReqCommand.Assign(QStringLiteral("GET"));
                    report.Status = r % 3;
                    // Derived from Status, so the number has to be set first.
                    report.StatusText.Assign(StatusTextForStatus(report.Status));
                    report.VDD = 12.0 + (r % 100) / 10.0;
                    report.Message.Assign(QStringLiteral("Eingang %1 ausgelöst").arg(r % 8));
                    // One minute is 1/1440 day. With 10000 reports the newest (r = 0) lies 10000
                    // minutes after start and the oldest (r = 9999) one minute after it, so times
                    // fall as r grows.
                    report.Received = start + (reports - r) / 1440.0;
                    report.WIFIQuality = 40 + r % 60;
                    report.SetAktiv(r % 5 == 0);
                }
                return true;
            });
        // Hands the device over to the register. The callback above uses device by reference, so
        // the reports must be filled in before this move.
        datenBank.Append(std::move(device));
    }
    QString error;
    if (!WriteRegisterFile(QFile::decodeName(argv[1]), datenBank, &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
