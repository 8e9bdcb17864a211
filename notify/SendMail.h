#pragma once

#include "notify/TMailMessage.h"

#include <QString>

class TDialogs;
class TTransferCancel;

// Results of SendMail.
enum TSendMailResult {
    SendMailOk = 0,           // the server accepted the message
    SendMailLoginFailed = 1,  // connecting, TLS or authentication failed
    SendMailSendFailed = 2,   // the server refused the message or the transfer failed
};

// Sends one mail over SMTP with implicit TLS (smtps://host:port, encrypted from the first
// byte whatever the port). The server's certificate must chain to the system's trusted
// roots or to the account's CAFile and must name the host. Authenticates when a user name
// is set. With `dialogs` the outcome is shown: "Email sent successfully!", or a warning
// with the error text. `errorText`, when given, receives the error text of a failure, and
// `hint` a German sentence saying what to check (port, certificate authority, user name and
// password), empty when the error says it all.
// Raises ELarkwireError only when the client itself cannot be created. `cancel` ends a
// transfer that is still running when the program ends (a failure, result 1 or 2).
int SendMail(const TMailAccount& account, const TMailMessage& message, TDialogs* dialogs,
             QString* errorText = nullptr, const TTransferCancel* cancel = nullptr,
             QString* hint = nullptr);

// What SendMail shows for a result when dialogs are on: "Email sent successfully!", or a
// warning "Email Client can not authenticate: " or "Error while sending Email message: "
// followed by `errorText` and, on a line of its own, `hint`. For mails sent off the GUI
// thread, shown when the result is back.
void ShowSendMailOutcome(int result, const QString& errorText, TDialogs& dialogs,
                         const QString& hint = QString());
