#pragma once

#include "core/TGetData.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QAction;
class TDeviceData;

// How the report lists (the main window's and the device editor's "Server Log" page)
// filter and show one report.

// The entries of the filter box, index 0 first.
QStringList ReportFilterCaptions();

// Whether a report is listed under the filter entry; no entry selected (-1) lists nothing.
bool ReportPassesFilter(int filterIndex, const TGetData& report);

// The Status column: " Info", " System", " Nachricht", or " unbekannt" for any other status.
QString ReportStatusCaption(qint32 status);

// The row picture (report list index): by status and open/done, hidden overrides.
int ReportPictureIndex(const TGetData& report);

// The pictures of a report row's first column for `role`: the row picture
// (Qt::DecorationRole), the voltage state picture (TReportListModel::StatePictureRole) and
// their names (PictureNameRole, StatePictureNameRole); nothing for any other role.
QVariant ReportPictureData(const TGetData& report, const TDeviceData& device, int role);

// "14.12.2024 09:05:03"
QString ReportReceivedText(const TGetData& report);
// "87 %"
QString ReportWifiText(const TGetData& report);

// The report context menu before it opens ("Status ändern", "Eintrag ausblenden"): both off
// without a report; a hidden report cannot change its state, an open one cannot be hidden;
// the second entry reads "Eintrag einblenden" for a hidden report.
void SetReportMenuStates(const TGetData* report, QAction* changeState, QAction* hideGetData);
