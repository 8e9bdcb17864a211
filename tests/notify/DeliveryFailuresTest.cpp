// Which notifications stand failed and how many the operator has not looked at.

#include "notify/TDeliveryFailures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds one record of a delivery attempt. The device and the received time together name the
// report, so "tor", 1 and "tor", 2 are two reports, and "keller", 1 is a third.
TDeliveryRecord Attempt(const char* device, double received, TDeliveryChannel channel,
                        const char* recipients, TDeliveryResult result) {
    TDeliveryRecord record;
    record.DeviceID = QString::fromUtf8(device);
    record.ReportReceived = received;
    record.Channel = channel;
    record.Recipients = QString::fromUtf8(recipients);
    record.Result = result;
    return record;
}

constexpr auto Mail = TDeliveryChannel::Mail;
constexpr auto Push = TDeliveryChannel::Push;
constexpr auto Sent = TDeliveryResult::Sent;
constexpr auto Refused = TDeliveryResult::Refused;
constexpr auto Failed = TDeliveryResult::Failed;

// Attempts compete only when device, received time, channel and recipient all match, and the later
// one taken then decides. Mail sent to "a" therefore leaves a failed push to "Anna" standing, and
// Anna's success leaves Ben's failure standing.
TEST(DeliveryFailures, TheNewestAttemptOfEachWayAndRecipientDecides) {
    const struct {
        const char* name;
        std::vector<TDeliveryRecord> attempts;
        bool failed;  // report tor/1 stands failed afterwards
        // Counted over all reports, unlike the flag above: failures of tor/2 and keller/1 give 2
        // here while tor/1 is not failed. Repeated failures of one notification add only 1.
        int unseen;
    } cases[] = {
        {"sent", {Attempt("tor", 1, Mail, "a", Sent)}, false, 0},
        {"refused", {Attempt("tor", 1, Mail, "a", Refused)}, true, 1},
        {"refused, then sent by a retry",
         {Attempt("tor", 1, Mail, "a", Refused), Attempt("tor", 1, Mail, "a", Sent)},
         false,
         0},
        {"two retries that fail count once",
         {Attempt("tor", 1, Mail, "a", Failed), Attempt("tor", 1, Mail, "a", Failed)},
         true,
         1},
        {"the mail went, one push recipient failed",
         {Attempt("tor", 1, Mail, "a", Sent), Attempt("tor", 1, Push, "Anna", Sent),
          Attempt("tor", 1, Push, "Ben", Failed)},
         true,
         1},
        {"another report's failure is not this one's",
         {Attempt("tor", 2, Mail, "a", Failed), Attempt("keller", 1, Mail, "a", Failed)},
         false,
         2},
        {"a sent mail does not clear a failed push",
         {Attempt("tor", 1, Push, "Anna", Failed), Attempt("tor", 1, Mail, "a", Sent)},
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, since failures and the unseen count build up from one
        // attempt to the next.
        TDeliveryFailures failures;
        for (const TDeliveryRecord& attempt : c.attempts)
            failures.Take(attempt);
        EXPECT_EQ(failures.ReportFailed(QStringLiteral("tor"), 1), c.failed);
        EXPECT_EQ(failures.Unseen(), c.unseen);
    }
}

TEST(DeliveryFailures, SeenEmptiesTheCountButNotTheMarks) {
    TDeliveryFailures failures;
    int changed = 0;
    // With no receiver object given, Qt runs the lambda inside the emitting call, so the counter
    // can be checked straight after it without an event loop.
    QObject::connect(&failures, &TDeliveryFailures::Changed, [&changed] { ++changed; });
    failures.Take(Attempt("tor", 1, Mail, "a", Refused));
    failures.Take(Attempt("tor", 2, Mail, "a", Refused));
    EXPECT_EQ(failures.Unseen(), 2);
    EXPECT_EQ(changed, 2);
    failures.Seen();
    EXPECT_EQ(failures.Unseen(), 0);
    EXPECT_TRUE(failures.ReportFailed(QStringLiteral("tor"), 1));
    // Two failures taken and one Seen that emptied the count make three signals.
    EXPECT_EQ(changed, 3);
    failures.Seen();  // nothing new: no signal
    EXPECT_EQ(changed, 3);
    // The same notification failing again after it was seen is news again.
    failures.Take(Attempt("tor", 1, Mail, "a", Refused));
    EXPECT_EQ(failures.Unseen(), 1);
    failures.Take(Attempt("tor", 1, Mail, "a", Sent));
    // A success takes back an unseen failure without a call to Seen, so the count drops from 1 to
    // 0. The mark of tor/2 is untouched.
    EXPECT_EQ(failures.Unseen(), 0);
    EXPECT_FALSE(failures.ReportFailed(QStringLiteral("tor"), 1));
    EXPECT_TRUE(failures.ReportFailed(QStringLiteral("tor"), 2));
}

TEST(DeliveryFailures, AnEarlierRunsLogMarksTheReportsAgainWithoutCountingThem) {
    TDeliveryFailures failures;
    // Newest first, as the delivery log gives them.
    failures.Restore({Attempt("tor", 1, Mail, "a", Sent), Attempt("tor", 1, Mail, "a", Refused),
                      Attempt("tor", 2, Mail, "a", Failed)});
    // The success is first in the list and so the newest. Taking the list front to back, with the
    // last entry winning, would leave tor/1 failed.
    EXPECT_FALSE(failures.ReportFailed(QStringLiteral("tor"), 1));
    EXPECT_TRUE(failures.ReportFailed(QStringLiteral("tor"), 2));
    // The restored failure of tor/2 is marked but not reported as news.
    EXPECT_EQ(failures.Unseen(), 0);
}

TEST(DeliveryFailures, TheTextCountsInGerman) {
    // One takes the singular noun, three the plural.
    EXPECT_EQ(TDeliveryFailures::UnseenText(1),
              QStringLiteral("1 Benachrichtigung fehlgeschlagen"));
    EXPECT_EQ(TDeliveryFailures::UnseenText(3),
              QStringLiteral("3 Benachrichtigungen fehlgeschlagen"));
}

}  // namespace
