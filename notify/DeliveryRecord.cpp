/*
 * Turns delivery enums into the German texts shown for them, picks the channel for a notice kind,
 * and converts the message of a waiting delivery to JSON and back. Payload and TakePayload are a
 * pair: both branch on Queue and must agree on the key names, so a key changed in one has to
 * change in the other, and payloads already stored still carry the old one.
 */
#include "notify/DeliveryRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString DeliveryChannelText(TDeliveryChannel channel) {
    switch (channel) {
        case TDeliveryChannel::Mail:
            return QStringLiteral("E-Mail");
        case TDeliveryChannel::Push:
            return QStringLiteral("Push");
        case TDeliveryChannel::OfflineMail:
            return QStringLiteral("Offline-Mail");
        case TDeliveryChannel::SilenceMail:
            return QStringLiteral("Ruhe-Meldung (E-Mail)");
        case TDeliveryChannel::SilencePush:
            return QStringLiteral("Ruhe-Meldung (Push)");
        case TDeliveryChannel::ReminderMail:
            return QStringLiteral("Erinnerung (E-Mail)");
        case TDeliveryChannel::ReminderPush:
            return QStringLiteral("Erinnerung (Push)");
    }
    // Reached only by a value without an enumerator, for example 7 cast to TDeliveryChannel.
    return QStringLiteral("?");
}

QString DeliveryResultText(TDeliveryResult result) {
    switch (result) {
        case TDeliveryResult::Sent:
            return QStringLiteral("versendet");
        case TDeliveryResult::Refused:
            return QStringLiteral("abgelehnt");
        case TDeliveryResult::Failed:
            return QStringLiteral("fehlgeschlagen");
    }
    return QStringLiteral("?");
}

// Overdue and BackAgain share one channel, so the channel alone does not tell which of the two a
// notice was. PushChannelFor groups the kinds the same way.
TDeliveryChannel MailChannelFor(TNoticeKind kind) {
    switch (kind) {
        case TNoticeKind::Report:
            return TDeliveryChannel::Mail;
        case TNoticeKind::Reminder:
            return TDeliveryChannel::ReminderMail;
        case TNoticeKind::Overdue:
        case TNoticeKind::BackAgain:
            break;
    }
    return TDeliveryChannel::SilenceMail;
}

TDeliveryChannel PushChannelFor(TNoticeKind kind) {
    switch (kind) {
        case TNoticeKind::Report:
            return TDeliveryChannel::Push;
        case TNoticeKind::Reminder:
            return TDeliveryChannel::ReminderPush;
        case TNoticeKind::Overdue:
        case TNoticeKind::BackAgain:
            break;
    }
    return TDeliveryChannel::SilencePush;
}

// Writes only the message of the queue in use; Queue itself, the attempts and the times are not
// part of it. A push titled A with message B to recipient N with key K gives
// {"Message":"B","Recipients":[{"Key":"K","Name":"N"}],"Title":"A"}, as QJsonObject keeps its keys
// sorted.
QByteArray TPendingDelivery::Payload() const {
    QJsonObject payload;
    if (Queue == TDeliveryQueue::Mail) {
        payload.insert(QStringLiteral("ReplyTo"), Mail.ReplyTo);
        payload.insert(QStringLiteral("Subject"), Mail.Subject);
        payload.insert(QStringLiteral("Body"), Mail.Body);
        payload.insert(QStringLiteral("Recipients"), QJsonArray::fromStringList(Mail.Recipients));
        payload.insert(QStringLiteral("RecipientType"), Mail.RecipientType);
    } else {
        payload.insert(QStringLiteral("Title"), PushTitle);
        payload.insert(QStringLiteral("Message"), PushMessage);
        QJsonArray recipients;
        for (const TPushRecipient& recipient : PushRecipients)
            recipients.append(QJsonObject{{QStringLiteral("Name"), recipient.Name},
                                          {QStringLiteral("Key"), recipient.Key}});
        payload.insert(QStringLiteral("Recipients"), recipients);
    }
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

// Queue must be set beforehand, because it decides which keys are expected and the payload does
// not name it. The checks on the document, the recipients array and the required texts come before
// the first assignment, so a payload failing them leaves the message as it was.
bool TPendingDelivery::TakePayload(const QByteArray& payload) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue recipients = object.value(QStringLiteral("Recipients"));
    if (!recipients.isArray())
        return false;
    if (Queue == TDeliveryQueue::Mail) {
        if (!object.value(QStringLiteral("Subject")).isString() ||
            !object.value(QStringLiteral("Body")).isString())
            return false;
        Mail.ReplyTo = object.value(QStringLiteral("ReplyTo")).toString();
        Mail.Subject = object.value(QStringLiteral("Subject")).toString();
        Mail.Body = object.value(QStringLiteral("Body")).toString();
        Mail.Recipients.clear();
        for (const QJsonValue& address : recipients.toArray())
            Mail.Recipients << address.toString();
        // A missing or non-numeric type falls back to RecipientTo; a missing ReplyTo likewise just
        // becomes empty.
        Mail.RecipientType = object.value(QStringLiteral("RecipientType")).toInt(RecipientTo);
        // A mail without recipients is turned down, though the Mail fields have been overwritten
        // by then.
        return !Mail.Recipients.isEmpty();
    }
    if (!object.value(QStringLiteral("Title")).isString() ||
        !object.value(QStringLiteral("Message")).isString())
        return false;
    PushTitle = object.value(QStringLiteral("Title")).toString();
    PushMessage = object.value(QStringLiteral("Message")).toString();
    PushRecipients.clear();
    for (const QJsonValue& value : recipients.toArray()) {
        const QJsonObject recipient = value.toObject();
        // The payload holds only name and key, so the third field is set to true for each
        // recipient read back.
        PushRecipients.push_back({recipient.value(QStringLiteral("Name")).toString(),
                                  recipient.value(QStringLiteral("Key")).toString(), true});
    }
    // Unlike for mail, an empty list is accepted here: before the first attempt it stands for all
    // active recipients.
    return true;
}
