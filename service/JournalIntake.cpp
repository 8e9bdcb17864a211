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
}
