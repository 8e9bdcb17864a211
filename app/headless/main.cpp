// Larkwire Server without a window: the same engine as the window's, for a service manager.

#include "core/Clock.h"
#include "service/TCommandLine.h"
#include "service/THeadlessProgram.h"
#include "service/operator/OperatorCommands.h"

#include <QStringList>

int main(int argc, char** argv) {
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
