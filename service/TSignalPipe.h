#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Unix signals taken up on the event loop's thread: the handler only writes the signal's
// number into a pipe, and Received() is emitted from the loop. One per process. Signals a
// second window start sends (SIGUSR1) are handled by whoever lists them; a program that
// does not list SIGUSR1 should still not die of it, so it is ignored unless listed.
class TSignalPipe : public QObject {
    Q_OBJECT
public:
    explicit TSignalPipe(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~TSignalPipe() override;

signals:
    void Received(int signalNumber);

private:
    static void Handler(int signalNumber);
    void Read();

    QSocketNotifier* m_notifier = nullptr;
};
