#pragma once

class TJournal;
class TWebService;

#include <QString>

// The reason a report is refused with while the journal cannot be written.
QString JournalRefusalReason();

// A report's answer 200 waits until its change is in the journal on disk (report intake
// journals each report through the state's journal, which must be `journal`); while the
// journal cannot be written, reports are refused with 503 and a German reason instead of
// being entered. Set before the service starts.
void JournalReports(TWebService& service, TJournal& journal);
