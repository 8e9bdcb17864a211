#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread, so that the program can end
// in order (service stopped, log flushed) when the system or a service manager asks it to.
class TTerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignal(QObject* parent = nullptr);
    ~TTerminationSignal() override;

signals:
    void Received(int signalNumber);

private:
    static void Handler(int signalNumber);
    void Read();

    QSocketNotifier* m_notifier = nullptr;
};
