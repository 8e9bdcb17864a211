// The links that mark a report done from its notification: what they are a capability for,
// how long, and that only their hashes are kept, in a file that outlives the run.

#include "service/operator/OperatorSecrets.h"
#include "service/operator/TAckLinks.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace {

class AckLinks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        links.SetClock([this] { return now; });
    }
    QString File() const { return dir.filePath(QStringLiteral("AckLinks.json")); }
    // The same file read by another run.
    std::unique_ptr<TAckLinks> Later() {
        auto later = std::make_unique<TAckLinks>(File());
        later->SetClock([this] { return now; });
        return later;
    }

    QTemporaryDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(2, 0));
    TAckLinks links{dir.filePath(QStringLiteral("AckLinks.json"))};
    const double arrival = 46082.0833333;  // 01.03.2026 02:00
};

TEST_F(AckLinks, ALinkIsKeptOnlyHashedAndNamesItsReportAfterARestart) {
    QString error;
    const QByteArray token = links.Create(QStringLiteral("806201"), arrival, &error);
    ASSERT_FALSE(token.isEmpty()) << error.toStdString();
    EXPECT_TRUE(TAckLinks::LooksLikeToken(token));  // 256 bits, URL-safe

    const QByteArray file = ReadFileBytes(File());
    EXPECT_FALSE(file.contains(token));
    EXPECT_TRUE(file.contains(TokenHash(token)));
    EXPECT_EQ(FileMode(File()), 0600);

    const TAckLinks::TLink link = Later()->Find(token);
    EXPECT_EQ(link.State, TAckLinks::TState::Valid);
    EXPECT_EQ(link.DeviceID, QStringLiteral("806201"));
    EXPECT_EQ(link.Received, arrival);  // the arrival exactly, to find the report by it
}

TEST_F(AckLinks, ATokenWithOneCharacterChangedIsUnknown) {
    const QByteArray token = links.Create(QStringLiteral("806201"), arrival);
    const QByteArray other = links.Create(QStringLiteral("806202"), arrival);
    ASSERT_FALSE(token.isEmpty());
    for (const qsizetype at : {qsizetype(0), qsizetype(21), token.size() - 1}) {
        QByteArray changed = token;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(links.Find(changed).State, TAckLinks::TState::Unknown) << at;
    }
    EXPECT_EQ(links.Find(token.left(42)).State, TAckLinks::TState::Unknown);
    EXPECT_EQ(links.Find(token + 'A').State, TAckLinks::TState::Unknown);
    EXPECT_EQ(links.Find({}).State, TAckLinks::TState::Unknown);
    // Each token names its own report.
    EXPECT_EQ(links.Find(other).DeviceID, QStringLiteral("806202"));
}

TEST_F(AckLinks, ALinkRunsOutAfterSevenDaysAndIsToldSoForAWhile) {
    const QByteArray token = links.Create(QStringLiteral("806201"), arrival);
    now = now.addDays(TAckLinks::kValidDays).addSecs(-1);
    EXPECT_EQ(links.Find(token).State, TAckLinks::TState::Valid);
    now = now.addSecs(1);
    const TAckLinks::TLink expired = links.Find(token);
    EXPECT_EQ(expired.State, TAckLinks::TState::Expired);
    EXPECT_EQ(expired.Expires, QDateTime(QDate(2026, 3, 8), QTime(2, 0)));

    // Long after, a new link's writing forgets it: it is unknown then.
    now = now.addDays(TAckLinks::kRememberedDays + 1);
    links.Create(QStringLiteral("806201"), arrival + 40);
    EXPECT_EQ(Later()->Find(token).State, TAckLinks::TState::Unknown);
}

TEST_F(AckLinks, UsingALinkUsesUpEveryLinkOfItsReportAndNoOther) {
    // The report's mail and two reminders, each with its own link; another report beside it.
    const QByteArray mail = links.Create(QStringLiteral("806201"), arrival);
    const QByteArray reminder = links.Create(QStringLiteral("806201"), arrival);
    const QByteArray sameTimeOtherModule = links.Create(QStringLiteral("806202"), arrival);
    const QByteArray laterReport = links.Create(QStringLiteral("806201"), arrival + 0.01);
    ASSERT_NE(mail, reminder);

    now = now.addSecs(90);
    QString error;
    ASSERT_TRUE(links.MarkUsed(reminder, &error)) << error.toStdString();
    const std::unique_ptr<TAckLinks> later = Later();
    for (const QByteArray& used : {mail, reminder}) {
        const TAckLinks::TLink link = later->Find(used);
        EXPECT_EQ(link.State, TAckLinks::TState::Used);
        EXPECT_EQ(link.Used, now);
    }
    EXPECT_EQ(later->Find(sameTimeOtherModule).State, TAckLinks::TState::Valid);
    EXPECT_EQ(later->Find(laterReport).State, TAckLinks::TState::Valid);
}

TEST_F(AckLinks, AFileThatCannotBeReadIsNeitherTrustedNorWrittenOver) {
    WriteFileBytes(File(), "{\"Links\": [ kaputt");
    QString error;
    EXPECT_TRUE(links.Create(QStringLiteral("806201"), arrival, &error).isEmpty());
    EXPECT_TRUE(error.contains(File())) << error.toStdString();
    EXPECT_EQ(ReadFileBytes(File()), "{\"Links\": [ kaputt");
}

TEST_F(AckLinks, ALinkThatCannotBeKeptIsNotHandedOut) {
    // The data folder's place is taken by a file: nothing can be written below it.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    WriteFileBytes(blocked, "x");
    TAckLinks nowhere(blocked + QStringLiteral("/AckLinks.json"));
    QString error;
    EXPECT_TRUE(nowhere.Create(QStringLiteral("806201"), arrival, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
