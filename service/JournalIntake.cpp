#include "service/JournalIntake.h"

#include "core/TServerState.h"
#include "intake/ReportIntake.h"
#include "service/JournalEntry.h"
#include "service/TJournal.h"

QString JournalRefusalReason() {
    return QStringLiteral("das Journal kann nicht geschrieben werden");
}

void JournalReports(TWebService& service, TJournal& journal, TServerState& state, TMainView& view,
                    std::function<void(const TReportValues&)> afterEach) {
    service.SetReportApplier(
        [&journal, &state, &view, afterEach = std::move(afterEach)](
            const TReportRequest& request, const TReportValues& values, const QDateTime& received) {
            const TAppliedReport applied = ApplyReport(state, view, request, values, received);
            journal.Append(ReportStoredEntry(state.DatenBank, applied.Position, applied.Created));
            if (afterEach)
                afterEach(values);
        });
    TWebService::TDurability durability;
    // A report entered while the journal fails could not be made durable: it is not taken,
    // and the module sends it again later.
    durability.Refusal = [&journal] {
        return journal.Failing() ? JournalRefusalReason() : QString();
    };
    // The report's change was the last one appended on this thread.
    durability.Ticket = [&journal] { return journal.LastTicket(); };
    durability.Wait = [&journal](quint64 ticket, QString& reason) {
        if (journal.WaitDurable(ticket))
            return true;
        reason = JournalRefusalReason();
        return false;
    };
    service.SetDurability(std::move(durability));
}
