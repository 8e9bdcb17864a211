#pragma once

#include <QDateTime>

// The program's notion of "now". Tests fix it to show log stamps and backup names.
class TClock {
public:
    static QDateTime Now();
    static void SetFixed(const QDateTime& value);
    static void Reset();
};
