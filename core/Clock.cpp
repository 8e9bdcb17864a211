/*
 * Returns the system time unless a valid override is stored; storing an invalid one, as Reset
 * does, ends it.
 */
#include "core/Clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex mutex;
QDateTime fixed;
}  // namespace

QDateTime TClock::Now() {
    QMutexLocker lock(&mutex);
    return fixed.isValid() ? fixed : QDateTime::currentDateTime();
}

void TClock::SetFixed(const QDateTime& value) {
    QMutexLocker lock(&mutex);
    fixed = value;
}

void TClock::Reset() {
    SetFixed(QDateTime());
}
