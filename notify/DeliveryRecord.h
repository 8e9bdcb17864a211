#pragma once

#include "core/TGetData.h"
#include "core/TMessageQueue.h"
#include "notify/Push.h"
#include "notify/TMailMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// What the delivery log and the waiting deliveries are made of.

// The way a message went out. The numbers are stored; never renumber them.
enum class TDeliveryChannel {
    Mail = 0,          // the mail of a report
    Push = 1,          // the push message of a report
    OfflineMail = 2,   // the online monitor's mail
    SilenceMail = 3,   // the silence watch's notice by mail
    SilencePush = 4,   // … and by push
    ReminderMail = 5,  // a reminder of a report that is still open, by mail
    ReminderPush = 6,  // … and by push
};

// The numbers are stored; never renumber them.
enum class TDeliveryResult {
    Sent = 0,
    Refused = 1,  // the server or service answered no; its answer is kept
    Failed = 2,   // no answer came: connection, TLS, time-out; the reason is kept
};

// "E-Mail", "Push", "Offline-Mail", "Ruhe-Meldung (E-Mail)", …
QString DeliveryChannelText(TDeliveryChannel channel);
// "versendet", "abgelehnt", "fehlgeschlagen"
QString DeliveryResultText(TDeliveryResult result);

TDeliveryChannel MailChannelFor(TNoticeKind kind);
TDeliveryChannel PushChannelFor(TNoticeKind kind);

// One attempt to deliver one message.
struct TDeliveryRecord {
    qint64 Id = 0;  // given by the log, rising with every record
    QDateTime Time;
    QString DeviceID;
    QString DeviceName;
    double ReportReceived = 0;  // the report it was about, 0 for none
    TDeliveryChannel Channel = TDeliveryChannel::Mail;
    QString Recipients;  // mail addresses or push recipients' names, comma-separated
    int Attempt = 1;
    TDeliveryResult Result = TDeliveryResult::Sent;
    QString Answer;  // the server's answer of a refusal, the reason of a failure
};

// What the delivery log window asks for: every filter that is set must match.
struct TDeliveryFilter {
    QString DeviceID;                       // empty: every module
    std::optional<double> ReportReceived;   // with DeviceID: one report
    std::optional<TDeliveryResult> Result;  // none: every result
};

// Which of the two queues a waiting delivery belongs to.
enum class TDeliveryQueue { Mail = 0, Push = 1 };

// A delivery that waits for its first attempt or for its next one. With retries on, these
// are kept in the database so that a restart goes on with them.
struct TPendingDelivery {
    qint64 Id = 0;  // its key in the database, 0 while it is not kept there
    TDeliveryQueue Queue = TDeliveryQueue::Mail;
    TNoticeKind Kind = TNoticeKind::Report;
    QString DeviceID;
    QString DeviceName;
    quint64 DeviceSerial = 0;  // the module in this run; 0 when read back after a restart
    // The report it was made for, which AfterSend applies to once it went out (a reminder's:
    // the module's newest report when it was made).
    std::optional<TGetData> Report;
    quint64 ReportId = 0;  // that report's identity in this run; 0 when read back
    QDateTime Origin;      // the report's arrival (or the notice's first attempt)
    int Attempts = 0;      // made so far
    QDateTime Due;         // when the next attempt may be made
    TMailMessage Mail;
    QString PushTitle;
    QString PushMessage;
    std::vector<TPushRecipient> PushRecipients;  // empty before the first attempt: all active

    // The message to send, as kept in the database (JSON).
    QByteArray Payload() const;
    // Fills the message from Payload(); false when it is not what Payload() writes.
    bool TakePayload(const QByteArray& payload);
};
