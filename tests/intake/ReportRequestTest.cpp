/*
 * Table-driven checks of two parsing helpers for incoming reports: ExtractField cuts one delimited
 * part out of a text, and GetParam looks up a value among the entries of a TReportRequest. Both
 * tables are mostly edge cases, because a miss is not reported as an error: an absent part reads
 * as empty and an absent parameter as the caller's default.
 */
#include "intake/TReportRequest.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtractField, SplitsAtTheDelimiterCountingFromOne) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    };
    // Neighbouring delimiters enclose an empty part, so "a..b" has the parts "a", "" and "b". Part
    // numbers below 1 or past the last give "" too.
    const Case cases[] = {
        {"1.00rc0", 1, "1"}, {"1.00rc0", 2, "00rc0"}, {"1.00rc0", 3, ""}, {"1.00rc0", 0, ""},
        {"1.00rc0", -1, ""}, {"3", 1, "3"},           {"3", 2, ""},       {"", 1, ""},
        {"a..b", 2, ""},     {"a..b", 3, "b"},        {"2.15.", 3, ""},   {".x", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractField(QString::fromUtf8(c.text), c.n, u'.'), QString::fromUtf8(c.expected))
            << c.text << " part " << c.n;
}

TEST(GetParam, LastEntryBeginningWithTheNameWins) {
    TReportRequest request;
    request.Params = QStringList{
        QStringLiteral("wifi=10"), QStringLiteral("message=status=2"), QStringLiteral("deviceid="),
        QStringLiteral("wifi=20"), QStringLiteral("DeviceName=Case"),  QStringLiteral("vdd"),
    };
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"wifi=", "20"},                              // duplicates: the last one
        {"status=", "dflt"},                          // "message=status=2" does not begin with it
        {"message=", "status=2"}, {"deviceid=", ""},  // present but empty: not the default
        {"devicename=", "dflt"},                      // names are matched case-sensitively
        {"vdd=", "dflt"},                             // an entry without "=" is not the parameter
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetParam(request, QString::fromUtf8(c.name), QStringLiteral("dflt")),
                  QString::fromUtf8(c.expected))
            << c.name;
}

}  // namespace
