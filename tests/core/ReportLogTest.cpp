/*
 * Checks a list of reports that is stored in blocks by doing the same to a plain std::deque and
 * comparing the two. Holds makes that comparison through the ways of reading the log, and the
 * tests differ in how they bring the log about: pushing at either end, filling it in bulk, giving
 * up a fill, or changing it at random while copies are held. The last test compares addresses
 * instead of contents, to see which reports a copy still shares with its original.
 */
#include "core/TReportLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace {

// Taken from the log itself, so that the cases at K, K + 1 and 3 * K keep meeting the block edges
// if the block size changes.
constexpr size_t K = TReportLog::kBlockReports;

// The number goes into the text and into Status, so a report in the wrong place is recognised, and
// Holds can name it by its Status.
TGetData Report(int number, bool aktiv = true) {
    TGetData report;
    report.Message.Assign(QStringLiteral("Meldung %1").arg(number));
    report.Status = number;
    report.SetAktiv(aktiv);
    return report;
}

// Compares raw bytes, so everything in a report counts, including text storage behind a short
// message and any padding. Two reports built alike must therefore be alike in those bytes too.
bool Same(const TGetData& a, const TGetData& b) {
    return std::memcmp(&a, &b, sizeof(TGetData)) == 0;
}

// Compares a log with the plain array it must equal, newest first, through every way of
// reading it: the index, the iterators both ways, the runs a file is written from, and the
// count of open reports.
::testing::AssertionResult Holds(const TReportLog& log, const std::deque<TGetData>& expected) {
    // Has to come first: the loops below index both sides up to the expected size.
    if (log.size() != expected.size())
        return ::testing::AssertionFailure()
               << "size " << log.size() << ", expected " << expected.size();
    // Counted afresh from the expected reports, because the log's own count is what is being
    // checked.
    size_t open = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!Same(log[i], expected[i]))
            return ::testing::AssertionFailure()
                   << "index " << i << " holds status " << log[i].Status << ", expected "
                   << expected[i].Status;
        open += expected[i].IsAktiv() ? 1 : 0;
    }
    if (log.OpenCount() != open)
        return ::testing::AssertionFailure() << "open " << log.OpenCount() << ", expected " << open;
    // Runs up to the size in the forward loop and is counted down again by the reverse loop, so
    // the two loops belong together in this order.
    size_t i = 0;
    for (const TGetData& report : log)
        if (!Same(report, expected[i++]))
            return ::testing::AssertionFailure() << "iteration differs at " << i - 1;
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (!Same(*it, expected[--i]))
            return ::testing::AssertionFailure() << "reverse iteration differs at " << i;
    std::vector<TGetData> runs;
    // A run must be neither empty nor longer than a block, and the runs strung together must give
    // the whole log. The expectations inside record a failure on their own, even if the function
    // goes on to return success.
    log.ForEachRun([&runs](const TGetData* first, size_t n) {
        EXPECT_GT(n, 0u);
        EXPECT_LE(n, K);
        runs.insert(runs.end(), first, first + n);
    });
    if (runs.size() != expected.size())
        return ::testing::AssertionFailure() << "runs hold " << runs.size();
    for (size_t r = 0; r < runs.size(); ++r)
        if (!Same(runs[r], expected[r]))
            return ::testing::AssertionFailure() << "runs differ at " << r;
    return ::testing::AssertionSuccess();
}

