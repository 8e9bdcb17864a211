#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class TDeviceData;
class TDialogs;
class TServerState;

// One entry of the push recipient list as SendPushMessages needs it.
struct TPushRecipient {
    QString Name;  // shown in the log lines
    QString Key;   // the recipient's push key
    bool Active = false;
};

// Percent-encoding of one path segment: only ASCII letters and digits stay, a blank is
// "%20", every other UTF-8 byte "%XX" with upper-case hex digits.
QByteArray EncodePushSegment(const QString& text);

// GET <base>send/<key>/<title>/<message>, no retry. True exactly when the service answered
// with a success status and the body is the bytes {"status":"OK"}. Never raises.
bool SendSimplepush(const QString& title, const QString& message, const QString& key,
                    const QString& baseUrl, int timeoutMs = 10000);

// The settings window's test push: sends the three typed values and shows
// "Nachricht wurde versendet" or "Versand fehlgeschlagen". Nothing is logged.
bool SendTestPush(const QString& title, const QString& message, const QString& key,
                  const QString& baseUrl, TDialogs& dialogs);

// Sends an entry's text with the device's name as title to every active recipient in list
// order, logging "Push Nachricht an <name> wurde versendet" or "… gescheitert" for each.
// True when none failed, also when none is active.
bool SendPushMessages(const QString& text, const TDeviceData& device,
                      const std::vector<TPushRecipient>& recipients, const TServerState& state);
