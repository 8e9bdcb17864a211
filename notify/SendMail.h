#pragma once

#include "notify/TMailMessage.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class TDialogs;
class TTransferCancel;
class TWorker;

// Results of SendMail.
enum TSendMailResult {
    SendMailOk = 0,           // the server accepted the message
    SendMailLoginFailed = 1,  // connecting, TLS or authentication failed
    SendMailSendFailed = 2,   // the server refused the message or the transfer failed
};

// What became of one mail, as the delivery log keeps it.
struct TMailDelivery {
    int Result = SendMailOk;
    // A refusal: the server's own answer ("451 4.3.0 …"); another failure: why it failed.
    QString Answer;
    bool Refused = false;  // the server answered with a refusal (a 4xx or 5xx reply)
    // For a failure a set-up can cause, a German sentence saying what to check (the port,
    // the certificate authority, user name and password); empty otherwise.
    QString Hint;

    // A transport that knows only the result code.
    TMailDelivery(int result = SendMailOk) : Result(result) {}  // NOLINT: implicit on purpose
    bool Sent() const { return Result == SendMailOk; }
};

// Sends one mail over SMTP with implicit TLS (smtps://host:port, encrypted from the first
// byte whatever the port). The server's certificate must chain to the system's trusted
// roots or to the account's CAFile and must name the host. Authenticates when a user name
// is set. With `dialogs` the outcome is shown: "Email sent successfully!", or a warning
// with the error text. `errorText`, when given, receives the error text of a failure.
// Raises ELarkwireError only when the client itself cannot be created. `cancel` ends a
// transfer that is still running when the program ends (a failure, result 1 or 2).
// `hint`, when given, receives the failure's TMailDelivery::Hint.
int SendMail(const TMailAccount& account, const TMailMessage& message, TDialogs* dialogs,
             QString* errorText = nullptr, const TTransferCancel* cancel = nullptr,
             QString* hint = nullptr);

// SendMail without dialogs, telling what the server answered when it refused.
TMailDelivery DeliverMail(const TMailAccount& account, const TMailMessage& message,
                          const TTransferCancel* cancel = nullptr);

// What SendMail shows for a result when dialogs are on: "Email sent successfully!", or a
// warning "Email Client can not authenticate: " or "Error while sending Email message: "
// followed by `errorText` and, on a line of its own, `hint`. For mails sent off the GUI
// thread, shown when the result is back.
void ShowSendMailOutcome(int result, const QString& errorText, TDialogs& dialogs,
                         const QString& hint = QString());

// A test mail a window sends: the transfer runs on `worker`, the rest on `context`'s thread
// once it is back: `back` (the window lets the button be pressed again), then the outcome
// shown as ShowSendMailOutcome shows it, then `shown(result)`. When the client cannot even be
// made, the error goes to the program-wide handler of that thread instead of a box.
void SendTestMail(TWorker& worker, const TMailAccount& account, const TMailMessage& message,
                  std::shared_ptr<const TTransferCancel> cancel, QObject* context,
                  TDialogs& dialogs, std::function<void()> back,
                  std::function<void(int result)> shown = {});
