/*
 * Start zeroes the readings, and each Tick keeps the longest distance in nanoseconds between two
 * clock readings.
 */
#include "core/TLoopGapProbe.h"

TLoopGapProbe::TLoopGapProbe(QObject* parent) : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TLoopGapProbe::Tick);
}

void TLoopGapProbe::Start() {
    m_longestNs = 0;
    m_clock.start();
    // Matches the restarted clock; a reading from an earlier run would falsify the first gap.
    m_lastNs = 0;
    m_timer.start();
}

void TLoopGapProbe::Stop() {
    if (!m_timer.isActive())
        return;
    Tick();  // a gap that lasts until now counts too
    m_timer.stop();
}

void TLoopGapProbe::Tick() {
    const qint64 now = m_clock.nsecsElapsed();
    m_longestNs = qMax(m_longestNs, now - m_lastNs);
    m_lastNs = now;
}
