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
};
