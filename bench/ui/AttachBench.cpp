// larkwire-attach-bench: the window with a large register, attached to a running program or
// with the register file of its own (offscreen).
//
//   attached SERVICE_DATADIR   the window attached to the program on that folder (its
//                              Operator.local): time from the window's creation until its
//                              tree holds every module of the program's register, and the
//                              window's resident memory then
//   local FILE                 the same window with FILE opened from the command line
//
// Prints "READY_MS <ms> MODULES <n> REPORTS <n> RSS_KB <kB>".

#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "service/operator/OperatorLocalFile.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/remote/TAttachedService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

qint64 ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

template <typename Done>
bool RunUntil(Done done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 ||
        (arguments[1] != QLatin1String("attached") && arguments[1] != QLatin1String("local"))) {
        std::fprintf(stderr, "usage: %s attached SERVICE_DATADIR | local FILE\n", argv[0]);
        return 64;
    }
    QTemporaryDir own;
    qputenv("LARKWIRE_DATA_DIR", own.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", own.filePath(QStringLiteral("config")).toUtf8());
    TSilentDialogs dialogs;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TFLarkwireServer> window;
    if (arguments[1] == QLatin1String("attached")) {
        const std::optional<TLocalOperator> local = ReadLocalOperator(arguments[2] + u'/');
        if (!local) {
            std::fprintf(stderr, "no operator port in %s\n", qPrintable(arguments[2]));
            return 1;
        }
        window = std::make_unique<TFLarkwireServer>(
            dialogs,
            TServiceAccess{
                {QStringLiteral("127.0.0.1"), local->Port}, local->Token, local->Fingerprint});
    } else {
        window = std::make_unique<TFLarkwireServer>(dialogs, arguments[2]);
    }
    window->show();
    const auto modules = [&] {
        QTreeWidgetItem* root = window->TreeView1->topLevelItem(0);
        return root ? root->childCount() : 0;
    };
    const bool ready = RunUntil(
        [&] {
            if (window->IsAttached())
                return window->Attached()->Link().State() == TServiceLink::TState::Connected &&
                       modules() > 0;
            return window->State().Ready && modules() > 0;
        },
        300000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // What the loading left for later to free goes before the memory is read.
    RunUntil([] { return false; }, 1000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qint64 reports = 0;
    for (int i = 0; i < window->State().DatenBank.Count(); ++i)
        reports += window->State().DatenBank[i].GetDataCount();
    std::printf("READY_MS %.0f MODULES %d REPORTS %lld RSS_KB %lld\n", ready ? ms : -1.0, modules(),
                reports, ResidentKb());
    window->CloseWithoutQuestions();
    return ready ? 0 : 1;
}
