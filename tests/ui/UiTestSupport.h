#pragma once

#include "core/TDeviceData.h"
#include "core/TGetData.h"

#include <QString>

// Records and modules for the window tests.
struct TReportFields {
    QString Message;
    qint32 Status = 0;
    bool Open = true;
    bool Hidden = false;
    double VDD = 3.2;
    qint32 Wifi = 80;
};

TGetData MakeReport(const TReportFields& fields);

// A menu entry's or button's caption as read, without its mnemonic marker ("&Datei": "Datei").
QString Caption(const QString& text);
// The mnemonic letter of a caption, lower case; null when it has none.
QChar Mnemonic(const QString& text);

// A module of hardware version `hardwareVersion` (voltage profile applied) whose reports are
// given newest first.
std::unique_ptr<TDeviceData> MakeDevice(const QString& name,
                                        std::initializer_list<TReportFields> reportsNewestFirst,
                                        int hardwareVersion = 1);
