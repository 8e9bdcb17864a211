/*
 * Checks the text encoders that turn a TMailMessage into mail bytes: quoted-printable bodies,
 * header values, display names, address filtering and the assembled message. Expected bytes are
 * written out where the result is short. Longer header values are instead decoded again by
 * DecodeWords and compared with the cleaned input, so the tests pin the limits and the round trip
 * but not where the encoder breaks a value. The last test joins the parts and looks at the header
 * block for each recipient type.
 */
#include "notify/MimeText.h"
#include "notify/TMailMessage.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Undoes the encoded words of a header value written by EncodeUnstructuredHeader.
QString DecodeWords(const QByteArray& value, bool* wellFormed) {
    // The anchors make a piece fail if anything but one encoded word stands on its line. The frame
    // takes 12 characters, so within the limit of 75 checked below there is room for 60 base64
    // characters, which is 45 bytes or 15 euro signs.
    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=$"));
    QByteArray bytes;
    *wellFormed = true;
    // Splitting at LF leaves the CR and the folding blank on the pieces, and trimming drops both.
    // The decoded bytes are joined without a blank, as a mail reader does with adjacent encoded
    // words.
    for (const QByteArray& part : value.split('\n')) {
        const QString piece = QString::fromLatin1(part.trimmed());
        const QRegularExpressionMatch match = word.match(piece);
        if (!match.hasMatch() || piece.size() > 75) {
            *wellFormed = false;
            // Later words are still decoded, so a failing comparison shows as much of the text as
            // possible.
            continue;
        }
        // A character cut in two decodes to a replacement character and does not survive the round
        // trip. The test for 0xEF, the first byte of that character in UTF-8, also rejects one
        // that was encoded as such; test texts must therefore avoid U+F000 to U+FFFF.
        const QByteArray decoded = QByteArray::fromBase64(match.captured(1).toLatin1());
        // Each word holds whole UTF-8 characters.
        if (QString::fromUtf8(decoded).toUtf8() != decoded || decoded.contains('\xEF'))
            *wellFormed = false;
        bytes += decoded;
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

TEST(MimeText, QuotedPrintableKeepsLinesAndMarksAMissingFinalBreak) {
    struct Case {
        QByteArray input;
        QByteArray expected;
    };
    // The umlaut literal is split before its "e" because a hex escape takes in every hex digit
    // that follows. A blank or tab is escaped only at the end of a line, where a transfer could
    // strip it.
    const Case cases[] = {
        {"Zeile\n", "Zeile\r\n"},
        {"Zeile", "Zeile="},  // no final break: soft break swallows the transfer's CR LF
        {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
        {"1 = 1\n", "1 =3D 1\r\n"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e\n",
         "Gr=C3=BC=C3=9Fe\r\n"},
        {"blank am Ende \nTab\t\n", "blank am Ende=20\r\nTab=09\r\n"},
        {"\n\n", "\r\n\r\n"},
        {".\n", ".\r\n"},  // dot-stuffing is the transfer's job
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeQuotedPrintable(c.input), c.expected) << c.input.constData();
}

TEST(MimeText, QuotedPrintableBreaksLongLinesSoftly) {
    // 100 plain characters and 40 two-byte letters encode to 100 + 40 * 6 = 340 characters, so
    // several soft breaks are needed.
    const QByteArray line = QByteArray(100, 'x') + QByteArray("\xC3\xA4", 2).repeated(40) + "\n";
    const QByteArray encoded = EncodeQuotedPrintable(line);
    QByteArray joined;
    for (const QByteArray& part : encoded.split('\n')) {
        EXPECT_LE(part.size(), 77) << part.constData();  // 76 characters and the CR
        QByteArray content = part;
        if (content.endsWith('\r'))
            content.chop(1);
        // The "=" of a soft break is no content. The piece after the final CR LF is empty and adds
        // nothing.
        if (content.endsWith('='))
            content.chop(1);
        joined += content;
    }
    EXPECT_EQ(joined, QByteArray(100, 'x') + QByteArray("=C3=A4").repeated(40));
}

TEST(MimeText, HeadersCarryNoControlCharactersAndEncodeNonAscii) {
    EXPECT_EQ(EncodeUnstructuredHeader("Subject", QStringLiteral("Larkwire Server Test")),
              "Subject: Larkwire Server Test");
    // CR, LF and tab each become one blank, hence two blanks after "Alarm". A line break let
    // through would turn the rest into a Bcc header of its own.
    EXPECT_EQ(EncodeUnstructuredHeader("Subject", QStringLiteral("Alarm\r\nBcc: x@y\t!")),
              "Subject: Alarm  Bcc: x@y !");

    // Two of these are plain ASCII and must be encoded all the same: one looks like an encoded
    // word and would be decoded by the reader, the other is too long for one line.
    const QString subjects[] = {
        QStringLiteral("Larkwire Server Test E-Mail Gerätedaten: Küche"),
        QStringLiteral("€").repeated(40) + QStringLiteral("äöüß"),
        QStringLiteral("looks =?UTF-8?B?encoded?= but is not"),
        QString(1000, u'a'),
        QStringLiteral("Über\nzwei Zeilen"),
    };
    for (const QString& subject : subjects) {
        const QByteArray header = EncodeUnstructuredHeader("Subject", subject);
        ASSERT_TRUE(header.startsWith("Subject: "));
        const QByteArray value = header.mid(9);
        // Line breaks only as folding (CR LF followed by a blank).
        EXPECT_EQ(value.count('\r'), value.count("\r\n "));
        EXPECT_EQ(value.count('\n'), value.count("\r\n "));
        bool wellFormed = false;
        // The cleaned text is the reference, because the line feed in the last subject is not
        // meant to survive.
        EXPECT_EQ(DecodeWords(value, &wellFormed), CleanHeaderText(subject));
        EXPECT_TRUE(wellFormed) << value.constData();
    }
}

// An ASCII name becomes a quoted string with backslashes before quotes and backslashes. A name
// with an umlaut becomes encoded words without quotes around them, since DecodeWords rejects a
// piece that starts with a quote.
TEST(MimeText, DisplayNamesAreQuotedOrEncoded) {
    EXPECT_EQ(EncodeDisplayName(QStringLiteral("Larkwire Server")), "\"Larkwire Server\"");
    EXPECT_EQ(EncodeDisplayName(QStringLiteral("a \"b\" \\c")), "\"a \\\"b\\\" \\\\c\"");
    bool wellFormed = false;
    EXPECT_EQ(DecodeWords(EncodeDisplayName(QStringLiteral("Müller\r\nBcc: x")), &wellFormed),
              QStringLiteral("Müller  Bcc: x"));
    EXPECT_TRUE(wellFormed);
}

TEST(MimeText, OnlyPlainAddressesAreUsable) {
    struct Case {
        const char* address;
        bool usable;
    };
    // A comma would name a second recipient, and a line break would end the SMTP command and begin
    // another.
    const Case cases[] = {
        {"anna@example.com", true},
        {"a.b+c@mail.example.de", true},
        {"", false},
        {"anna", false},
        {"anna@", false},
        {"a b@example.com", false},
        {"anna@example.com>", false},
        {"<anna@example.com>", false},
        {"a@b,c@d", false},
        {"a@b\r\nRCPT TO:<c@d>", false},
        {"jürgen@example.com", false},
        {"a@b@c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUsableMailAddress(QString::fromUtf8(c.address)), c.usable) << c.address;
}

TEST(MimeText, MessageFilesRecipientsByTypeAndKeepsBccOutOfHeaders) {
    TMailAccount account;
    account.DeliverName = QStringLiteral("Larkwire Server");
    account.DeliverAdress = QStringLiteral("server@larkwire.test");
    TMailMessage message;
    // The empty and the blank entry must vanish and the padded one must be trimmed, both in the
    // recipient list and in the headers.
    message.Recipients = {QString(), QStringLiteral(" anna@larkwire.test "), QStringLiteral("  "),
                          QStringLiteral("bert@larkwire.test")};
    message.ReplyTo = QStringLiteral("antwort@larkwire.test");
    message.Subject = QStringLiteral("Betreff");
    message.Body = QStringLiteral("Text\n");
    EXPECT_EQ(MailRecipients(message), QStringList({QStringLiteral("anna@larkwire.test"),
                                                    QStringLiteral("bert@larkwire.test")}));

    struct Case {
        int type;
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {RecipientTo, "\r\nTo: anna@larkwire.test,\r\n bert@larkwire.test\r\n", "\r\nCc:"},
        {RecipientCc, "\r\nCc: anna@larkwire.test,\r\n bert@larkwire.test\r\n", "\r\nTo: anna"},
        {RecipientBcc, "\r\nTo: undisclosed-recipients:;\r\n", "anna@"},
    };
    for (const Case& c : cases) {
        message.RecipientType = c.type;
        const QByteArray built = BuildMailMessage(
            account, message, QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)), "<id@larkwire.test>");
        // Adding 2 keeps the CR LF of the last header, so patterns that end in a line break match
        // wherever the header stands.
        const QByteArray head = built.left(built.indexOf("\r\n\r\n") + 2);
        EXPECT_TRUE(head.contains(c.present)) << c.type << head.constData();
        EXPECT_FALSE(head.contains(c.absent)) << c.type << head.constData();
        // The comparison stops before the zone offset, which depends on the machine's time zone.
        EXPECT_TRUE(head.startsWith("Date: 14 Dec 2024 09:05:03 ")) << head.constData();
        EXPECT_TRUE(head.contains("\r\nFrom: \"Larkwire Server\" <server@larkwire.test>\r\n"));
        EXPECT_TRUE(head.contains("\r\nReply-To: <antwort@larkwire.test>\r\n"));
        EXPECT_TRUE(head.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
        EXPECT_TRUE(built.endsWith("\r\n\r\nText\r\n"));
    }
}
