#pragma once

#include <QString>

// Turns a filter of the form "Beschreibung|*.ext|Beschreibung 2|*.a;*.b" into the form a
// Qt file dialog takes: "Beschreibung (*.ext);;Beschreibung 2 (*.a *.b)". A description
// that already names its patterns in brackets is kept as it is.
QString QtFileFilter(const QString& filter);

// The Qt filter entry that stands for entry `index` (from 0) of the same filter, or an
// empty text when there is no such entry.
QString QtFileFilterEntry(const QString& filter, int index);
