#pragma once

#include "intake/TReportRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TMainView;
class TServerState;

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

// What a report changed in its module, to take it out again when it could not be stored.
struct TReportTakeBack {
    quint64 DeviceSerial = 0;
    quint64 ReportId = 0;  // the report's identity in its module
    bool Created = false;  // the report created its module
    // The module's fields the report changed, as they were before it.
    QString DeviceName, DeviceIP, HSVersion, VDDText, WIFIText;
    qint32 ReceivedCount = 0, HardwareVersion = -1, FirmwareVersion = -1;
    double VDDRangeLow = 0, VDDRangeHigh = 0, VDDMin = 0, VDDWarn = 0, VDDMax = 0;
};

// Where an accepted report went in the register.
struct TAppliedReport {
    int Position = -1;     // register position of its module
    bool Created = false;  // the report created that module
    quint64 Ticket = 0;    // its change in the journal (0 without a journal)
    TReportTakeBack TakeBack;
};

// Enters an accepted report, received at `received`, into the register, the queues, the
// windows, the event log and the journal, and marks the register changed. GUI thread only.
TAppliedReport ApplyReport(TServerState& state, TMainView& view, const TReportRequest& request,
                           const TReportValues& values, const QDateTime& received);
// Takes a report that could not be stored out of the register and the queues again: its
// module as it was before (a module it created goes), the view rebuilt. A report no longer in
// its module, or a module no longer in the register, is left as it is. GUI thread only.
void TakeBackReport(TServerState& state, TMainView& view, const TReportTakeBack& takeBack);

// An answer without content of its own: a short HTML page naming the status.
TReportAnswer DefaultAnswer(int status);
// 404 for a request without a module identifier, with a short German page saying that this
// is the port the modules report to, and how they report.
TReportAnswer ModulePortAnswer();
// 503 for a report that was not taken, the page saying why in German.
TReportAnswer RefusalAnswer(const QString& reason);
// "Not Found" for 404 and so on, for the statuses the service sends; empty for others.
const char* ReasonPhrase(int status);
