#pragma once

#include <QDateTime>

// The program's notion of "now". Tests fix it to show log stamps and backup names.
class TClock {
public:
    static QDateTime Now();
    static void SetFixed(const QDateTime& value);
    static void Reset();
    // True while a test holds the clock; a caller that keeps its own cheaper clock (the event
    // log's stamp of the current second) asks Now() instead then.
    static bool IsFixed();
    // With no TZ set, the C library looks at /etc/localtime again at every conversion to
    // local time (a file system look-up per report and per log line). Naming that file once
    // makes it read once; a change of the machine's time zone then takes a restart. Call it
    // first thing in main, before any thread runs.
    static void SettleTimeZone();
};
