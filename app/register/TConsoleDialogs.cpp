/*
 * Sends each message and box text through PrintError to standard error as UTF-8, whatever the
 * locale, and flushes it at once.
 */
#include "app/register/TConsoleDialogs.h"

#include <cstdio>

void PrintError(const QString& text) {
    const QByteArray line = QStringLiteral("larkwire-register: %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void TConsoleDialogs::Information(const QString& text) {
    PrintError(text);
}

void TConsoleDialogs::Warning(const QString& text) {
    PrintError(text);
}

void TConsoleDialogs::Error(const QString& text) {
    PrintError(text);
}

// Runs `closed` before returning, so the caller's continuation never waits for an event loop; it
// must not be empty.
void TConsoleDialogs::OpenBox(TBoxKind, const QString& text, std::function<void()> closed) {
    PrintError(text);
    closed();
}
