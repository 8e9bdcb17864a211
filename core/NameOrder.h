#pragma once

#include <QString>

// Names in the order people expect them: numbers by their value ("Melder 2" before
// "Melder 10"), letters as in a German dictionary, case ignored. Negative, zero or positive
// as `a` goes before, with or after `b`.
int CompareNames(const QString& a, const QString& b);
