#include "service/JournalIntake.h"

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

TStoredReport ApplyJournalledReport(TRegisterCommands& commands, TJournal& journal,
                                    const TReportRequest& request, const TReportValues& values,
                                    const QDateTime& received) {
    journal.BeginReport();
    TStoredReport stored = commands.StoreReport(request, values, received);
    if (stored.Ticket != 0)
        journal.SetTakeBack(stored.Ticket, [&commands, takeBack = stored.TakeBack] {
            commands.TakeBackReport(takeBack);
        });
    journal.EndReport();
    return stored;
}
