#pragma once

#include <QByteArray>
#include <QString>

// Blocking HTTP over loopback for tests, without an event loop (usable from any thread).

// A port that was free a moment ago.
int FreeLoopbackPort();

// One GET to 127.0.0.1:`port`; the whole answer as it came (status line, headers, body),
// or an empty array when no connection could be made. Gives up after 10 s of silence.
QByteArray HttpGet(int port, const QString& target);
