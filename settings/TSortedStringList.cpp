/*
 * Keeps the list sorted by binary search, with one comparison deciding both the order and what
 * counts as a duplicate.
 */
#include "settings/TSortedStringList.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

int TSortedStringList::Compare(const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    if (folded == 0)
        return 0;
    // One collator per thread: QCollator sets itself up lazily and is not safe to share.
    static thread_local const QCollator collator = [] {
        QCollator german{QLocale(QLocale::German, QLocale::Germany)};
        german.setCaseSensitivity(Qt::CaseInsensitive);
        return german;
    }();
    const int collated = collator.compare(a, b);
    // The collator can rate different texts as equal; the plain case-insensitive order then
    // decides, so that 0 stays reserved for duplicates.
    return collated != 0 ? collated : folded;
}

bool TSortedStringList::Add(const QString& text) {
    const auto position = std::lower_bound(
        m_items.begin(), m_items.end(), text,
        [](const QString& held, const QString& added) { return Compare(held, added) < 0; });
    // lower_bound stops at the first item not below `text`, so an equal one can only be here.
    if (position != m_items.end() && Compare(*position, text) == 0)
        return false;
    m_items.insert(position, text);
    return true;
}
