/*
 * Checks that a TServerLog keeps a bounded window of the newest lines while its signal announces
 * all that were added, even those dropped at once. One log runs through the whole test, so each
 * count builds on the steps before it.
 */
#include "intake/TServerLog.h"

#include <gtest/gtest.h>

namespace {

QStringList Numbered(const QString& prefix, int from, int count) {
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines << prefix + QString::number(i);
    return lines;
}

TEST(ServerLog, KeepsOnlyTheNewestLinesAndAnnouncesEveryAddedOne) {
    TServerLog log;
    QStringList announced;
    int clears = 0;
    QObject::connect(&log, &TServerLog::LinesAdded,
                     [&](const QStringList& lines) { announced += lines; });
    QObject::connect(&log, &TServerLog::Cleared, [&] { ++clears; });

    const int max = TServerLog::kMaxLines;
    ASSERT_EQ(max, 10000);
    for (const QString& line : Numbered(QStringLiteral("a"), 0, max - 1))
        log.Add(line);
    EXPECT_EQ(log.Lines().size(), max - 1);

    // Three more: the two oldest go.
    log.Add(QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    EXPECT_EQ(log.Lines().size(), max);
    EXPECT_EQ(log.Lines().first(), QStringLiteral("a2"));
    EXPECT_EQ(log.Lines().mid(max - 3), (QStringList{"x", "y", "z"}));
    // 9999 single lines and the batch of three make 10002.
    EXPECT_EQ(announced.size(), max + 2);
    EXPECT_EQ(announced.last(), QStringLiteral("z"));

    // More lines at once than are kept.
    const QStringList many = Numbered(QStringLiteral("b"), 0, max + 5);
    log.Add(many);
    // b0 to b4 fell out, though they were announced with the rest.
    EXPECT_EQ(log.Lines(), many.mid(5));

    log.Add(QStringList{});
    // 10002 from before and 10005 from the large batch make 20007.
    EXPECT_EQ(announced.size(), 2 * max + 7) << "an empty batch announces nothing";
    log.Clear();
    EXPECT_TRUE(log.Lines().isEmpty());
    EXPECT_EQ(clears, 1);
}

}  // namespace
