#pragma once

#include <QDateTime>
#include <QString>

// Numbers, dates and times as the program shows and writes them: German conventions
// whatever the machine's locale (decimal comma, dd.MM.yyyy, HH:mm:ss).

// Fixed decimals without thousands separator: FormatFixed(3.2267, 2) == "3,23".
QString FormatFixed(double value, int decimals);

// General format with at most `precision` significant digits and no trailing zeros:
// 3.227 -> "3,227", -1 -> "-1", 12.345678 -> "12,346".
QString FormatGeneral(double value, int precision = 5);

// "14.12.2024 09:05:03"; at exactly 00:00:00 only the date.
QString FormatDateTimeShort(const QDateTime& value);
// Always date and time: "14.12.2024 09:05:03".
QString FormatDateTimeFull(const QDateTime& value);

// A decimal number with "," as the decimal separator, blanks around it ignored,
// an optional exponent; no thousands separators.
double ParseGermanFloat(const QString& text, bool* ok);

// A whole 32-bit number: leading blanks, an optional sign and decimal digits; nothing
// after the digits.
qint32 ParseWholeNumber(const QString& text, bool* ok);
