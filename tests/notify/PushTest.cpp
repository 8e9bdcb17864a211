/*
 * Checks the push sender against a local HTTP test service: the request paths that arrive, the
 * verdicts handed back and the log entries written. The fixture starts that service and builds a
 * server state in a temporary directory; tests give the service's base URL directly to the send
 * functions or let SendPushMessages find it in the state's settings. The recipient key doubles as
 * the script for the answer, so choosing a key chooses success, an error body, status 500 or a
 * request that hangs. Where nobody should answer, a closed local port takes the service's place.
 */
#include "notify/Push.h"

#include "core/TDeviceData.h"
#include "core/TServerState.h"
#include "notify/CurlSupport.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <future>

#include <QTemporaryDir>

// The text is encoded by its UTF-8 bytes: Ä is the two bytes C3 84 and gives %C3%84, € is three
// bytes and gives %E2%82%AC. Dot, hyphen, underscore and tilde are encoded too, although URLs
// would allow them as they are. The slash matters most, since left alone it would split a segment
// in two.
TEST(Push, SegmentsKeepOnlyAsciiLettersAndDigits) {
    struct Case {
        QString text;
        QByteArray encoded;
    };
    const Case cases[] = {
        {QStringLiteral("Ä"), "%C3%84"},
        {QStringLiteral("ü/ ?"), "%C3%BC%2F%20%3F"},
        {QStringLiteral("AZaz09"), "AZaz09"},
        {QStringLiteral("a.b-c_d~e"), "a%2Eb%2Dc%5Fd%7Ee"},
        {QStringLiteral("&#%+"), "%26%23%25%2B"},
        {QStringLiteral("€"), "%E2%82%AC"},
        {QString(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodePushSegment(c.text), c.encoded) << c.text.toStdString();
}

namespace {

class PushServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // its service.
        ASSERT_TRUE(service.Start()) << service.Failure().toStdString();
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        // SendPushMessages has no URL parameter; this setting is what leads it to the test
        // service.
        state->Settings.PushBaseURL = service.BaseUrl();
    }

    // Declared first and so destroyed last: the state is gone before the directory is deleted.
    QTemporaryDir dir;
    TPushServer service;
    std::unique_ptr<TServerState> state;
};

}  // namespace

TEST_F(PushServiceTest, TitleAndMessageArriveAsTypedInTheirOwnSegments) {
    ASSERT_TRUE(SendSimplepush(QStringLiteral("Gerät / 1"), QStringLiteral("Tür offen? ja/nein"),
                               QStringLiteral("ok"), service.BaseUrl()));
    // Null title and message still leave their two empty segments, hence the double slash at the
    // end of "/send/k//".
    ASSERT_TRUE(SendSimplepush(QString(), QString(), QStringLiteral("k"), service.BaseUrl()));

    // The paths are compared still encoded and in order of arrival. The slash in "Gerät / 1" must
    // show as %2F, or the title would read as two segments.
    EXPECT_EQ(service.Paths(),
              QStringList(
                  {QStringLiteral("/send/ok/Ger%C3%A4t%20%2F%201/T%C3%BCr%20offen%3F%20ja%2Fnein"),
                   QStringLiteral("/send/k//")}));
}

TEST_F(PushServiceTest, OnlyTheExactSuccessBodyCounts) {
    struct Case {
        const char* key;  // the stand-in answers by key
        bool confirmed;
    };
    const Case cases[] = {
        {"ok", true},        // 200 {"status":"OK"}
        {"newline", false},  // the same with a line break after it
        {"blank", false},    // {"status": "OK"}
        {"e500", false},     // the success body with status 500
        {"error", false},    // {"status":"ERROR"}
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendSimplepush(QStringLiteral("T"), QStringLiteral("M"),
                                 QString::fromLatin1(c.key), service.BaseUrl()),
                  c.confirmed)
            << c.key;
    }
    // Five cases, five requests: the false verdicts come from the answers, not from requests that
    // never left.
    EXPECT_EQ(service.Paths().size(), static_cast<qsizetype>(std::size(cases)));

    // With no listener the connection itself fails, which has to give false just like a wrong
    // answer.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
    EXPECT_FALSE(
        SendSimplepush(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("ok"), refused));
}

