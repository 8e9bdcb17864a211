/*
 * Checks mail delivery against a local SMTP server: the result code, the dialog, error and hint
 * texts, and the mail as the server received it. The fixture supplies server options, an account
 * and a message that fit together, and a test changes just the part it is about before calling
 * SendMail or DeliverMail. The expected codes follow the stage reached: trouble with connection,
 * TLS or login gives SendMailLoginFailed, while refused or unusable recipients and refused
 * messages give SendMailSendFailed. The last tests cover line breaks in header values, awkward
 * body lines, recipient types and a cancel from another thread.
 */
#include "notify/SendMail.h"

#include "notify/CurlSupport.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <future>

#include <QElapsedTimer>

namespace {

class SendMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        // Get() returns a reference, so a failure can't show as null: it shows as an empty CaFile,
        // with the reason in error.
        certificates = &TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates->CaFile.isEmpty()) << error.toStdString();
    }

    // This certificate pair fits the CA file that Account() names, so an unchanged server and
    // account pass verification. Change one side alone and the TLS handshake is expected to fail.
    TSmtpServerOptions ServerOptions() const {
        TSmtpServerOptions options;
        options.CertFile = certificates->ServerCert;
        options.KeyFile = certificates->ServerKey;
        return options;
    }

    // The login is the one the test server accepts, and the host has to be a name its certificate
    // covers. The limits are in milliseconds: 5 seconds to connect and 15 for the whole transfer,
    // which tests about time-outs or cancelling override.
    TMailAccount Account(int port) const {
        TMailAccount account;
        account.Host = QStringLiteral("127.0.0.1");
        account.Port = port;
        account.UserName = QStringLiteral("larkwire");
        account.Password = QStringLiteral("Geheim-123");
        account.DeliverName = QStringLiteral("Larkwire Server");
        account.DeliverAdress = QStringLiteral("server@larkwire.test");
        account.CAFile = certificates->CaFile;
        account.ConnectTimeoutMs = 5000;
        account.TotalTimeoutMs = 15000;
        return account;
    }

    static TMailMessage Message() {
        TMailMessage message;
        message.ReplyTo = QStringLiteral("antwort@larkwire.test");
        message.Subject = QStringLiteral("Larkwire Server Test E-Mail Versand");
        message.Body = QStringLiteral("Hallo\n");
        message.Recipients = {QStringLiteral("anna@larkwire.test")};
        return message;
    }

    // Points to the object Get() refers to; the fixture doesn't own it and must not delete it.
    const TTestCertificates* certificates = nullptr;
};

// Joins a folded header into one line by removing the line breaks. The space that starts a
// continuation line stays, so "a, \r\n b" becomes "a,  b" with two spaces.
QString HeaderValue(const TReceivedMail& mail, const QString& name) {
    QString value = mail.Header(name);
    return value.remove(QLatin1String("\r\n")).remove(u'\n');
}

}  // namespace

