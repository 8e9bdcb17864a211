#pragma once

#include "intake/ReportIntake.h"
#include "service/TRegisterCommands.h"

#include <QDateTime>
#include <QString>

class TJournal;
class TWebService;

// The reason a report is refused with while the journal cannot be written.
QString JournalRefusalReason();

// A report's answer 200 waits until its change is in the journal on disk (report intake
// journals each report through the state's journal, which must be `journal`); while the
// journal cannot be written, reports are refused with 503 and a German reason instead of
// being entered. A report whose commit fails is refused as well: it is taken out of the
// register and the queues again on the service's thread, and its change is never written
// later, so that the module's resend is stored once. Set before the service starts; reports
// go in through ApplyJournalledReport.
void JournalReports(TWebService& service, TJournal& journal);

// Stores a report through `commands`, its change and what is kept for its notifications in
// one transaction of the journal, and notes how to take it out again. GUI thread.
TStoredReport ApplyJournalledReport(TRegisterCommands& commands, TJournal& journal,
                                    const TReportRequest& request, const TReportValues& values,
                                    const QDateTime& received);