TEST(ReportLog, KeepsNewestFirstWhicheverWayItIsBuiltAndAcrossBlocks) {
    struct Case {
        const char* name;
        size_t count;
        std::function<void(TReportLog&, size_t)> build;  // reports 0 (oldest) … count-1
    };
    const auto newest = [](TReportLog& log, size_t count) {
        for (size_t n = 0; n < count; ++n)
            log.PushNewest(Report(int(n), n % 3 == 0));
    };
    // Begins with the newest number and puts each older one behind it. The test n-- > 0 counts the
    // unsigned index down to 0 without wrapping: a count of 3 gives 2, 1, 0.
    const auto behind = [](TReportLog& log, size_t count) {
        for (size_t n = count; n-- > 0;)
            log.PushOldest(Report(int(n), n % 3 == 0));
    };
    // The log hands out its storage run by run, and `next` lives outside the callback so that the
    // numbers go on falling from one run to the next. With 2 * K + 5 reports the first slot gets 2
    // * K + 4 and the last gets 0.
    const auto filled = [](TReportLog& log, size_t count) {
        size_t next = count;
        ASSERT_TRUE(log.FillNewestFirst(count, [&next](TGetData* first, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                --next;
                first[i] = Report(int(next), next % 3 == 0);
            }
            return true;
        }));
    };
    const Case cases[] = {
        {"one report in front", 1, newest},
        {"one report behind", 1, behind},
        {"a small block in front", 9, newest},
        {"exactly one block in front", K, newest},
        {"one past a block in front", K + 1, newest},
        {"several blocks in front", 3 * K + 17, newest},
        {"exactly one block behind", K, behind},
        {"several blocks behind", 3 * K + 17, behind},
        {"one block from a file", K, filled},
        {"several blocks from a file", 2 * K + 5, filled},
    };
    for (const Case& c : cases) {
        TReportLog log;
        c.build(log, c.count);
        std::deque<TGetData> expected;
        for (size_t n = c.count; n-- > 0;)
            expected.push_back(Report(int(n), n % 3 == 0));
        EXPECT_TRUE(Holds(log, expected)) << c.name;
        // And it goes on at both ends.
        log.PushNewest(Report(-1));
        expected.insert(expected.begin(), Report(-1));
        // This one is not open and the one in front is, so the open count must rise by one, not
        // two.
        log.PushOldest(Report(-2, false));
        expected.push_back(Report(-2, false));
        EXPECT_TRUE(Holds(log, expected)) << c.name;
    }
}

TEST(ReportLog, AFillThatGivesUpLeavesTheLogEmpty) {
    // Starts with reports in it, so the test also shows that the former contents do not come back
    // when a fill gives up.
    TReportLog log{Report(1), Report(2)};
    size_t runs = 0;
    // The callback accepts the first run and refuses the second. The count of 2 shows that it is
    // not called again after refusing, though more blocks would be due.
    EXPECT_FALSE(log.FillNewestFirst(3 * K, [&runs](TGetData*, size_t) { return ++runs < 2; }));
    EXPECT_EQ(runs, 2u);
    EXPECT_TRUE(Holds(log, {}));
    log.PushNewest(Report(3));
    EXPECT_TRUE(Holds(log, {Report(3)}));
}

