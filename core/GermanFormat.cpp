/*
 * Formats and parses numbers and dates in German notation by using Qt's locale-independent
 * conversions and swapping the decimal point and comma.
 */
#include "core/GermanFormat.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {
QString WithDecimalComma(QString text) {
    return text.replace(u'.', u',');
}
}  // namespace

QString FormatFixed(double value, int decimals) {
    return WithDecimalComma(QString::number(value, 'f', decimals));
}

QString FormatGeneral(double value, int precision) {
    if (value == 0)
        return QStringLiteral("0");  // also -0
    return WithDecimalComma(QString::number(value, 'g', precision));
}

QString FormatDateTimeFull(const QDateTime& value) {
    return value.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString FormatDateTimeShort(const QDateTime& value) {
    const QTime time = value.time();
    // Milliseconds are not looked at, so 00:00:00.500 also gives the date alone.
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return value.toString(QStringLiteral("dd.MM.yyyy"));
    return FormatDateTimeFull(value);
}

double ParseGermanFloat(const QString& text, bool* ok) {
    // Accepts "3,", ",5" and "1,5e3"; a point is refused, so "1.234,5" fails instead of being read
    // as another number.
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?(\\d+(,\\d*)?|,\\d+)([eE][+-]?\\d+)?$"));
    const QString trimmed = text.trimmed();
    bool valid = pattern.match(trimmed).hasMatch();
    double value = 0;
    if (valid) {
        QString plain = trimmed;
        plain.replace(u',', u'.');
        value = plain.toDouble(&valid);  // C locale
        // An exponent can fit the pattern and still exceed a double, as in "1e999".
        valid = valid && std::isfinite(value);
    }
    if (ok)
        *ok = valid;
    // Callers need `ok` to tell a typed zero from bad input, as both give 0.
    return valid ? value : 0;
}

qint32 ParseWholeNumber(const QString& text, bool* ok) {
    // \z, not $: "$" would also match before a final line feed.
    static const QRegularExpression pattern(QStringLiteral("\\A *[+-]?[0-9]+\\z"));
    bool valid = pattern.match(text).hasMatch();
    qlonglong value = 0;
    if (valid) {
        const QString digits = text.trimmed();
        // Long digit strings overflow qlonglong; they are out of range anyway.
        value = digits.toLongLong(&valid);
        // The range check comes before the cast below, which would otherwise wrap 2147483648 to a
        // negative number.
        valid = valid && value >= std::numeric_limits<qint32>::min() &&
                value <= std::numeric_limits<qint32>::max();
    }
    if (ok)
        *ok = valid;
    return valid ? static_cast<qint32>(value) : 0;
}
