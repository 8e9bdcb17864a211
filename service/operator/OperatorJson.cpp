/*
 * Turns modules and reports into the JSON objects the operator API hands out, reading a
 * TDeviceData without changing it. ModuleDetailJson starts from ModuleJson and adds the editor's
 * fields; both are told by the caller whether the module is overdue. The front of GetData is taken
 * as the newest report. The key names are a contract: ModuleStateOf and ReportDataOf in
 * RemoteRegister.cpp read them back by the same spelling.
 */
#include "service/operator/OperatorJson.h"

#include "core/DateTimeValue.h"
#include "core/ModuleSummary.h"
#include "core/TDeviceData.h"
#include "core/Voltage.h"

#include <QCryptographicHash>
#include <QJsonArray>

QString ReportIdentity(quint64 serial, quint64 reportId) {
    return QStringLiteral("%1-%2").arg(serial).arg(reportId);
}

// Splits at the first dash, so "12-7" gives 12 and 7, while "-7" and "1-2-3" are refused. Zero is
// no identity on either side, and the plus test is there because toULongLong would accept "+12".
// The two results may already be written when false is returned, so use them after true alone.
bool ParseReportIdentity(const QString& text, quint64& serial, quint64& reportId) {
    const qsizetype dash = text.indexOf(u'-');
    if (dash <= 0)
        return false;
    bool serialOk = false;
    bool idOk = false;
    serial = text.left(dash).toULongLong(&serialOk);
    reportId = text.mid(dash + 1).toULongLong(&idOk);
    return serialOk && idOk && serial > 0 && reportId > 0 && !text.contains(u'+');
}

QString IsoTime(double days) {
    // A local QDateTime is written by toString without an offset. Converting it to the offset it
    // already has keeps the clock time and makes the text end in something like "+02:00". An
    // invalid time gives an empty string.
    const QDateTime time = DaysToDateTime(days);
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)
                          : QString();
}

namespace {

QString OnlineText(TOnlineState state) {
    switch (state) {
        case TOnlineState::NotWatched:
            return QStringLiteral("unwatched");
        case TOnlineState::Unknown:
            return QStringLiteral("unknown");
        case TOnlineState::Online:
            return QStringLiteral("online");
        case TOnlineState::Offline:
            return QStringLiteral("offline");
    }
    // Reached by a value outside the enumerators alone. The switch has no default label, so the
    // compiler can warn when a new state is not handled.
    return {};
}

// The one word a list shows first: what needs attention most.
QString StateText(const TDeviceData& device, bool overdue) {
    // The order of the tests is the ranking: a module both overdue and offline reads "overdue",
    // and the voltage is looked at when neither holds.
    if (overdue)
        return QStringLiteral("overdue");
    if (OnlineStateOf(device) == TOnlineState::Offline)
        return QStringLiteral("offline");
    if (!device.GetData.empty()) {
        // The newest report alone decides; an older one with low voltage no longer shows. The
        // emptiness test must come first, as front() needs an element.
        switch (VoltageState(device.GetData.front(), device)) {
            case 2:
                return QStringLiteral("low-voltage");
            case 3:
                return QStringLiteral("voltage-out-of-range");
            default:
                break;
        }
    }
    return QStringLiteral("ok");
}

}  // namespace

// The position is an index into GetData and must be in range; a negative one would turn into a
// huge size_t.
QJsonObject ReportJson(const TDeviceData& device, int position, const QString& delivery) {
    const TGetData& report = device.GetData[size_t(position)];
    // The serial goes out as a double because QJsonValue takes no unsigned 64-bit number; whole
    // numbers are exact up to 9007199254740992 (2 to the power of 53). The id carries the serial
    // as text, without that limit.
    return QJsonObject{
        {QStringLiteral("id"), ReportIdentity(device.Serial(), device.ReportId(position))},
        {QStringLiteral("module"), double(device.Serial())},
        {QStringLiteral("moduleName"), device.DeviceName},
        {QStringLiteral("location"), device.Location},
        {QStringLiteral("received"), IsoTime(report.Received)},
        {QStringLiteral("message"), report.Message.Text()},
        {QStringLiteral("status"), report.Status},
        {QStringLiteral("state"),
         report.IsAktiv() ? QStringLiteral("open") : QStringLiteral("done")},
        {QStringLiteral("hidden"), report.IsHidden()},
        {QStringLiteral("vdd"), report.VDD},
        {QStringLiteral("voltageState"), VoltageState(report, device)},
        {QStringLiteral("wifi"), report.WIFIQuality},
        {QStringLiteral("delivery"), delivery},
    };
}