TEST_F(SendMailTest, DeliversOverImplicitTlsWithLogin) {
    TSmtpServer server;
    ASSERT_TRUE(server.Start(ServerOptions())) << server.Failure().toStdString();
    TScriptedDialogs dialogs;
    QString error;

    EXPECT_EQ(SendMail(Account(server.Port()), Message(), &dialogs, &error), SendMailOk)
        << error.toStdString();

    // Success is reported in a box as well, so a caller that passes dialogs gets exactly one
    // message here.
    EXPECT_EQ(dialogs.Asked, QStringList{QStringLiteral("Information: Email sent successfully!")});
    const std::vector<TReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    const TReceivedMail& mail = mails[0];
    EXPECT_TRUE(mail.Authenticated);
    // The envelope sender is the bare address, while the From header checked below also carries
    // the quoted display name.
    EXPECT_EQ(mail.MailFrom, QStringLiteral("server@larkwire.test"));
    EXPECT_EQ(mail.RcptTos, QStringList{QStringLiteral("anna@larkwire.test")});
    EXPECT_EQ(mail.From, QStringLiteral("\"Larkwire Server\" <server@larkwire.test>"));
    EXPECT_EQ(HeaderValue(mail, QStringLiteral("To")), QStringLiteral("anna@larkwire.test"));
    EXPECT_EQ(HeaderValue(mail, QStringLiteral("Reply-To")),
              QStringLiteral("<antwort@larkwire.test>"));
    EXPECT_EQ(mail.Subject, QStringLiteral("Larkwire Server Test E-Mail Versand"));
    EXPECT_EQ(HeaderValue(mail, QStringLiteral("Content-Type")),
              QStringLiteral("text/plain; charset=UTF-8"));
    EXPECT_EQ(HeaderValue(mail, QStringLiteral("MIME-Version")), QStringLiteral("1.0"));
    // The date changes with every run, so just its presence is checked; of the Message-ID, just
    // the domain at its end.
    EXPECT_TRUE(mail.HasHeader(QStringLiteral("Date")));
    EXPECT_TRUE(HeaderValue(mail, QStringLiteral("Message-ID")).endsWith(u"@larkwire.test>"));
    EXPECT_EQ(mail.BodyLf(), "Hallo\n");
}

