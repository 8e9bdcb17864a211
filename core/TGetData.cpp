/*
 * Brings a report record into a uniform byte image, switches it between open and done, and gives
 * the text for a status code.
 */
#include "core/TGetData.h"

#include <cstring>

void TGetData::Normalize() {
    ReqIP.Normalize();
    URL.Normalize();
    ReqCommand.Normalize();
    StatusText.Normalize();
    Message.Normalize();
    // The record is stored as raw bytes, so leftovers here would be written out again.
    std::memset(Filler1, 0, sizeof(Filler1));
    std::memset(Filler2, 0, sizeof(Filler2));
    std::memset(Reserved, 0, sizeof(Reserved));
}

void TGetData::ToggleDone(bool autoHide) {
    if (IsAktiv()) {
        SetAktiv(false);
        // Without autoHide the Hidden flag keeps its value.
        if (autoHide)
            SetHidden(true);
    } else {
        SetAktiv(true);
        SetHidden(false);
    }
}

QString StatusTextForStatus(qint32 status) {
    switch (status) {
        case 0:
            return QStringLiteral(" Info");
        case 1:
            return QStringLiteral(" System");
        case 2:
            return QStringLiteral(" Message");
        default:
            return QStringLiteral(" -unknown-");
    }
}
