#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct TSettingsData;

// The mail server and the sender: the in-memory settings for automatic mails, the values
// typed into the settings window for its test mail.
struct TMailAccount {
    QString Host;
    int Port = 25;
    QString UserName;  // no authentication when empty
    QString Password;
    QString DeliverName;    // sender's display name
    QString DeliverAdress;  // sender's address
    QString CAFile;         // extra PEM bundle trusted besides the system's roots
    // A silent server must not hold the program for ever.
    int ConnectTimeoutMs = 15000;  // connection, TLS and greeting
    int TotalTimeoutMs = 60000;    // the whole mail

    static TMailAccount FromSettings(const TSettingsData& settings);
};

// Recipient types as the device editor offers them.
enum TRecipientType { RecipientTo = 0, RecipientCc = 1, RecipientBcc = 2 };

// One plain-text mail. The body uses LF line breaks.
struct TMailMessage {
    QString ReplyTo;
    QString Subject;
    QString Body;
    QStringList Recipients;  // one address per entry; blank entries are skipped
    int RecipientType = RecipientTo;
};

// The recipients that are actually addressed: trimmed, blank entries left out.
QStringList MailRecipients(const TMailMessage& message);

// The message as it goes over the wire: headers, a blank line and the quoted-printable
// body, CRLF throughout. Bcc recipients appear in no header.
QByteArray BuildMailMessage(const TMailAccount& account, const TMailMessage& message,
                            const QDateTime& date, const QByteArray& messageId);

// "<random@sender-domain>"
QByteArray NewMessageId(const QString& senderAdress);
