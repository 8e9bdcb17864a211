/*
 * Builds the hint texts for a device node or a report row from the record passed in, or a general
 * hint when the pointer is null. The records are only read. ToolTipText is a separate last step,
 * so the two hint functions themselves return text with CR LF.
 */
#include "ui/common/Hints.h"

#include "core/TDeviceData.h"
#include "core/TGetData.h"

QString TreeNodeHint(const TDeviceData* device) {
    if (!device)
        return QStringLiteral("Zum bearbeiten doppelklick auf einen Eintrag");
    const QString crlf = QStringLiteral("\r\n");
    QString hint = QStringLiteral("Letzte Geräte Information:\r\n") + QString(28, u'-') + crlf;
    if (!device->Description.isEmpty())
        hint += QStringLiteral("Gerätebeschreibung: ") + device->Description + crlf;
    if (!device->Location.isEmpty())
        hint += QStringLiteral("Gerätestandort: ") + device->Location + crlf;
    hint += QStringLiteral("Geräte ID: ") + device->DeviceID + crlf;
    hint += QStringLiteral("Geräte IP: ") + device->DeviceIP + crlf;
    // Any status other than 0 ends the hint here with the ping state, so response time, supply
    // voltage and WIFI quality appear only at status 0.
    if (device->PingStatus != 0)
        return hint + QStringLiteral("Ping Status: ") + device->PingState;
    hint += QStringLiteral("Ping Response %1 ms").arg(device->PingTimeMs) + crlf;
    if (device->GetDataCount() > 0)
        hint += QStringLiteral("Versorgungsspannung: ") + device->VDDText + crlf +
                QStringLiteral("WIFI Qualität: ") + device->WIFIText;
    return hint;
}

QString ReportRowHint(const TGetData* report) {
    if (!report)
        return QStringLiteral("Doppelklick um den aktuellen Status des Eintrags zu ändern");
    // One arg() call with all three texts fills the places in a single pass, so a status text that
    // itself contains "%2" is left as it is.
    return QStringLiteral("Status: %1\r\nAktiv: %2\r\nSichtbar: %3")
        .arg(report->StatusText.Text(),
             report->IsAktiv() ? QStringLiteral("Aktiv") : QStringLiteral("Inaktiv"),
             report->IsHidden() ? QStringLiteral("aufgeblendet") : QStringLiteral("eingeblendet"));
}

QString ToolTipText(const QString& hint) {
    QString text = hint;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}
