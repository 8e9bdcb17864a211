#include "core/NameOrder.h"

#include <QCollator>
#include <QLocale>

int CompareNames(const QString& a, const QString& b) {
    thread_local const QCollator collator = [] {
        QCollator made(QLocale(QLocale::German, QLocale::Germany));
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    const int order = collator.compare(a, b);
    // Names equal to the collator ("melder" and "Melder") still get one fixed order.
    return order != 0 ? order : QString::compare(a, b);
}
