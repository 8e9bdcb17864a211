#include "service/JournalIntake.h"

#include "core/TMainView.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "service/TJournal.h"

QString JournalRefusalReason() {
    return QStringLiteral("das Journal kann nicht geschrieben werden");
}

void JournalReports(TWebService& service, TJournal& journal) {
    TWebService::TDurability durability;
    // A report entered while the journal fails could not be made durable: it is not taken,
    // and the module sends it again later.
    durability.Refusal = [&journal] {
        return journal.Failing() ? JournalRefusalReason() : QString();
    };
    // The report's change is the last one appended on this thread.
    durability.Ticket = [&journal] { return journal.LastTicket(); };
    durability.Wait = [&journal](quint64 ticket, QString& reason) {
        if (journal.WaitDurable(ticket))
            return true;
        reason = JournalRefusalReason();
        return false;
    };
    service.SetDurability(std::move(durability));
    // Refused reports leave the register newest first, before anything is built on it again.
    QObject::connect(
        &journal, &TJournal::Refused, &service,
        [&journal] {
            std::vector<std::function<void()>> takeBacks = journal.TakeRefused();
            for (auto takeBack = takeBacks.rbegin(); takeBack != takeBacks.rend(); ++takeBack)
                (*takeBack)();
            journal.TakenBack();
        },
        Qt::QueuedConnection);
}

TAppliedReport ApplyJournalledReport(TServerState& state, TMainView& view, TJournal& journal,
                                     const TReportRequest& request, const TReportValues& values,
                                     const QDateTime& received) {
    journal.BeginReport();
    TAppliedReport applied = ApplyReport(state, view, request, values, received);
    if (applied.Ticket != 0)
        journal.SetTakeBack(applied.Ticket, [&state, &view, takeBack = applied.TakeBack] {
            TakeBackReport(state, view, takeBack);
        });
    journal.EndReport();
    return applied;
}
