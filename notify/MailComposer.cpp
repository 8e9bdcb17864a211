/*
 * Composes the program's notification and test mails as plain text and passes some of them to
 * SendMail. The Compose functions only fill a TMailMessage from the device or editor, the settings
 * and the given texts. The sending functions take the account from the settings or from typed
 * values, call SendMail and return its result; some also write a log line. Bodies are built line
 * by line and passed once, as a whole, through WithLfBreaks. A link for marking a report done is
 * appended afterwards, to the finished message.
 */
#include "notify/MailComposer.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDeviceData.h"
#include "core/TServerState.h"
#include "core/TSettingsData.h"
#include "core/TextLines.h"
#include "notify/SendMail.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Both rules are built during static initialisation, so a mail composed from another file's static
// initialiser could find them still empty.
const QString kRule75 = QString(75, u'-');
const QString kRule87 = QString(87, u'-');

// Texts put into a body may carry CR LF (memos) or CR; the composed body uses LF only.
QString WithLfBreaks(QString text) {
    // The pair has to go first: replacing single CRs before it would turn "a\r\nb" into "a\n\nb",
    // an extra blank line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// A device's newest stored report's voltage, or "unbekannt" when it has none left.
QString NewestVoltageText(const TDeviceData& device) {
    // The list keeps its newest report at the front; front() on an empty list would be undefined,
    // hence the test.
    if (device.GetData.empty())
        return QStringLiteral("unbekannt");
    return FormatGeneral(device.GetData.front().VDD, 5) + u'V';
}

}  // namespace

