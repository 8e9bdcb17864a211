/*
 * Pins down how numbers and date-times become text in German notation, how such text is read back,
 * and how a date-time converts to a count of days. Tables of cases drive the two parsers: a row
 * holds the text, whether it must be accepted, and a value that is compared only for accepted
 * rows. The tests share no state, but the first one changes the process-wide default locale and
 * has to put it back at its end.
 */
#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>

namespace {

TEST(GermanFormat, NumbersUseADecimalCommaWhateverTheLocale) {
    // A default-constructed QLocale takes on the current default, so this has to be read before
    // the next line replaces it.
    const QLocale previous;
    // This locale writes a decimal point, so a formatter leaning on the default would give "3.23"
    // below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatFixed(3.2267, 2), QStringLiteral("3,23"));
    EXPECT_EQ(FormatFixed(-1, 2), QStringLiteral("-1,00"));
    EXPECT_EQ(FormatGeneral(3.227), QStringLiteral("3,227"));
    EXPECT_EQ(FormatGeneral(-1), QStringLiteral("-1"));
    // Five significant digits remain: 12.345678 rounds to 12,346, while shorter values get no
    // padding zeros.
    EXPECT_EQ(FormatGeneral(12.345678), QStringLiteral("12,346"));
    EXPECT_EQ(FormatGeneral(3.3), QStringLiteral("3,3"));
    EXPECT_EQ(FormatGeneral(0), QStringLiteral("0"));
    EXPECT_EQ(FormatGeneral(25), QStringLiteral("25"));
    QLocale::setDefault(previous);
}

TEST(GermanFormat, DateAndTimeLeaveOutMidnight) {
    const QDateTime morning(QDate(2024, 12, 14), QTime(9, 5, 3));
    EXPECT_EQ(FormatDateTimeShort(morning), QStringLiteral("14.12.2024 09:05:03"));
    EXPECT_EQ(FormatDateTimeFull(morning), QStringLiteral("14.12.2024 09:05:03"));
    const QDateTime midnight(QDate(2024, 3, 1), QTime(0, 0, 0));
    EXPECT_EQ(FormatDateTimeShort(midnight), QStringLiteral("01.03.2024"));
    EXPECT_EQ(FormatDateTimeFull(midnight), QStringLiteral("01.03.2024 00:00:00"));
    // Only exactly 00:00:00 is left out; one second later the time is back.
    EXPECT_EQ(FormatDateTimeShort(QDateTime(QDate(2024, 3, 1), QTime(0, 0, 1))),
              QStringLiteral("01.03.2024 00:00:01"));
    EXPECT_EQ(FormatDateTimeShort(QDateTime(QDate(2024, 3, 1), QTime(23, 59, 59))),
              QStringLiteral("01.03.2024 23:59:59"));
}

TEST(GermanFormat, ParsesDecimalsWithACommaOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Outer blanks are accepted, but a point, a second comma or a trailing unit is not. "1e999" is
    // well formed and still fails, because it overflows a double.
    const Case cases[] = {
        {"3,3", true, 3.3},  {" 3,227 ", true, 3.227}, {"-1", true, -1},   {"12", true, 12},
        {",5", true, 0.5},   {"1e2", true, 100},       {"3.3", false, 0},  {"1,234,5", false, 0},
        {"", false, 0},      {"abc", false, 0},        {"3,3V", false, 0}, {"nan", false, 0},
        {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a parser that leaves the flag
        // untouched fails the row.
        bool ok = !c.ok;
        const double value = ParseGermanFloat(QString::fromUtf8(c.text), &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(GermanFormat, ParsesWholeNumbersStrictly) {
    struct Case {
        const char* text;
        bool ok;
        qint32 value;
    };
    // A leading blank passes, while a trailing blank, a tab or a line break does not. 2147483647
    // is the largest qint32; one more must be refused, not wrapped.
    const Case cases[] = {
        {"86", true, 86},
        {"-1", true, -1},
        {"+7", true, 7},
        {" 12", true, 12},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"12 ", false, 0},
        {"86\n", false, 0},
        {"86\r\n", false, 0},
        {"\n86", false, 0},
        {"\t86", false, 0},
        {"+", false, 0},
        {"+-1", false, 0},
        {"1.5", false, 0},
        {"00rc0", false, 0},
        {"x", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        const qint32 value = ParseWholeNumber(QString::fromUtf8(c.text), &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(DateTimeValue, CountsDaysSinceTheEndOf1899) {
    EXPECT_DOUBLE_EQ(DateTimeToDays(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_DOUBLE_EQ(DateTimeToDays(QDateTime(QDate(1900, 1, 1), QTime(12, 0))), 2.5);
    // Before day zero the time of day is added to the size of the number, not to its value: one
    // day back at 06:00 is -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(DateTimeToDays(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    EXPECT_DOUBLE_EQ(DateTimeToDays(QDateTime(QDate(2024, 12, 14), QTime(0, 0))), 45640.0);

    // The way there and back must be exact to the millisecond, also for a negative day count.
    const QDateTime samples[] = {
        QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)),
        QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 999)),
        QDateTime(QDate(1899, 12, 29), QTime(6, 0)),
    };
    for (const QDateTime& sample : samples)
        EXPECT_EQ(DaysToDateTime(DateTimeToDays(sample)), sample)
            << sample.toString().toStdString();
    EXPECT_FALSE(DaysToDateTime(std::nan("")).isValid());
    EXPECT_FALSE(DaysToDateTime(1e300).isValid());
}

}  // namespace
