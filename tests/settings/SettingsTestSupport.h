#pragma once

#include "tests/fixtures/TestFiles.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure output for Qt texts; found by argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < texts.size(); ++i)
        *out << (i ? ", \"" : "\"") << texts[i].toStdString() << '"';
    *out << '}';
}