// Random changes at every place of the log, checked against a plain array; copies taken on
// the way must keep what they held whatever happens to the original afterwards, and the
// original must not notice what happens to a copy.
TEST(ReportLog, ChangesAnywhereMatchAPlainArrayAndNeverReachACopy) {
    std::mt19937 random(20240315);
    TReportLog log;
    std::deque<TGetData> expected;
    struct TCopy {
        TReportLog Log;
        std::deque<TGetData> Held;
    };
    std::vector<TCopy> copies;
    int next = 0;
    size_t largest = 0;
    int copiesTaken = 0;
    // Needs a size of at least 1, or the modulo divides by zero; the loop below sees to it by
    // always adding to an empty log. The third case aims at K * 0…3 plus 0…2, for instance K + 1,
    // cut to the last index.
    const auto pick = [&random](size_t size) {
        // Often at the ends and block edges, where the layout changes.
        switch (random() % 4) {
            case 0:
                return size_t(random() % std::min<size_t>(size, 3));
            case 1:
                return size - 1 - size_t(random() % std::min<size_t>(size, 3));
            case 2:
                return std::min(size - 1, K * (random() % 4) + random() % 3);
            default:
                return size_t(random() % size);
        }
    };
    for (int step = 0; step < 12000; ++step) {
        // Of 100 values 52 add in front, 10 add behind, 17 erase, 20 replace and 1 takes a copy,
        // so the log grows over time.
        const unsigned what = random() % 100;
        if (what < 45 || what >= 93 || expected.empty()) {
            const TGetData report = Report(next++, random() % 2 == 0);
            log.PushNewest(report);
            expected.insert(expected.begin(), report);
        } else if (what < 55) {
            const TGetData report = Report(next++, random() % 2 == 0);
            log.PushOldest(report);
            expected.push_back(report);
        } else if (what < 72) {
            const size_t at = pick(expected.size());
            log.Erase(at);
            expected.erase(expected.begin() + long(at));
        } else if (what < 92) {
            const size_t at = pick(expected.size());
            TGetData changed = expected[at];
            changed.ToggleDone(true);
            changed.WIFIQuality = step;
            log.Replace(at, changed);
            expected[at] = changed;
        } else if (what < 93) {
            // Some copies are let go again, which gives their blocks back to the original.
            if (copies.size() == 30)
                copies.erase(copies.begin() + long(random() % copies.size()));
            copies.push_back({log, expected});
            ++copiesTaken;
            // A copy changed on its own must not reach the original either.
            if (random() % 3 == 0 && !copies.back().Held.empty()) {
                // After the push the copy holds at least two reports, so the oldest one replaced
                // here is not the one just added, but one the copy took over from the original.
                TCopy& copy = copies.back();
                copy.Log.PushNewest(Report(-8));
                copy.Held.push_front(Report(-8));
                const size_t oldest = copy.Held.size() - 1;
                copy.Log.Replace(oldest, Report(-7));
                copy.Held[oldest] = Report(-7);
            }
        }
        // Empties the log once while copies may still hold its blocks; they must keep their
        // reports, and the log has to build up again from nothing.
        if (step == 3000) {
            log.clear();
            expected.clear();
        }
        largest = std::max(largest, expected.size());
        ASSERT_EQ(log.size(), expected.size()) << "step " << step;
        // The full comparison walks the log several times over, so it runs only now and then,
        // while the size is checked at each step.
        if (step % 97 == 0) {
            ASSERT_TRUE(Holds(log, expected)) << "step " << step;
        }
    }
    EXPECT_TRUE(Holds(log, expected));
    EXPECT_GT(largest, 3 * K) << "the log never spread over several blocks";
    // One step in a hundred takes a copy, so about 120 are expected over 12000 steps.
    EXPECT_GT(copiesTaken, 100);
    for (size_t c = 0; c < copies.size(); ++c)
        EXPECT_TRUE(Holds(copies[c].Log, copies[c].Held)) << "copy " << c;
}

TEST(ReportLog, ACopySharesTheReportsUntilOneSideChangesThem) {
    TReportLog log;
    // Status falls as the index rises: index i holds 3 * K - 1 - i.
    for (int n = 0; n < int(3 * K); ++n)
        log.PushNewest(Report(n));
    const TReportLog copy = log;
    // Equal addresses prove shared storage, which equal contents could not. The indexes touch the
    // start of each of the three blocks and the very last report.
    for (size_t i : {size_t(0), K, 2 * K, 3 * K - 1})
        EXPECT_EQ(&copy[i], &log[i]) << "report " << i << " was copied";

    // A report that arrives lands where the copy does not look: nothing is copied for it.
    log.PushNewest(Report(-1));
    EXPECT_EQ(&copy[0], &log[1]);
    // Changing an old report copies its block only: the copy's K … 2K-1.
    log.Replace(2 * K, Report(-2));
    // The log has one report more in front, so copy index i matches log index i + 1. The replaced
    // report, 2 * K in the log, is the copy's 2 * K - 1, the last of its block; the reports just
    // outside that block, K - 1 and 2 * K, must still be shared.
    EXPECT_NE(&copy[K], &log[K + 1]);
    EXPECT_EQ(&copy[K - 1], &log[K]);
    EXPECT_EQ(&copy[2 * K], &log[2 * K + 1]);
    // The copy still shows the old value: 3 * K - 1 - (2 * K - 1) = K.
    EXPECT_EQ(copy[2 * K - 1].Status, int(K));
    EXPECT_EQ(log[2 * K].Status, -2);
}

}  // namespace
