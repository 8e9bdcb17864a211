#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// The program's one way of taking up Unix signals: the handler only writes the signal's
// number into a pipe, and Received() is emitted on the event loop's thread. One per process,
// made right after the application object, listing every signal the program handles.
//
// A program that does not list SIGUSR1 (which a second window start sends) ignores it. For
// the ending signals, SIGTERM and SIGINT: when a second one comes while the first has not
// been taken up by the event loop for HangMs, the loop hangs, and waiting for it would hold
// up the shutdown of the machine as well, so that signal ends the process the system's way.
class TSignalPipe : public QObject {
    Q_OBJECT
public:
    explicit TSignalPipe(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~TSignalPipe() override;

    static constexpr long long HangMs = 5000;

signals:
    void Received(int signalNumber);

private:
    static void Handler(int signalNumber);
    void Read();

    QSocketNotifier* m_notifier = nullptr;
};
