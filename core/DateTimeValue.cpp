/*
 * Converts date-times to signed day counts and back, such as -1.25 for 29 December 1899 06:00:
 * whole part -1, fraction a quarter of a day after midnight.
 */
#include "core/DateTimeValue.h"

#include <cmath>

namespace {
constexpr qint64 msecsPerDay = 24LL * 60 * 60 * 1000;
const QDate epoch(1899, 12, 30);
}  // namespace

double DateTimeToDays(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    const double days = static_cast<double>(epoch.daysTo(local.date()));
    const double fraction = static_cast<double>(local.time().msecsSinceStartOfDay()) / msecsPerDay;
    // Before the epoch the fraction still counts forward from midnight of that day.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime DaysToDateTime(double days) {
    // Rejects NaN, infinities and far-off dates first, since the casts to integers below need a
    // finite value that fits.
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6)
        return QDateTime();
    const double whole = std::trunc(days);
    qint64 msecs = std::llround(std::fabs(days - whole) * msecsPerDay);
    qint64 dayOffset = static_cast<qint64>(whole);
    if (msecs >= msecsPerDay) {  // rounding reached the next midnight
        msecs -= msecsPerDay;
        dayOffset += days >= 0 ? 1 : -1;
    }
    return QDateTime(epoch.addDays(dayOffset),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}
