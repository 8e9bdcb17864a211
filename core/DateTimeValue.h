#pragma once

#include <QDateTime>

// Date-times are stored as days since 30 December 1899 in local time; the fraction is
// the time of day.
double DateTimeToDays(const QDateTime& value);
QDateTime DaysToDateTime(double days);
