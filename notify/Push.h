#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class TDeviceData;
class TDialogs;
class TServerState;
class TTransferCancel;

// One entry of the push recipient list as SendPushMessages needs it.
struct TPushRecipient {
    QString Name;  // shown in the log lines
    QString Key;   // the recipient's push key
    bool Active = false;
};

// Percent-encoding of one path segment: only ASCII letters and digits stay, a blank is
// "%20", every other UTF-8 byte "%XX" with upper-case hex digits.
QByteArray EncodePushSegment(const QString& text);

// What became of one push request, as the delivery log keeps it.
struct TPushDelivery {
    bool Sent = false;
    // A refusal: the service's own answer (status and body); another failure: why it failed.
    QString Answer;
    bool Refused = false;  // the service answered, but not with success

    // A transport that knows only whether it went out.
    TPushDelivery(bool sent = false) : Sent(sent) {}  // NOLINT: implicit on purpose
};

// GET <base>send/<key>/<title>/<message>, no retry. True exactly when the service answered
// with a success status and the body is the bytes {"status":"OK"}. Never raises. `cancel`
// ends a request that is still running when the program ends (false).
bool SendSimplepush(const QString& title, const QString& message, const QString& key,
                    const QString& baseUrl, int timeoutMs = 10000,
                    const TTransferCancel* cancel = nullptr);

// SendSimplepush, telling what the service answered or why the request failed.
TPushDelivery DeliverSimplepush(const QString& title, const QString& message, const QString& key,
                                const QString& baseUrl, int timeoutMs = 10000,
                                const TTransferCancel* cancel = nullptr);

// The verdict of the settings window's test push: "Nachricht wurde versendet" or
// "Versand fehlgeschlagen". Nothing is logged for a test push.
void ShowTestPushOutcome(bool sent, TDialogs& dialogs);

// What became of the push message to one recipient.
struct TPushOutcome {
    QString Name;
    bool Sent = false;
    QString Answer;  // as TPushDelivery
    bool Refused = false;
    QString Key;  // whom a retry goes to
};

// One push request: title, message, key, base address; true when the service confirmed it.
using TPushTransport = std::function<TPushDelivery(const QString& title, const QString& message,
                                                   const QString& key, const QString& baseUrl)>;

// Sends `message` with `title` to every active recipient in list order, one after the other,
// and tells what became of each. Touches nothing but its arguments, so it may run on any
// thread.
std::vector<TPushOutcome> SendToPushRecipients(const QString& title, const QString& message,
                                               const std::vector<TPushRecipient>& recipients,
                                               const QString& baseUrl,
                                               const TPushTransport& transport);
// Logs "Push Nachricht an <name> wurde versendet" or "… gescheitert" for each outcome, in
// their order. True when none failed, also when there were none.
bool LogPushOutcomes(const std::vector<TPushOutcome>& outcomes, const TServerState& state);

// Both of the above at once: an entry's text with the device's name as title.
bool SendPushMessages(const QString& text, const TDeviceData& device,
                      const std::vector<TPushRecipient>& recipients, const TServerState& state);