QJsonObject ModuleJson(const TDeviceData& device, int position, bool overdue) {
    // Stays empty for a module without reports and is then written as null, so a reader can tell
    // "no report yet" from a report with empty values.
    QJsonObject last;
    if (!device.GetData.empty()) {
        const TGetData& newest = device.GetData.front();
        last = QJsonObject{
            {QStringLiteral("received"), IsoTime(newest.Received)},
            {QStringLiteral("message"), newest.Message.Text()},
            {QStringLiteral("vdd"), newest.VDD},
            {QStringLiteral("voltageState"), VoltageState(newest, device)},
            {QStringLiteral("wifi"), newest.WIFIQuality},
        };
    }
    return QJsonObject{
        {QStringLiteral("serial"), double(device.Serial())},
        {QStringLiteral("position"), position},
        {QStringLiteral("id"), device.DeviceID},
        {QStringLiteral("name"), device.DeviceName},
        {QStringLiteral("description"), device.Description},
        {QStringLiteral("location"), device.Location},
        {QStringLiteral("ip"), device.DeviceIP},
        {QStringLiteral("vdd"), device.VDDText},
        {QStringLiteral("wifi"), device.WIFIText},
        {QStringLiteral("last"), last.isEmpty() ? QJsonValue() : QJsonValue(last)},
        {QStringLiteral("mail"), device.EMailAktiv},
        {QStringLiteral("push"), device.PushAktiv},
        {QStringLiteral("ping"), device.PingDeviceIP},
        {QStringLiteral("pingStatus"), device.PingStatus},
        {QStringLiteral("pingState"), device.PingState},
        {QStringLiteral("pingMs"), device.PingTimeMs},
        {QStringLiteral("reports"), device.GetDataCount()},
        {QStringLiteral("open"), double(device.GetData.OpenCount())},
        {QStringLiteral("online"), OnlineText(OnlineStateOf(device))},
        {QStringLiteral("overdue"), overdue},
        {QStringLiteral("state"), StateText(device, overdue)},
    };
}

QJsonObject ModuleDetailJson(const TDeviceData& device, int position, bool overdue) {
    QJsonObject module = ModuleJson(device, position, overdue);
    // ModuleVersion gives the value with its ETag quotes; inside JSON the bare 20 hex digits are
    // written.
    module.insert(QStringLiteral("version"),
                  QString::fromLatin1(ModuleVersion(device)).remove(u'"'));
    module.insert(QStringLiteral("hsversion"), device.HSVersion);
    module.insert(QStringLiteral("hardwareVersion"), device.HardwareVersion);
    module.insert(QStringLiteral("firmwareVersion"), device.FirmwareVersion);
    // A count here, whereas "received" inside "last" and in ReportJson is a time.
    module.insert(QStringLiteral("received"), device.ReceivedCount);
    module.insert(QStringLiteral("mailRecipients"), QJsonArray::fromStringList(device.EmailAdress));
    module.insert(QStringLiteral("mailSubject"), device.EmailBetreff);
    module.insert(QStringLiteral("ownMailText"), device.FixEmailText);
    module.insert(QStringLiteral("mailText"), device.EmailText);
    module.insert(QStringLiteral("recipientType"), device.RecipientType);
    module.insert(QStringLiteral("vddMin"), device.VDDMin);
    module.insert(QStringLiteral("vddWarn"), device.VDDWarn);
    module.insert(QStringLiteral("vddMax"), device.VDDMax);
    return module;
}

// Ping results, VDDText and the reports are left out of the hash, so changes there do not alter
// the version.
QByteArray ModuleVersion(const TDeviceData& device) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& text :
         {device.DeviceID, device.DeviceIP, device.DeviceName, device.Description, device.Location,
          device.EmailBetreff, device.EmailText, device.EmailAdress.join(u'\n')}) {
        hash.addData(text.toUtf8());
        // The zero byte ends each text. Without it a name "AB" with description "C" would hash
        // like "A" with "BC", and moving a letter between fields would go unnoticed.
        hash.addData(QByteArrayView("\0", 1));
    }
    // RecipientType stands last, so that its digits cannot run into those of the switches before
    // it.
    const QByteArray flags =
        QByteArray::number(device.PingDeviceIP) + QByteArray::number(device.EMailAktiv) +
        QByteArray::number(device.FixEmailText) + QByteArray::number(device.PushAktiv) +
        QByteArray::number(device.RecipientType);
    hash.addData(flags);
    // 20 hex digits are the first 80 bits of the digest. Changing the fields, their order or this
    // length gives each module a new version.
    return '"' + hash.result().toHex().left(20) + '"';
}
