// The delivery log in the journal's file, written by the journal's writer: records kept 90
// days, waiting deliveries kept whole, and a journal that cannot be written.

#include "service/TDeliveryLogReader.h"
#include "service/TJournal.h"
#include "service/TJournalDeliveryStore.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// A fixed time keeps the records' ages relative to each other the same on every run. The 90 days
// have to be counted from such record times: a limit taken from the machine's clock would drop
// them all once this date lies far enough back.
const QDateTime kNow(QDate(2025, 3, 1), QTime(12, 0, 0));

// Only a result other than Sent carries an answer text. Every record gets the same ReportReceived,
// 45000.25, which the report filters below rely on.
TDeliveryRecord MakeRecord(const QDateTime& time, const QString& deviceId,
                           TDeliveryResult result = TDeliveryResult::Sent) {
    TDeliveryRecord record;
    record.Time = time;
    record.DeviceID = deviceId;
    record.DeviceName = QStringLiteral("Modul ") + deviceId;
    record.ReportReceived = 45000.25;
    record.Channel = TDeliveryChannel::Mail;
    record.Recipients = QStringLiteral("anna@larkwire.test");
    record.Result = result;
    record.Answer = result == TDeliveryResult::Sent ? QString() : QStringLiteral("451 später");
    return record;
}

class DeliveryStoreTest : public ::testing::Test {
protected:
    QString Path() const { return dir.filePath(QStringLiteral("Journal.sqlite")); }
    QTemporaryDir dir;
};

// The store as the program has it: on a journal of its own, started on the empty register.
struct TStore {
    // Start runs in the body, when Store has already been built on the journal, and before a test
    // can hand it a first write.
    explicit TStore(const QString& path) : Journal(path) {
        Journal.Start(TJournalBase::EmptyRegister(), QString());
    }
    // Runs while both members still exist, so the journal is closed before Store and then Journal
    // are destroyed.
    ~TStore() { Journal.Close(false); }
    // Has to stay declared before Store, which is initialised from it.
    TJournal Journal;
    TJournalDeliveryStore Store{Journal};
};

}  // namespace

