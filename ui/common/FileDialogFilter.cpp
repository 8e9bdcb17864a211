/*
 * Splits a filter at its bars into pairs of description and patterns and turns each pair into one
 * Qt entry. Both public functions use the same list, so an index picks the same entry that the
 * joined text shows at that place.
 */
#include "ui/common/FileDialogFilter.h"

#include <QStringList>

namespace {
QStringList Entries(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    // A last part without a partner is dropped: "A|*.a|B" gives only "A (*.a)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            pattern = pattern.trimmed();
        const QString joined = patterns.join(u' ');
        if (description.endsWith(QStringLiteral("(") + joined + QStringLiteral(")")))
            entries << description;
        else
            entries << QStringLiteral("%1 (%2)").arg(description, joined);
    }
    return entries;
}
}  // namespace

QString QtFileFilter(const QString& filter) {
    return Entries(filter).join(QStringLiteral(";;"));
}

QString QtFileFilterEntry(const QString& filter, int index) {
    const QStringList entries = Entries(filter);
    return index >= 0 && index < entries.size() ? entries[index] : QString();
}
