/*
 * Turns a mail and its account into the text of an internet message, with header lines, a blank
 * line and an encoded body. BuildMailMessage takes the cleaned addresses from MailRecipients and
 * picks the recipient header by type. Date and Message-ID come from the caller, so equal input
 * gives equal header lines for them; NewMessageId makes a fresh id.
 */
#include "notify/TMailMessage.h"

#include "core/TSettingsData.h"
#include "notify/MimeText.h"

#include <QRandomGenerator>
#include <QRegularExpression>

TMailAccount TMailAccount::FromSettings(const TSettingsData& settings) {
    TMailAccount account;
    account.Host = settings.Host;
    account.Port = settings.Port;
    account.UserName = settings.UserName;
    account.Password = settings.Password;
    account.DeliverName = settings.DeliverName;
    account.DeliverAdress = settings.DeliverAdress;
    account.CAFile = settings.CAFile;
    return account;
}

// Trims each line and drops blank ones, so the list can be shorter than message.Recipients, or
// empty.
QStringList MailRecipients(const TMailMessage& message) {
    QStringList recipients;
    for (const QString& line : message.Recipients) {
        const QString address = line.trimmed();
        if (!address.isEmpty())
            recipients << address;
    }
    return recipients;
}

namespace {

// Puts one address on each line. The space after a line break marks a continuation of the same
// header: To with a and b becomes "To: a,", then " b". Without it the second line would be read as
// a new header.
QByteArray AddressList(const QByteArray& name, const QStringList& addresses) {
    QByteArray line = name + ": ";
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            line += ",\r\n ";
        line += addresses[i].toLatin1();
    }
    return line + "\r\n";
}

}  // namespace

QByteArray BuildMailMessage(const TMailAccount& account, const TMailMessage& message,
                            const QDateTime& date, const QByteArray& messageId) {
    const QStringList recipients = MailRecipients(message);
    QByteArray head;
    head += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    head += "From: ";
    if (!account.DeliverName.isEmpty())
        head += EncodeDisplayName(account.DeliverName) + " ";
    head += "<" + account.DeliverAdress.trimmed().toLatin1() + ">\r\n";
    if (!message.ReplyTo.trimmed().isEmpty())
        head += "Reply-To: <" + message.ReplyTo.trimmed().toLatin1() + ">\r\n";
    switch (message.RecipientType) {
        case RecipientCc:
            head += AddressList("Cc", recipients);
            break;
        case RecipientBcc:
            // Names no address, so that the recipients do not learn of each other from the header.
            head += "To: undisclosed-recipients:;\r\n";
            break;
        // Any type other than Cc and Bcc is treated as To.
        default:
            head += AddressList("To", recipients);
            break;
    }
    head += EncodeUnstructuredHeader("Subject", message.Subject) + "\r\n";
    head += "Message-ID: " + messageId + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Content-Type: text/plain; charset=UTF-8\r\n";
    head += "Content-Transfer-Encoding: quoted-printable\r\n";
    // The empty line ends the header; whatever follows it is body.
    head += "\r\n";
    return head + EncodeQuotedPrintable(message.Body.toUtf8());
}

QByteArray NewMessageId(const QString& senderAdress) {
    static const QRegularExpression domainPattern(QStringLiteral("^[A-Za-z0-9.-]+$"));
    QString domain = senderAdress.section(u'@', -1).trimmed();
    // Without an @, section returns the whole string, which could pass the pattern, hence the
    // separate test. An empty domain or one with other characters also gets the fallback.
    if (!senderAdress.contains(u'@') || !domainPattern.match(domain).hasMatch())
        domain = QStringLiteral("larkwire.invalid");
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    // Each number is padded to 16 hex digits, so the id has 32 in all; 255 becomes fourteen zeros
    // and "ff".
    const QByteArray id = QByteArray::number(random[0], 16).rightJustified(16, '0') +
                          QByteArray::number(random[1], 16).rightJustified(16, '0');
    return "<" + id + "@" + domain.toLatin1() + ">";
}
