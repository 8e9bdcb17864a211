#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A measuring aid: how long the event loop of the thread it lives on went at most without
// turning to its events. A precise timer asks to run every kIntervalMs; the longest time
// between two of its runs is what an input event would have waited at worst.
class TLoopGapProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 2;

    explicit TLoopGapProbe(QObject* parent = nullptr);

    void Start();  // forgets what was measured before
    void Stop();
    bool IsRunning() const { return m_timer.isActive(); }

    double LongestGapMs() const { return static_cast<double>(m_longestNs) / 1e6; }

private:
    void Tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};
