#pragma once

#include "intake/TWebService.h"

#include <functional>

class TJournal;
class TMainView;
class TServerState;

// The reason a report is refused with while the journal cannot be written.
QString JournalRefusalReason();

// The web service's reports go through the journal: each report the service enters into the
// register is journalled at once, its answer 200 goes out only once that change is on disk,
// and while the journal cannot be written reports are refused with 503 and a German reason
// instead of being entered. `afterEach`, when given, runs on the GUI thread after every report
// entered. Set before the service starts.
void JournalReports(TWebService& service, TJournal& journal, TServerState& state, TMainView& view,
                    std::function<void(const TReportValues&)> afterEach = {});