QString ProgramFileName() {
    // Qt knows the program's path only while an application object exists. Without one the path
    // would be empty, and the first line of every mail would name no program.
    if (QCoreApplication::instance() == nullptr)
        return QStringLiteral("larkwire-server");
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString MailFirstLine() {
    return QStringLiteral("Diese E-Mail wurde vom Programm \"%1\" versendet!")
        .arg(ProgramFileName());
}

// The first lines of the device block, shared by the report and the offline mail.
static QString DeviceBlockHead(const TDeviceData& device) {
    // The device's texts go in unchanged, so a description with CR LF keeps it until the caller
    // normalises the whole body. The block ends with a line break, and callers append their own
    // lines directly.
    QString lines = kRule75 + u'\n';
    lines += QStringLiteral("Geraete ID: ") + device.DeviceID + u'\n';
    lines += QStringLiteral("Geraete-IP: ") + device.DeviceIP + u'\n';
    lines += QStringLiteral("Graetename: ") + device.DeviceName + u'\n';
    lines += QStringLiteral("Beschreibung: ") + device.Description + u'\n';
    lines += QStringLiteral("Geraete Standort: ") + device.Location + u'\n';
    return lines;
}

TMailMessage ComposeReportMail(const QString& text, const TDeviceData& device,
                               const TSettingsData& settings) {
    TMailMessage mail;
    mail.Recipients = device.EmailAdress;
    mail.RecipientType = device.RecipientType;
    mail.ReplyTo = settings.DeliverAdress;
    // FixEmailText switches subject and message together: when it is set, the device's own two
    // texts are used and the text argument does not appear in the mail at all.
    mail.Subject = device.FixEmailText
                       ? device.EmailBetreff
                       : QStringLiteral("Larkwire Server Nachricht von: ") + device.DeviceName;
    QString body;
    body += MailFirstLine() + u'\n';
    body += u'\n';
    body += QStringLiteral("Die Nachricht lautet: \n");
    body += (device.FixEmailText ? device.EmailText : text) + u'\n';
    body += u'\n';
    body += DeviceBlockHead(device);
    // Read from the device when the mail is composed, so the voltage can come from a later report
    // than the one the text is about.
    body += QStringLiteral("Spannungsversorgung: ") + NewestVoltageText(device) + u'\n';
    body += QStringLiteral("Hard/Firmware Version: ") + device.HSVersion + u'\n';
    mail.Body = WithLfBreaks(body);
    return mail;
}

QString ReminderPrefix() {
    return QStringLiteral("Erinnerung: ");
}

TMailMessage ComposeReminderMail(const QString& text, const TDeviceData& device,
                                 const TSettingsData& settings) {
    TMailMessage mail = ComposeReportMail(text, device, settings);
    // The prefix also goes before a device's fixed subject: "Alarm" becomes "Erinnerung: Alarm".
    mail.Subject.prepend(ReminderPrefix());
    return mail;
}

QString AckLinkLine(const QString& link) {
    return QStringLiteral("Als erledigt markieren: ") + link;
}

void AppendAckLink(TMailMessage& mail, const QString& link) {
    if (link.isEmpty())
        return;
    // Ends an unfinished last line first, so that exactly one break precedes the blank line: both
    // "x" and "x\n" become "x\n\n" followed by the link line. Each call appends another paragraph,
    // so call it once per mail.
    if (!mail.Body.endsWith(u'\n'))
        mail.Body += u'\n';
    mail.Body += u'\n' + AckLinkLine(link) + u'\n';
}

QString WithAckLink(const QString& text, const QString& link) {
    if (link.isEmpty())
        return text;
    // Unlike the mail's version, this does not look at how the text ends: a text with a final line
    // break gets two blank lines before the link, and nothing follows the link.
    return text + QStringLiteral("\n\n") + AckLinkLine(link);
}

QString ReportMailSentLogText() {
    return QStringLiteral("E-Mail Benachrichtigung für neue Meldung wurde versendet");
}

int ReportMail(const QString& text, const TDeviceData& device, const TServerState& state) {
    const int result = SendMail(TMailAccount::FromSettings(state.Settings),
                                ComposeReportMail(text, device, state.Settings), nullptr);
    // Only success is logged; a failure reaches the caller through the returned result alone.
    if (result == SendMailOk)
        state.Log(ReportMailSentLogText());
    return result;
}

TMailMessage ComposeSilenceMail(TNoticeKind kind, const QString& notice, const TDeviceData& device,
                                const TSettingsData& settings) {
    TMailMessage mail;
    mail.Recipients = device.EmailAdress;
    mail.RecipientType = device.RecipientType;
    mail.ReplyTo = settings.DeliverAdress;
    // A module without a name is identified by its ID, so the subject never shows empty quotes for
    // it. The name line in the device block stays empty in that case.
    const QString name = device.DeviceName.isEmpty() ? device.DeviceID : device.DeviceName;
    // Every kind other than BackAgain is worded as overdue, so a new notice kind needs its own
    // case here and in SilenceMailSentLogText.
    mail.Subject =
        kind == TNoticeKind::BackAgain
            ? QStringLiteral("Larkwire Server: Modul \"%1\" ist wieder erreichbar").arg(name)
            : QStringLiteral("Larkwire Server: Modul \"%1\" ist überfällig").arg(name);
    QString body;
    body += MailFirstLine() + u'\n';
    body += u'\n';
    body += notice + u'\n';
    body += u'\n';
    body += DeviceBlockHead(device);
    body += QStringLiteral("Hard/Firmware Version: ") + device.HSVersion + u'\n';
    mail.Body = WithLfBreaks(body);
    return mail;
}

QString SilenceMailSentLogText(TNoticeKind kind, const QString& deviceName) {
    // Both values go into one arg call, which fills the places in a single pass; a "%1" inside a
    // device name is therefore left as it is.
    return QStringLiteral("E-Mail Benachrichtigung \"%1\" für Modul \"%2\" wurde versendet")
        .arg(kind == TNoticeKind::BackAgain ? QStringLiteral("wieder erreichbar")
                                            : QStringLiteral("überfällig"),
             deviceName);
}

TMailMessage ComposeOfflineMail(const TDeviceData& device, const TSettingsData& settings) {
    TMailMessage mail;
    mail.Recipients = device.EmailAdress;
    mail.RecipientType = device.RecipientType;
    mail.ReplyTo = settings.DeliverAdress;
    // FixEmailText is not consulted here: the subject and message of an offline mail are the same
    // for every device apart from its name.
    mail.Subject = QStringLiteral("Larkwire Server Nachricht von: ") + device.DeviceName;
    QString body;
    body += MailFirstLine() + u'\n';
    body += u'\n';
    body += QStringLiteral("Die Nachricht lautet: \n");
    body += u'\n';
    body += QStringLiteral("Das Geraet \"%1\" ist offline !!!\n").arg(device.DeviceName);
    body += u'\n';
    body += DeviceBlockHead(device);
    body += QStringLiteral("Hard/Software Version: ") + device.HSVersion + u'\n';
    mail.Body = WithLfBreaks(body);
    return mail;
}

int SendOfflineMail(const TDeviceData& device, const TServerState& state) {
    return SendMail(TMailAccount::FromSettings(state.Settings),
                    ComposeOfflineMail(device, state.Settings), nullptr);
}

TMailMessage ComposeSettingsTestMail(const QString& recipient, const QString& senderAdress) {
    TMailMessage mail;
    mail.Recipients = QStringList{recipient};
    mail.RecipientType = RecipientTo;
    mail.ReplyTo = senderAdress;
    mail.Subject = QStringLiteral("Larkwire Server Test E-Mail Versand");
    mail.Body = MailFirstLine();
    return mail;
}

int SendSettingsTestMail(const TMailAccount& typedAccount, const QString& recipient,
                         TDialogs& dialogs) {
    // The reply address comes from the typed account as well, so the test does not depend on the
    // stored settings.
    return SendMail(typedAccount, ComposeSettingsTestMail(recipient, typedAccount.DeliverAdress),
                    &dialogs);
}

TMailMessage ComposeDeviceTestMail(const TDeviceEditorMailData& editor,
                                   const TSettingsData& settings) {
    TMailMessage mail;
    mail.Recipients = SplitTextLines(editor.RecipientsText);
    mail.RecipientType = editor.RecipientType;
    mail.ReplyTo = settings.DeliverAdress;
    mail.Subject = QStringLiteral("Larkwire Server Test E-Mail Gerätedaten: ") + editor.DeviceName;
    QString body;
    body += MailFirstLine() + u'\n';
    body += u'\n';
    body += QStringLiteral("Geraete ID: ") + editor.DeviceID + u'\n';
    body += QStringLiteral("WIFI-Qualitaet ") + editor.WIFIText + u'\n';
    body += QStringLiteral("Geraete-IP: ") + editor.DeviceIP + u'\n';
    body += QStringLiteral("Core VDD: ") + editor.VDDText + u'\n';
    body += QStringLiteral("HS-Version: ") + editor.HSVersion + u'\n';
    body += QStringLiteral("Graete Name: ") + editor.DeviceName + u'\n';
    body += QStringLiteral("Beschreibung: ") + editor.Description + u'\n';
    body += QStringLiteral("Geraete Standort: ") + editor.Location + u'\n';
    body += QStringLiteral("Version: ") + editor.HSVersion + u'\n';
    body += u'\n';
    body += QStringLiteral("Server Log:\n");
    body += u'\n';
    body += QStringLiteral(
        "Zeitstempel                   Statustext  Batterie   RqIP        URL  RdCommand\n");
    body += kRule87 + u'\n';
    // reserve() takes the total capacity, so the text already written is added to an estimate of
    // 80 characters a report: 100 reports ask for 8000 more. Longer rows still fit, as the string
    // grows.
    body.reserve(body.size() + static_cast<qsizetype>(editor.Reports.size()) * 80);
    // Reports is a span over the caller's list, which must stay alive and unchanged during this
    // loop; the finished mail holds its own copy of the text. Fields are joined by fixed
    // separators without padding, so the columns follow the heading only roughly.
    for (const TGetData& report : editor.Reports) {
        body += FormatDateTimeShort(DaysToDateTime(report.Received));
        body += QLatin1String(",  ");
        body += report.StatusText.Text();
        body += QLatin1String(",  ");
        body += FormatGeneral(report.VDD, 5);
        body += QLatin1String("V, ");
        body += report.ReqIP.Text();
        body += QLatin1String(",  ");
        body += report.URL.Text();
        body += QLatin1String("  ");
        body += report.ReqCommand.Text();
        body += u'\n';
    }
    mail.Body = WithLfBreaks(body);
    return mail;
}

int SendDeviceTestMail(const TDeviceEditorMailData& editor, const TServerState& state,
                       TDialogs& dialogs) {
    const TMailMessage mail = ComposeDeviceTestMail(editor, state.Settings);
    const int result = SendMail(TMailAccount::FromSettings(state.Settings), mail, &dialogs);
    // Logged after the attempt and without looking at the result, which only the caller sees.
    state.Log(DeviceTestMailLogLine(editor.RecipientsText));
    return result;
}

QString DeviceTestMailLogLine(const QString& recipientsText) {
    QString text = recipientsText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    // All breaks are reduced to LF before they are widened: "a\r\nb\nc" becomes "a\nb\nc", then
    // "a\r\nb\r\nc". Widening directly would turn an existing CR LF into CR CR LF.
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return QStringLiteral("Test E-Mail wurde an %1 versendet").arg(text);
}