TEST_F(DeliveryStoreTest, RecordsAreKeptNinetyDaysAndReadNewestFirstPageByPage) {
    {
        // The block ends the program's run, so the reader below opens a journal that is already
        // closed. The file modes are checked inside it because SQLite normally removes the -wal
        // and -shm files when the last connection closes.
        TStore program(Path());
        TDeliveryStore& store = program.Store;
        // These two lie on either side of the 90-day limit: the first has to be gone afterwards,
        // the second is the oldest one left.
        store.Record(MakeRecord(kNow.addDays(-91), QStringLiteral("alt")));
        store.Record(MakeRecord(kNow.addDays(-89), QStringLiteral("jung")));
        // Of i = 0 to 449, every third goes to "a" (150), every fifth fails (90), and every
        // fifteenth does both (30).
        for (int i = 0; i < 450; ++i)
            store.Record(MakeRecord(kNow.addSecs(i),
                                    i % 3 == 0 ? QStringLiteral("a") : QStringLiteral("b"),
                                    i % 5 == 0 ? TDeliveryResult::Failed : TDeliveryResult::Sent));
        // Records pass through the journal's writer, so the test waits for them before it looks at
        // errors and files.
        ASSERT_TRUE(store.Flush());
        EXPECT_TRUE(store.TakeWriteError().isEmpty());
        // It holds the push keys of waiting deliveries: the user's only, and so are the files
        // SQLite keeps beside it.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            EXPECT_EQ(FileMode(Path() + suffix), 0600) << suffix.toStdString();
    }

    TDeliveryLogReader reader(Path());
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    // Read to the end, page by page.
    std::vector<TDeliveryRecord> all;
    // An Id of 0 starts at the newest record; after that the last Id read is the bound for the
    // next page. 451 records come as 200, 200 and 51, and the empty page after them ends the loop.
    for (std::vector<TDeliveryRecord> page = reader.Page({}, 0, 200); !page.empty();
         page = reader.Page({}, all.back().Id, 200))
        all.insert(all.end(), page.begin(), page.end());
    ASSERT_EQ(all.size(), 451u) << "the record of 91 days ago is gone";
    EXPECT_EQ(all.back().DeviceID, QStringLiteral("jung"));
    EXPECT_EQ(all.front().Time, kNow.addSecs(449));
    // The newest record has i = 449, which 5 does not divide, so it was sent and has no answer.
    EXPECT_EQ(all.front().Answer, QString());
    EXPECT_EQ(all.back().ReportReceived, 45000.25);
    // Strictly falling Ids also show that no record turns up twice where two pages meet.
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i].Id, all[i - 1].Id);

    struct Case {
        const char* name;
        TDeliveryFilter filter;
        size_t count;
    };
    // A filter field left unset does not restrict the result, so each filter here only adds its
    // own condition.
    TDeliveryFilter moduleA;
    moduleA.DeviceID = QStringLiteral("a");
    TDeliveryFilter failed;
    failed.Result = TDeliveryResult::Failed;
    TDeliveryFilter failedOfA = moduleA;
    failedOfA.Result = TDeliveryResult::Failed;
    TDeliveryFilter report = moduleA;
    report.ReportReceived = 45000.25;
    TDeliveryFilter otherReport = moduleA;
    // No record has this arrival, so the right module alone must not be enough to match.
    otherReport.ReportReceived = 45000.5;
    const Case cases[] = {
        {"module", moduleA, 150}, {"result", failed, 90},           {"both", failedOfA, 30},
        {"report", report, 150},  {"other report", otherReport, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TDeliveryRecord> first = reader.Page(c.filter, 0, 1000);
        EXPECT_EQ(first.size(), c.count);
        for (const TDeliveryRecord& record : first) {
            if (!c.filter.DeviceID.isEmpty()) {
                EXPECT_EQ(record.DeviceID, c.filter.DeviceID);
            }
            if (c.filter.Result) {
                EXPECT_EQ(record.Result, *c.filter.Result);
            }
        }
        // The guard keeps first[9] within bounds for the case without records. The bound itself
        // belongs to neither side: for 150 records, 140 are older than the tenth and 9 are newer.
        if (c.count > 10) {
            // A page after the tenth record continues below it.
            const std::vector<TDeliveryRecord> rest = reader.Page(c.filter, first[9].Id, 1000);
            EXPECT_EQ(rest.size(), c.count - 10);
            const std::vector<TDeliveryRecord> newer = reader.Newer(c.filter, first[9].Id, 1000);
            EXPECT_EQ(newer.size(), 9u);
        }
    }
}

