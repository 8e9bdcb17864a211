/*
 * Turns one report into what a list shows of it: whether it passes the chosen filter, its
 * captions, its pictures and the state of its context menu. Nearly all of this is derived from
 * three things, the status number, IsAktiv and IsHidden, and hidden is decided before the other
 * two. Pictures are chosen as a list index first and looked up in TPictures afterwards. No state
 * is kept between calls.
 */
#include "ui/common/ReportPresentation.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/Voltage.h"
#include "ui/common/TPictures.h"
#include "ui/common/TReportListModel.h"

#include <QAction>

QStringList ReportFilterCaptions() {
    // The position of a caption is the filterIndex that ReportPassesFilter switches on, so an
    // entry that is moved or inserted here needs the same change there.
    return {
        QStringLiteral("Alle Meldungen"),
        QStringLiteral("Alle Meldungen, auch ausgeblendete"),
        QStringLiteral("Alle offene Meldungen"),
        QStringLiteral("Alle erledigte Meldungen"),
        QStringLiteral("Alle System Meldungen"),
        QStringLiteral("Nur Info Meldungen "),
        QStringLiteral("Nur offene Meldungen"),
        QStringLiteral("Nur ausgeblendete Meldungen"),
    };
}

bool ReportPassesFilter(int filterIndex, const TGetData& report) {
    const bool open = report.IsAktiv();
    const bool hidden = report.IsHidden();
    // An active report of status 2 that is not hidden passes 0, 1, 2 and 6. Once hidden, it passes
    // only 1 and 7.
    switch (filterIndex) {
        case 0:
            return !hidden;
        case 1:
            return true;
        case 2:
            return open && !hidden;
        case 3:
            return !open && !hidden;
        case 4:
            return report.Status == 1 && !hidden;
        case 5:
            return report.Status == 0 && !hidden;
        case 6:
            return report.Status == 2 && open && !hidden;
        case 7:
            return hidden;
        default:
            return false;
    }
}

QString ReportStatusCaption(qint32 status) {
    switch (status) {
        case 0:
            return QStringLiteral(" Info");
        case 1:
            return QStringLiteral(" System");
        case 2:
            return QStringLiteral(" Nachricht");
        default:
            return QStringLiteral(" unbekannt");
    }
}

int ReportPictureIndex(const TGetData& report) {
    using namespace TPictures;
    // Tested before the status, so a hidden report of an unknown status still gets HiddenReport
    // and not OtherStatus.
    if (report.IsHidden())
        return HiddenReport;
    const bool open = report.IsAktiv();
    switch (report.Status) {
        case 0:
            return open ? InfoOpen : InfoDone;
        case 1:
            return open ? SystemOpen : SystemDone;
        case 2:
            return open ? MessageOpen : MessageDone;
        default:
            return OtherStatus;
    }
}

QVariant ReportPictureData(const TGetData& report, const TDeviceData& device, int role) {
    switch (role) {
        case Qt::DecorationRole:
            return TPictures::ListPicture(ReportPictureIndex(report));
        case TReportListModel::PictureNameRole:
            return TPictures::ListPictureName(ReportPictureIndex(report));
        case TReportListModel::StatePictureRole:
            // VoltageState is used directly as a report list index, so its results have to match
            // the values of TPictures::ListIndex.
            return TPictures::ListPicture(VoltageState(report, device));
        case TReportListModel::StatePictureNameRole:
            return TPictures::ListPictureName(VoltageState(report, device));
        default:
            return {};
    }
}

QString ReportReceivedText(const TGetData& report) {
    return FormatDateTimeFull(DaysToDateTime(report.Received));
}

QString ReportWifiText(const TGetData& report) {
    // Only %1 is a place for arg(); the lone percent sign stays in the text.
    return QStringLiteral("%1 %").arg(report.WIFIQuality);
}

void SetReportMenuStates(const TGetData* report, QAction* changeState, QAction* hideGetData) {
    changeState->setEnabled(report && !report->IsHidden());
    hideGetData->setEnabled(report && (report->IsHidden() || !report->IsAktiv()));
    // Without a report the old text stays, on an entry that has just been disabled.
    if (report)
        hideGetData->setText(report->IsHidden() ? QStringLiteral("Eintrag &einblenden")
                                                : QStringLiteral("Eintrag &ausblenden"));
}
