#pragma once

#include "intake/TReportRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The parameters of one report as the handler reads them, defaults applied.
struct TReportValues {
    QString DeviceID;
    QString Wifi;
    qint32 WifiNumber = 0;
    QString Vdd;  // vcore stands in when vdd is "-1"
    QString HSVersion;
    QString DeviceName;
    QString Message;
    QString Status;
    // Read from the texts above on the connection's own thread, so that the GUI thread only
    // files them: -1 where a text is not a number.
    qint32 StatusNumber = -1;
    double VddNumber = -1;
    qint32 HardwareVersion = -1;  // part 1 of HSVersion
    qint32 FirmwareVersion = -1;  // part 2 of HSVersion
};

// An HTTP answer: status code, Content-Type and the body bytes as they go out.
struct TReportAnswer {
    int Status = 200;
    QByteArray ContentType;
    QByteArray Body;
};

// The part of the request handler that only reads the request and fills the answer; it
// runs on the connection thread.
struct TPreparedReport {
    bool Favicon = false;  // answered with the defaults, nothing logged anywhere
    bool Apply = false;    // a valid report: the register work is due on the GUI thread
    TReportValues Values;
    TReportAnswer Answer;
};
TPreparedReport PrepareReport(const TReportRequest& request);

// The server-log lines of one request, stamped with `now`: the request line, then one line
// per parameter entry.
QStringList ServerLogLines(const TReportRequest& request, const QDateTime& now);

// An answer without content of its own: a short HTML page naming the status.
TReportAnswer DefaultAnswer(int status);
// 404 for a request without a module identifier, with a short German page saying that this
// is the port the modules report to, and how they report.
TReportAnswer ModulePortAnswer();
// 503 for a report that was not taken, the page saying why in German.
TReportAnswer RefusalAnswer(const QString& reason);
// "Not Found" for 404 and so on, for the statuses the service sends; empty for others.
const char* ReasonPhrase(int status);
