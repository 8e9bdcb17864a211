#pragma once

#include "core/TGetData.h"
#include "core/TMessageQueue.h"
#include "notify/TMailMessage.h"

#include <QString>

#include <span>

class TDeviceData;
class TDialogs;
class TServerState;
struct TSettingsData;

// The mails of the program, composed line by line with LF line breaks, and the calls that
// send them.

// The program file's name without folder.
QString ProgramFileName();
// "Diese E-Mail wurde vom Programm "<program file>" versendet!"
QString MailFirstLine();

// The mail for one EmailQueue entry: to the device's recipients as its RecipientType says.
TMailMessage ComposeReportMail(const QString& text, const TDeviceData& device,
                               const TSettingsData& settings);
// "Erinnerung: ", before the subject of a reminder's mail and the title of its push message.
QString ReminderPrefix();
// A reminder of a report that is still open: its report mail, the subject after
// ReminderPrefix().
TMailMessage ComposeReminderMail(const QString& text, const TDeviceData& device,
                                 const TSettingsData& settings);

// "Als erledigt markieren: <link>": the paragraph a report's mail and push message end with
// when they carry the link that marks the report done.
QString AckLinkLine(const QString& link);
// The mail with that paragraph at its end; an empty link changes nothing.
void AppendAckLink(TMailMessage& mail, const QString& link);
// A push message's text with that paragraph at its end; an empty link changes nothing.
QString WithAckLink(const QString& text, const QString& link);

// The log line of a report mail that went out.
QString ReportMailSentLogText();
// Sends it with the in-memory settings, without dialogs, and logs a sent mail. Returns the
// SendMail result.
int ReportMail(const QString& text, const TDeviceData& device, const TServerState& state);

// The silence watch's mail about a module that is overdue or reports again: `notice` is the
// notice's line; to the device's recipients as its RecipientType says.
TMailMessage ComposeSilenceMail(TNoticeKind kind, const QString& notice, const TDeviceData& device,
                                const TSettingsData& settings);
// The log line of a silence watch mail that went out.
QString SilenceMailSentLogText(TNoticeKind kind, const QString& deviceName);

// The online monitor's mail for a device that stopped answering.
TMailMessage ComposeOfflineMail(const TDeviceData& device, const TSettingsData& settings);
int SendOfflineMail(const TDeviceData& device, const TServerState& state);

// The settings window's test mail to one address; the body is the first line alone.
TMailMessage ComposeSettingsTestMail(const QString& recipient, const QString& senderAdress);
// Sends it with the values typed into the window, dialogs on, nothing logged.
int SendSettingsTestMail(const TMailAccount& typedAccount, const QString& recipient,
                         TDialogs& dialogs);

// What the device editor shows when its test button is pressed.
struct TDeviceEditorMailData {
    QString DeviceID;
    QString WIFIText;
    QString DeviceIP;
    QString VDDText;
    QString HSVersion;
    QString DeviceName;
    QString Description;
    QString Location;
    QString RecipientsText;  // the recipient memo, one address a line
    int RecipientType = RecipientTo;
    std::span<const TGetData> Reports;  // the editor's report list, in list order
};

TMailMessage ComposeDeviceTestMail(const TDeviceEditorMailData& editor,
                                   const TSettingsData& settings);
// The event-log line of the device test mail: the recipient memo's text as it stands, its
// line breaks written as CR LF like every line of the log.
QString DeviceTestMailLogLine(const QString& recipientsText);
// Sends it with the in-memory settings, dialogs on, and logs the attempt whatever the result.
int SendDeviceTestMail(const TDeviceEditorMailData& editor, const TServerState& state,
                       TDialogs& dialogs);
