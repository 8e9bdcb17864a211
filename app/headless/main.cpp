// Larkwire Server without a window: the same engine as the window's, for a service manager.
//
// Installed, this is /usr/bin/larkwire-server of the package larkwire-server, which has no
// display stack: it runs `--headless`, the operator commands (pair, clients, revoke), --help
// and --version itself, and hands everything else over to the window's program of the
// package larkwire-server-gui (/usr/libexec/larkwire-server/larkwire-server-gui). Whatever
// must work on a machine without the window belongs here, not in app/server.

#include "core/Clock.h"
#include "service/TCommandLine.h"
#include "service/THeadlessProgram.h"
#include "service/operator/OperatorCommands.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// What this program runs itself; everything else wants the window.
bool RunsWithoutWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--headless") || argument == QLatin1String("--help") ||
            argument == QLatin1String("-h") || argument == QLatin1String("--version"))
            return true;
        if (argument == QLatin1String("--"))
            return false;
        // The values of these options are no verbs.
        if (argument == QLatin1String("--data-dir") || argument == QLatin1String("--connect") ||
            argument == QLatin1String("--name") || argument == QLatin1String("--role")) {
            ++i;
            continue;
        }
        if (!argument.startsWith(u'-'))
            return IsOperatorVerb(argument);
    }
    return false;
}

// Becomes the window's program (same process, same arguments): installed, the one of the
// package larkwire-server-gui; in the build folder, larkwire-server next to this one.
[[noreturn]] void BecomeWindow(char** argv) {
    char self[PATH_MAX] = {};
    const bool known = ::realpath("/proc/self/exe", self) != nullptr;
    QString folder = known ? QString::fromLocal8Bit(self) : QString();
    folder = folder.left(folder.lastIndexOf(u'/') + 1);
    int error = ENOENT;
    for (const QString& candidate :
         {folder + QStringLiteral("../libexec/larkwire-server/larkwire-server-gui"),
          folder + QStringLiteral("larkwire-server")}) {
        const QByteArray path = candidate.toLocal8Bit();
        char resolved[PATH_MAX] = {};
        // Installed, "larkwire-server" next to this program is this program itself.
        if (::realpath(path.constData(), resolved) == nullptr ||
            (known && std::strcmp(resolved, self) == 0))
            continue;
        ::execv(resolved, argv);
        error = errno;
    }
    std::fprintf(stderr,
                 "larkwire-server: Das Programmfenster ist nicht installiert (%s). Es kommt mit "
                 "dem Paket larkwire-server-gui: sudo apt install larkwire-server-gui. Ohne "
                 "Fenster läuft das Programm mit: larkwire-server --headless\n",
                 std::strerror(error));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!RunsWithoutWindow(argc, argv))
        BecomeWindow(argv);
    TClock::SettleTimeZone();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TCommandLine commandLine = TCommandLine::Parse(arguments);
    const int end = ApplyCommandLine(commandLine, QStringLiteral("larkwire-server"));
    if (end >= 0)
        return end;
    if (commandLine.Verb != TOperatorVerb::None)
        return RunOperatorCommand(commandLine);
    return RunHeadless(argc, argv, commandLine);
}
