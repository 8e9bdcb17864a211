/*
 * Gives the system's time or a fixed one guarded by a mutex; an atomic flag spares the usual call
 * the lock.
 */
#include "core/Clock.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {
QMutex mutex;
QDateTime fixed;
std::atomic<bool> isFixed{false};
}  // namespace

QDateTime TClock::Now() {
    if (!isFixed.load(std::memory_order_acquire))
        return QDateTime::currentDateTime();
    QMutexLocker lock(&mutex);
    // A Reset between the flag check and the lock leaves `fixed` invalid.
    return fixed.isValid() ? fixed : QDateTime::currentDateTime();
}

void TClock::SetFixed(const QDateTime& value) {
    QMutexLocker lock(&mutex);
    fixed = value;
    isFixed.store(value.isValid(), std::memory_order_release);
}

void TClock::Reset() {
    SetFixed(QDateTime());
}

bool TClock::IsFixed() {
    return isFixed.load(std::memory_order_acquire);
}

void TClock::SettleTimeZone() {
    // A TZ already set stays, even an empty one.
    if (std::getenv("TZ") == nullptr && ::access("/etc/localtime", R_OK) == 0)
        ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}