// One delivery of each queue is filled with different fields, and quotes, umlauts, line breaks and
// a percent sign have to survive storage. The push has no report, which must come back as absent
// and not as an empty one.
TEST_F(DeliveryStoreTest, WaitingDeliveriesComeBackWholeAndGoWhenForgotten) {
    TPendingDelivery mail;
    mail.Id = 7;
    mail.Queue = TDeliveryQueue::Mail;
    mail.Kind = TNoticeKind::Overdue;
    mail.DeviceID = QStringLiteral("tor");
    mail.DeviceName = QStringLiteral("Tor \"Süd\"");
    TGetData report;
    // Compared exactly further down, so the double has to be stored without rounding.
    report.Received = 45717.123456789;
    report.Message.Assign(QStringLiteral("Tür offen"));
    report.ReqIP.Assign(QStringLiteral("10.0.0.7"));
    mail.Report = report;
    mail.Origin = kNow;
    mail.Attempts = 3;
    mail.Due = kNow.addSecs(240);
    mail.Mail.Subject = QStringLiteral("Larkwire Server: Modul \"Tor\" ist überfällig");
    mail.Mail.Body = QStringLiteral("Zeile 1\nZeile 2\n");
    mail.Mail.ReplyTo = QStringLiteral("server@larkwire.test");
    mail.Mail.Recipients = {QStringLiteral("anna@larkwire.test"), QStringLiteral("bert@x.test")};
    mail.Mail.RecipientType = RecipientBcc;

    TPendingDelivery push;
    push.Id = 8;
    push.Queue = TDeliveryQueue::Push;
    push.DeviceID = QStringLiteral("keller");
    push.Origin = kNow;
    push.Due = kNow;
    push.PushTitle = QStringLiteral("Keller");
    push.PushMessage = QStringLiteral("Rauch / 100%");
    push.PushRecipients = {{QStringLiteral("Bert"), QStringLiteral("k-2"), true}};

    TStore program(Path());
    TDeliveryStore& store = program.Store;
    store.Keep(mail);
    store.Keep(push);
    push.Attempts = 1;
    // The Id is the key: two rows are expected for three calls, and the one for 8 has Attempts 1.
    store.Keep(push);  // replaces its row
    ASSERT_TRUE(store.Flush());

    std::vector<TPendingDelivery> kept = store.LoadPending();
    ASSERT_EQ(kept.size(), 2u);
    const TPendingDelivery& m = kept[0];
    EXPECT_EQ(m.Id, 7);
    EXPECT_EQ(m.Queue, TDeliveryQueue::Mail);
    EXPECT_EQ(m.Kind, TNoticeKind::Overdue);
    EXPECT_EQ(m.DeviceName, mail.DeviceName);
    // Stops the test here if the report is missing, since the next lines dereference it.
    ASSERT_TRUE(m.Report.has_value());
    EXPECT_EQ(m.Report->Received, report.Received);
    EXPECT_EQ(m.Report->Message.Text(), QStringLiteral("Tür offen"));
    EXPECT_EQ(m.Report->ReqIP.Text(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(m.Origin, kNow);
    EXPECT_EQ(m.Attempts, 3);
    EXPECT_EQ(m.Due, kNow.addSecs(240));
    EXPECT_EQ(m.Mail.Subject, mail.Mail.Subject);
    EXPECT_EQ(m.Mail.Body, mail.Mail.Body);
    EXPECT_EQ(m.Mail.ReplyTo, mail.Mail.ReplyTo);
    EXPECT_EQ(m.Mail.Recipients, mail.Mail.Recipients);
    EXPECT_EQ(m.Mail.RecipientType, RecipientBcc);
    const TPendingDelivery& p = kept[1];
    EXPECT_EQ(p.Attempts, 1);
    EXPECT_FALSE(p.Report.has_value());
    EXPECT_EQ(p.PushTitle, push.PushTitle);
    EXPECT_EQ(p.PushMessage, push.PushMessage);
    ASSERT_EQ(p.PushRecipients.size(), 1u);
    EXPECT_EQ(p.PushRecipients[0].Name, QStringLiteral("Bert"));
    EXPECT_EQ(p.PushRecipients[0].Key, QStringLiteral("k-2"));

    // Takes away only the mail, so the push has to remain until ForgetAll.
    store.Forget(7);
    ASSERT_TRUE(store.Flush());
    ASSERT_EQ(store.LoadPending().size(), 1u);
    store.ForgetAll();
    ASSERT_TRUE(store.Flush());
    EXPECT_TRUE(store.LoadPending().empty());
}

// A journal that cannot even be made (a regular file stands where its folder should be):
// nothing is written, a flush says so at once instead of waiting, and nothing is kept.
TEST_F(DeliveryStoreTest, AJournalThatCannotBeWrittenTakesWritesWithoutWaiting) {
    // With a regular file named "Datei" in place, no folder of that name can be made for the
    // journal.
    WriteFileBytes(dir.filePath(QStringLiteral("Datei")), "x");
    TStore program(dir.filePath(QStringLiteral("Datei/Journal.sqlite")));
    TDeliveryStore& store = program.Store;
    store.Record(MakeRecord(kNow, QStringLiteral("tor")));
    // The 30 seconds are only the upper limit of the wait; a failing journal has to answer false
    // without using them up.
    EXPECT_FALSE(store.Flush(std::chrono::seconds(30)));
    EXPECT_TRUE(program.Journal.Failing());
    // Loading from the failing journal gives an empty list.
    EXPECT_TRUE(store.LoadPending().empty());
}
