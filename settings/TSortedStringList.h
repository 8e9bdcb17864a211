#pragma once

#include <QString>
#include <QStringList>

// Texts kept in ascending order ignoring case (German collation, so "Ä" sorts with "A"); a
// text equal to one already held, ignoring case, is not added again: the first spelling stays.
class TSortedStringList {
public:
    // < 0, 0 or > 0; 0 exactly when the texts are equal ignoring case.
    static int Compare(const QString& a, const QString& b);

    // False when an equal text was already there.
    bool Add(const QString& text);
    const QStringList& Items() const { return m_items; }

private:
    QStringList m_items;
};