TEST_F(PushServiceTest, ADeliveryTellsTheServicesAnswerOrWhyItFailed) {
    // Three outcomes are told apart: sent, refused by an answer from the service, and failed
    // without one, where both flags are false. A refusal's text is the status followed by the
    // body, as in "HTTP 500: {"status":"OK"}".
    struct Case {
        const char* key;
        bool reachable;
        bool sent;
        bool refused;
        QString answer;  // of a refusal; a failure only needs a reason
    };
    const Case cases[] = {
        {"ok", true, true, false, QString()},
        {"error", true, false, true, QStringLiteral(R"(HTTP 200: {"status":"ERROR"})")},
        {"e500", true, false, true, QStringLiteral(R"(HTTP 500: {"status":"OK"})")},
        {"geheim", false, false, false, QString()},
        // No key: nobody to deliver to, and no request goes out.
        {"", true, false, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString base = c.reachable ? service.BaseUrl()
                                         : QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
        const TPushDelivery delivery = DeliverSimplepush(QStringLiteral("T"), QStringLiteral("M"),
                                                         QString::fromLatin1(c.key), base);
        EXPECT_EQ(delivery.Sent, c.sent);
        EXPECT_EQ(delivery.Refused, c.refused);
        if (c.refused) {
            EXPECT_EQ(delivery.Answer, c.answer);
        } else if (!c.sent) {
            EXPECT_FALSE(delivery.Answer.isEmpty());
        }
        // The key is the recipient's secret: the reason of a failure does not show it.
        if (!c.reachable) {
            EXPECT_FALSE(delivery.Answer.contains(QString::fromLatin1(c.key)));
        }
    }
    // The key is the segment after "/send/", so a request with an empty key would show up as
    // "/send//".
    EXPECT_FALSE(service.Paths().join(u' ').contains(QStringLiteral("/send//")));
}

TEST_F(PushServiceTest, EachActiveRecipientInListOrderIsLogged) {
    TDeviceData device;
    device.DeviceName = QStringLiteral("Küchenmelder");
    const std::vector<TPushRecipient> recipients = {
        {QStringLiteral("Anna"), QStringLiteral("error"), true},
        {QStringLiteral("Bert"), QStringLiteral("ok"), true},
        {QStringLiteral("Carla"), QStringLiteral("ok"), false},
        {QStringLiteral("Dora"), QStringLiteral("ok"), true},
    };

    // Anna's failure alone makes the result false, yet Bert and Dora after her are still served.
    // Carla is inactive and gets neither a request nor a log entry.
    EXPECT_FALSE(SendPushMessages(QStringLiteral("Fenster offen"), device, recipients, *state));

    EXPECT_EQ(service.Paths(),
              QStringList({QStringLiteral("/send/error/K%C3%BCchenmelder/Fenster%20offen"),
                           QStringLiteral("/send/ok/K%C3%BCchenmelder/Fenster%20offen"),
                           QStringLiteral("/send/ok/K%C3%BCchenmelder/Fenster%20offen")}));
    EXPECT_EQ(LogMessages(state->LogFile()),  // newest first
              QStringList({QStringLiteral("Push Nachricht an Dora wurde versendet"),
                           QStringLiteral("Push Nachricht an Bert wurde versendet"),
                           QStringLiteral("Push Nachricht an Anna gescheitert")}));
}

TEST_F(PushServiceTest, NoActiveRecipientMeansNothingSentAndSuccess) {
    TDeviceData device;
    const std::vector<TPushRecipient> none;
    const std::vector<TPushRecipient> inactive = {
        {QStringLiteral("Anna"), QStringLiteral("ok"), false}};

    // Success here means that no delivery failed, so an empty list and a list of inactive
    // recipients both give true.
    EXPECT_TRUE(SendPushMessages(QStringLiteral("x"), device, none, *state));
    EXPECT_TRUE(SendPushMessages(QStringLiteral("x"), device, inactive, *state));

    EXPECT_TRUE(service.Paths().isEmpty());
    EXPECT_TRUE(LogMessages(state->LogFile()).isEmpty());
}

TEST_F(PushServiceTest, TestPushShowsTheVerdictAndLogsNothing) {
    TScriptedDialogs dialogs;
    // An empty key names nobody: it fails without asking the service.
    for (const QString& key : {QString(), QStringLiteral("error")})
        ShowTestPushOutcome(
            SendSimplepush(QStringLiteral("Test Message Modul"), QStringLiteral("Das ist ein Test"),
                           key, service.BaseUrl()),
            dialogs);

    EXPECT_EQ(dialogs.Asked, QStringList({QStringLiteral("Information: Versand fehlgeschlagen"),
                                          QStringLiteral("Information: Versand fehlgeschlagen")}));
    // Two attempts and two boxes, but one path: the request for the "error" key.
    EXPECT_EQ(
        service.Paths(),
        QStringList({QStringLiteral("/send/error/Test%20Message%20Modul/Das%20ist%20ein%20Test")}));
    EXPECT_TRUE(LogMessages(state->LogFile()).isEmpty());
}

TEST_F(PushServiceTest, ACancelledRequestEndsWhileTheServiceStillHoldsIt) {
    // Declared before the future, so it outlives it: the future from std::async waits in its
    // destructor for the task, which holds a pointer to this object.
    TTransferCancel cancel;
    auto sending = std::async(std::launch::async, [&] {
        // The limit of 3600 * 1000 ms is one hour, so an end within the 60 seconds allowed below
        // can't be the time-out.
        return SendSimplepush(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("hang"),
                              service.BaseUrl(), 3600 * 1000, &cancel);
    });
    QElapsedTimer guard;  // only against a hang
    guard.start();
    // Waiting for the path to appear makes sure that the cancel hits a request the service has
    // already received, not one still to be started.
    while (service.Paths().isEmpty() && guard.elapsed() < 30000)
        QThread::msleep(5);
    ASSERT_EQ(service.Paths(), QStringList{QStringLiteral("/send/hang/T/M")});

    cancel.Cancel();
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(sending.get());
}