TEST_F(SendMailTest, ConnectionTlsAndLoginFailuresGiveOneAndSendNothing) {
    struct Case {
        const char* name;
        QString cert;
        QString key;
        QString password;
        QString caFile;
        bool closedPort;
    };
    const TTestCertificates& c = *certificates;
    const QString goodPassword = QStringLiteral("Geheim-123");
    // The cases fail at different points: the TCP connection, the loading of the CA file, the
    // check of the certificate's issuer or host name, and the login. The caller is expected to get
    // the same code for them all.
    const Case cases[] = {
        {"wrong password", c.ServerCert, c.ServerKey, QStringLiteral("falsch"), c.CaFile, false},
        {"certificate from an unknown CA", c.RogueServerCert, c.RogueServerKey, goodPassword,
         c.CaFile, false},
        {"certificate for another host", c.OtherHostCert, c.OtherHostKey, goodPassword, c.CaFile,
         false},
        {"trusted CA file missing", c.ServerCert, c.ServerKey, goodPassword,
         c.CaFile + QStringLiteral(".missing"), false},
        {"nobody listening", QString(), QString(), goodPassword, c.CaFile, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new server for each case, so its list of received mails starts empty.
        TSmtpServer server;
        // The closed port stays in use when no server is started, which gives the "nobody
        // listening" case its refused connection.
        int port = ClosedPort();
        if (!test.closedPort) {
            TSmtpServerOptions options = ServerOptions();
            options.CertFile = test.cert;
            options.KeyFile = test.key;
            ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
            port = server.Port();
        }
        TMailAccount account = Account(port);
        account.Password = test.password;
        account.CAFile = test.caFile;
        TScriptedDialogs dialogs;

        EXPECT_EQ(SendMail(account, Message(), &dialogs), SendMailLoginFailed);

        ASSERT_EQ(dialogs.Asked.size(), 1);
        EXPECT_TRUE(dialogs.Asked[0].startsWith(
            QStringLiteral("Warning: Email Client can not authenticate: ")))
            << dialogs.Asked[0].toStdString();
        // Longer than the bare prefix means that a reason follows it.
        EXPECT_GT(dialogs.Asked[0].size(),
                  QStringLiteral("Warning: Email Client can not authenticate: ").size());
        if (!test.closedPort) {
            EXPECT_TRUE(server.Received().empty());
        }
    }
}

// The hint depends on the stage that failed: no TLS at all, a certificate that isn't trusted, or a
// refused login. Its text is compared in full, so a change of wording in the program has to be
// made here too.
TEST_F(SendMailTest, AFailedLoginSaysOnASecondLineWhatToCheck) {
    const TTestCertificates& c = *certificates;
    const QString wrongPort = QStringLiteral(
        "Hinweis: Die verschlüsselte Verbindung kam nicht zustande. Das Programm verschlüsselt "
        "vom ersten Byte an (implizites TLS), das bieten fast alle Anbieter auf Port 465 an: "
        "bitte den SMTP Port prüfen.");
    const QString untrusted = QStringLiteral(
        "Hinweis: Dem Zertifikat des Mailservers wird nicht vertraut. Stammt es von einer "
        "eigenen Zertifizierungsstelle, deren Zertifikat in der Einstellungsdatei unter [EMail] "
        "als CAFile eintragen; der SMTP Host muss so lauten, wie es im Zertifikat steht.");
    const QString login = QStringLiteral(
        "Hinweis: Der Mailserver hat die Anmeldung abgelehnt: bitte Benutzername und Kennwort "
        "prüfen.");
    struct Case {
        const char* name;
        bool plainServer;  // no TLS: the port of a server that speaks STARTTLS, or none
        QString cert;
        QString caFile;
        QString password;
        QString hint;
    };
    const QString goodPassword = QStringLiteral("Geheim-123");
    // The two certificate cases come from opposite sides, a good certificate with no CA named and
    // a foreign certificate with the CA named, and both must end in the same hint.
    const Case cases[] = {
        {"a port without implicit TLS", true, c.ServerCert, c.CaFile, goodPassword, wrongPort},
        {"a private CA not named as CAFile", false, c.ServerCert, QString(), goodPassword,
         untrusted},
        {"a certificate from a CA nobody trusts", false, c.RogueServerCert, c.CaFile, goodPassword,
         untrusted},
        {"the login refused", false, c.ServerCert, c.CaFile, QStringLiteral("falsch"), login},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TSmtpServerOptions options = ServerOptions();
        options.Plain = test.plainServer;
        options.CertFile = test.cert;
        // A private key has to belong to its certificate, so the rogue certificate brings its own;
        // the other cases share the normal key.
        options.KeyFile = test.cert == c.RogueServerCert ? c.RogueServerKey : c.ServerKey;
        TSmtpServer server;
        ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
        TMailAccount account = Account(server.Port());
        account.Password = test.password;
        account.CAFile = test.caFile;
        TScriptedDialogs dialogs;
        QString error;
        QString hint;

        EXPECT_EQ(SendMail(account, Message(), &dialogs, &error, nullptr, &hint),
                  SendMailLoginFailed);

        EXPECT_EQ(hint, test.hint) << error.toStdString();
        // The client's own text stays as it is on the first line; the hint is the second.
        EXPECT_EQ(dialogs.Asked,
                  QStringList{QStringLiteral("Warning: Email Client can not authenticate: ") +
                              error + u'\n' + test.hint});
        // With no line break in the error itself, the one in the box is certain to be the border
        // between error and hint.
        EXPECT_FALSE(error.contains(u'\n'));
        EXPECT_TRUE(server.Received().empty());
    }
    // A refusal after the login is no set-up fault: no hint.
    TSmtpServerOptions refusing = ServerOptions();
    // Refusing the message data comes after a successful login, so the code changes to
    // SendMailSendFailed.
    refusing.RefuseData = true;
    TSmtpServer server;
    ASSERT_TRUE(server.Start(refusing)) << server.Failure().toStdString();
    // Filled beforehand, so the check below proves that SendMail clears the hint rather than
    // leaving an old one in place.
    QString hint = QStringLiteral("alt");
    EXPECT_EQ(SendMail(Account(server.Port()), Message(), nullptr, nullptr, nullptr, &hint),
              SendMailSendFailed);
    EXPECT_EQ(hint, QString());
}

TEST_F(SendMailTest, RefusedRecipientOrMessageGivesTwo) {
    struct Case {
        const char* name;
        QStringList refuseRecipients;
        bool refuseData;
    };
    // The first case refuses Bert but not Anna, the second accepts both and refuses the message
    // itself.
    const Case cases[] = {
        {"one of two recipients refused", {QStringLiteral("bert@larkwire.test")}, false},
        {"message refused after DATA", {}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TSmtpServerOptions options = ServerOptions();
        options.RefuseRecipients = test.refuseRecipients;
        options.RefuseData = test.refuseData;
        TSmtpServer server;
        ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
        TMailMessage message = Message();
        // Added in both cases, so the first has one recipient that is accepted and one that is
        // refused.
        message.Recipients << QStringLiteral("bert@larkwire.test");
        TScriptedDialogs dialogs;

        EXPECT_EQ(SendMail(Account(server.Port()), message, &dialogs), SendMailSendFailed);

        ASSERT_EQ(dialogs.Asked.size(), 1);
        EXPECT_TRUE(dialogs.Asked[0].startsWith(
            QStringLiteral("Warning: Error while sending Email message: ")))
            << dialogs.Asked[0].toStdString();
        // Delivery is all or nothing: with Bert refused, Anna doesn't get the mail either.
        EXPECT_TRUE(server.Received().empty());
    }
}

TEST_F(SendMailTest, ADeliveryTellsTheServersOwnRefusalOrWhyItFailed) {
    // Refused means that the server itself said no, and Answer then holds its reply line. Without
    // a reply, as with an untrusted certificate or a closed port, Refused is false and Answer
    // gives a local reason. A wrong password is both a login failure and a refusal.
    struct Case {
        const char* name;
        TSmtpServerOptions options;
        QString password;
        bool listening;
        int result;
        bool refused;
        QString answer;  // the whole answer of a refusal; empty: any reason of a failure
    };
    // The other option sets start as copies of this one, so each differs from a working server in
    // a single respect.
    const TSmtpServerOptions plain = ServerOptions();
    TSmtpServerOptions refuseData = plain;
    refuseData.RefuseData = true;
    TSmtpServerOptions refuseRecipient = plain;
    refuseRecipient.RefuseRecipients = {QStringLiteral("anna@larkwire.test")};
    TSmtpServerOptions busy = plain;
    busy.RefuseFirst = 1;
    // Reply codes starting with 4 are temporary in SMTP and those starting with 5 permanent. The
    // test expects both to count as refusals, so a caller that wants to try again must look at the
    // code in Answer.
    busy.RefuseAnswer = QStringLiteral("452 4.2.2 Postfach voll, bitte spaeter");
    TSmtpServerOptions rogue = plain;
    rogue.CertFile = certificates->RogueServerCert;
    rogue.KeyFile = certificates->RogueServerKey;
    const QString good = QStringLiteral("Geheim-123");
    const Case cases[] = {
        {"accepted", plain, good, true, SendMailOk, false, QString()},
        {"message refused", refuseData, good, true, SendMailSendFailed, true,
         QStringLiteral("554 5.6.0 Message refused")},
        {"recipient refused", refuseRecipient, good, true, SendMailSendFailed, true,
         QStringLiteral("550 5.1.1 Recipient refused")},
        {"mailbox full for now", busy, good, true, SendMailSendFailed, true,
         QStringLiteral("452 4.2.2 Postfach voll, bitte spaeter")},
        {"wrong password", plain, QStringLiteral("falsch"), true, SendMailLoginFailed, true,
         QStringLiteral("535 5.7.8 Authentication credentials invalid")},
        {"untrusted certificate", rogue, good, true, SendMailLoginFailed, false, QString()},
        {"nobody listening", plain, good, false, SendMailLoginFailed, false, QString()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TSmtpServer server;
        int port = ClosedPort();
        if (test.listening) {
            ASSERT_TRUE(server.Start(test.options)) << server.Failure().toStdString();
            port = server.Port();
        }
        TMailAccount account = Account(port);
        account.Password = test.password;

        // DeliverMail takes neither dialogs nor an error pointer; what a caller learns is in the
        // returned value.
        const TMailDelivery delivery = DeliverMail(account, Message());

        EXPECT_EQ(delivery.Result, test.result);
        EXPECT_EQ(delivery.Refused, test.refused);
        if (test.result == SendMailOk) {
            EXPECT_TRUE(delivery.Answer.isEmpty());
            EXPECT_EQ(server.Received().size(), 1u);
        } else if (test.refused) {
            EXPECT_EQ(delivery.Answer, test.answer);
        } else {
            // The wording of a local reason isn't fixed, so the test asks that there is one and
            // that it doesn't contain the password.
            EXPECT_FALSE(delivery.Answer.isEmpty());
            EXPECT_FALSE(delivery.Answer.contains(account.Password));
        }
    }
}

// A server that repeats the login in its refusal: what is stored, logged and shown of its
// answer holds no form of the password or of the AUTH arguments, and still the server's words.
TEST_F(SendMailTest, ARefusalThatRepeatsTheLoginIsKeptWithoutIt) {
    TSmtpServerOptions options = ServerOptions();
    options.EchoLogin = true;
    TSmtpServer server;
    ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
    TMailAccount account = Account(server.Port());
    account.Password = QStringLiteral("Sehr-Geheim#42");
    const QByteArray user = account.UserName.toUtf8();
    const QByteArray password = account.Password.toUtf8();
    // The forms in which a login travels: the password as typed, password and user name in Base64
    // as AUTH LOGIN sends them, and the AUTH PLAIN argument. That last one is NUL, user, NUL,
    // password: 1 + 8 + 1 + 14 = 24 bytes, or 32 Base64 characters. The first NUL is built as a
    // QByteArray because a "\0" literal would count as an empty string.
    const QStringList secrets = {
        account.Password,
        QString::fromLatin1(password.toBase64()),
        QString::fromLatin1(user.toBase64()),
        QString::fromLatin1((QByteArray(1, '\0') + user + '\0' + password).toBase64()),
    };
    const auto expectWithoutLogin = [&](const QString& text) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    };

    const TMailDelivery delivery = DeliverMail(account, Message());
    EXPECT_EQ(delivery.Result, SendMailLoginFailed);
    EXPECT_TRUE(delivery.Refused);
    EXPECT_TRUE(delivery.Answer.startsWith(QStringLiteral("535 5.7.8 Abgelehnt: AUTH ")))
        << delivery.Answer.toStdString();
    EXPECT_TRUE(delivery.Answer.contains(QStringLiteral("***")));
    // The user name may stay in plain form; the list above holds just its Base64 form. The
    // server's words around the masked parts have to survive, since they explain the refusal.
    EXPECT_TRUE(delivery.Answer.contains(QStringLiteral("fuer larkwire mit ***")))
        << delivery.Answer.toStdString();
    expectWithoutLogin(delivery.Answer);

    // The test mail's box and its error text.
    TScriptedDialogs dialogs;
    QString errorText;
    QString hint;
    // A second attempt through SendMail, because the box and the error text are outputs of their
    // own and have to be masked as well.
    EXPECT_EQ(SendMail(account, Message(), &dialogs, &errorText, nullptr, &hint),
              SendMailLoginFailed);
    ASSERT_EQ(dialogs.Asked.size(), 1);
    expectWithoutLogin(dialogs.Asked[0]);
    expectWithoutLogin(errorText);
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(SendMailTest, SilentServerFailsWithinTheTimeOut) {
    TSilentServer silent;
    TMailAccount account = Account(silent.Port());
    // One second to connect and two in all; the bound of ten seconds below leaves room for a slow
    // machine.
    account.ConnectTimeoutMs = 1000;
    account.TotalTimeoutMs = 2000;
    QElapsedTimer elapsed;
    elapsed.start();

    // Running out of time before the login counts as a login failure. No dialogs are passed, so
    // the result is the sole report.
    EXPECT_EQ(SendMail(account, Message(), nullptr), SendMailLoginFailed);
    EXPECT_LT(elapsed.elapsed(), 10000);  // only catches a hang
}

TEST_F(SendMailTest, HeaderValuesCannotAddHeadersOrRecipients) {
    TSmtpServer server;
    ASSERT_TRUE(server.Start(ServerOptions())) << server.Failure().toStdString();
    TMailAccount account = Account(server.Port());
    // Written to the mail unchanged, the CR LF would end the From line and turn the rest into a
    // header of its own.
    account.DeliverName = QStringLiteral("Server\r\nX-Injected: 1");
    TMailMessage message = Message();
    message.Subject =
        QStringLiteral("Larkwire Server Nachricht von: Alarm\r\nBcc: evil@larkwire.test");

    // Such values are made harmless, not rejected: the mail still goes out.
    ASSERT_EQ(SendMail(account, message, nullptr), SendMailOk);

    const std::vector<TReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    // The address in the subject must not become an envelope recipient.
    EXPECT_EQ(mails[0].RcptTos, QStringList{QStringLiteral("anna@larkwire.test")});
    // CR and LF each turn into a space, which is why two spaces stand between "Alarm" and "Bcc".
    EXPECT_EQ(mails[0].Subject,
              QStringLiteral("Larkwire Server Nachricht von: Alarm  Bcc: evil@larkwire.test"));
    EXPECT_FALSE(mails[0].HasHeader(QStringLiteral("Bcc")));
    EXPECT_FALSE(mails[0].HasHeader(QStringLiteral("X-Injected")));
    EXPECT_EQ(mails[0].From, QStringLiteral("\"Server  X-Injected: 1\" <server@larkwire.test>"));
}

TEST_F(SendMailTest, UmlautsLongLinesAndDotLinesArriveUnchanged) {
    TSmtpServer server;
    ASSERT_TRUE(server.Start(ServerOptions())) << server.Failure().toStdString();
    TMailAccount account = Account(server.Port());
    account.DeliverName = QStringLiteral("Müller Gerätebau");
    TMailMessage message = Message();
    // Non-ASCII header text travels as encoded words of at most 75 characters, so a subject this
    // long has to be split into several and must come back joined without gaps.
    message.Subject =
        QStringLiteral("Larkwire Server Test E-Mail Gerätedaten: Küche Süd – Übergrößenlager");
    // Covers what transport can damage. A line with a single dot would end the SMTP message unless
    // a second dot is added in transit, and lines starting with dots could lose one. The 300
    // characters need wrapping under encodings with short lines, and the last line has no line
    // break, which must not be added.
    const QString body = QStringLiteral(".\n..zwei Punkte\n.eins\nÄÖÜ äöü ß €\n") +
                         QString(300, u'x') + QStringLiteral("\n\nEnde ohne Umbruch");
    message.Body = body;

    ASSERT_EQ(SendMail(account, message, nullptr), SendMailOk);

    const std::vector<TReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].BodyLf(), body.toUtf8());
    EXPECT_EQ(mails[0].Subject, message.Subject);
    // No quotes around this name, unlike the plain ASCII one: encoded words may not stand inside a
    // quoted string.
    EXPECT_EQ(mails[0].From, QStringLiteral("Müller Gerätebau <server@larkwire.test>"));
    // SMTP allows 998 characters plus CR LF. Splitting at LF leaves the CR on the line, hence 999.
    for (const QByteArray& line : mails[0].Raw.split('\n'))
        EXPECT_LE(line.size(), 999);
}

// The type changes the visible headers, never the envelope: both addresses are expected as
// recipients in the three cases.
TEST_F(SendMailTest, RecipientTypeChoosesToCcOrEnvelopeOnly) {
    struct Case {
        int type;
        QString to;  // null: no such header
        QString cc;
    };
    const QString both = QStringLiteral("anna@larkwire.test, bert@larkwire.test");
    // For Bcc the To header holds an empty address group, so the mail has a To line that names
    // nobody.
    const Case cases[] = {
        {RecipientTo, both, QString()},
        {RecipientCc, QString(), both},
        {RecipientBcc, QStringLiteral("undisclosed-recipients:;"), QString()},
    };
    // One server takes the three mails, and they are matched to the cases by position, so the
    // sending order must stay the order of the table.
    TSmtpServer server;
    ASSERT_TRUE(server.Start(ServerOptions())) << server.Failure().toStdString();
    for (const Case& test : cases) {
        TMailMessage message = Message();
        // Four entries, two of them blank: blank ones are dropped and the others trimmed, which
        // leaves Anna and Bert.
        message.Recipients = {QString(), QStringLiteral(" anna@larkwire.test"),
                              QStringLiteral("  "), QStringLiteral("bert@larkwire.test ")};
        message.RecipientType = test.type;
        ASSERT_EQ(SendMail(Account(server.Port()), message, nullptr), SendMailOk);
    }
    const std::vector<TReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), std::size(cases));
    for (size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        EXPECT_EQ(mails[i].RcptTos, QStringList({QStringLiteral("anna@larkwire.test"),
                                                 QStringLiteral("bert@larkwire.test")}));
        // A header folded after a comma comes out of HeaderValue() with two spaces there; reducing
        // them to one makes the result independent of where the line was folded.
        EXPECT_EQ(HeaderValue(mails[i], QStringLiteral("To"))
                      .replace(QLatin1String(",  "), QLatin1String(", ")),
                  cases[i].to);
        EXPECT_EQ(HeaderValue(mails[i], QStringLiteral("Cc"))
                      .replace(QLatin1String(",  "), QLatin1String(", ")),
                  cases[i].cc);
        // Searches the whole raw mail, so the word may not appear in the body or subject either.
        EXPECT_FALSE(mails[i].Raw.contains("Bcc"));
    }
}

