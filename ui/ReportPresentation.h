#pragma once

#include "core/TGetData.h"

#include <QString>
#include <QStringList>

// How the main window's report list filters and shows one report.

// The entries of the filter box, index 0 first.
QStringList ReportFilterCaptions();

// Whether a report is listed under the filter entry; no entry selected (-1) lists nothing.
bool ReportPassesFilter(int filterIndex, const TGetData& report);

// The Status column: " Info", " System", " Nachricht", or " unbekannt" for any other status.
QString ReportStatusCaption(qint32 status);

// The row picture (report list index): by status and open/done, hidden overrides.
int ReportPictureIndex(const TGetData& report);