TEST_F(SendMailTest, UnusableRecipientsFailWithoutConnecting) {
    // Nothing listens: had SendMail tried to connect, the result would be 1.
    const QStringList cases[] = {
        {QString(), QStringLiteral("   ")},
        {QStringLiteral("anna@larkwire.test"), QStringLiteral("bert@larkwire.test> NOTIFY=NEVER")},
    };
    // The first list has nothing left after trimming. In the second, the ">" would close the
    // address early and pass the rest to the server as a parameter of the RCPT command; this one
    // bad entry fails the whole mail, Anna's valid address included.
    for (const QStringList& recipients : cases) {
        TMailMessage message = Message();
        message.Recipients = recipients;
        TScriptedDialogs dialogs;
        EXPECT_EQ(SendMail(Account(ClosedPort()), message, &dialogs), SendMailSendFailed);
        ASSERT_EQ(dialogs.Asked.size(), 1);
        EXPECT_TRUE(dialogs.Asked[0].startsWith(
            QStringLiteral("Warning: Error while sending Email message: ")));
    }
}

TEST_F(SendMailTest, ACancelledTransferEndsWhileTheServerStillStalls) {
    TSmtpServerOptions options = ServerOptions();
    options.Stall = true;
    TSmtpServer server;
    ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
    TMailAccount account = Account(server.Port());
    account.TotalTimeoutMs = 3600 * 1000;  // only the cancel can end it
    // Like the error text below, declared before the future and so alive until the task has ended,
    // since the task uses both by reference.
    TTransferCancel cancel;
    QString error;
    auto sending = std::async(
        std::launch::async, [&] { return SendMail(account, Message(), nullptr, &error, &cancel); });
    QElapsedTimer guard;  // only against a hang
    guard.start();
    // Waits until the server holds the message, so that the cancel meets a transfer past its login
    // and not one still connecting.
    while (server.Held() == 0 && guard.elapsed() < 30000)
        QThread::msleep(5);
    ASSERT_EQ(server.Held(), 1) << "the message is taken in and its answer held back";

    cancel.Cancel();
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The login was already done, so the cancel is reported as a send failure. Reading error is in
    // order from here on, because get() returns after the task has finished writing it.
    EXPECT_EQ(sending.get(), SendMailSendFailed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(server.Held(), 1);  // still held: the server never answered
}
