/*
 * Brings the last run's register back after an unclean end and starts the new run's journal on
 * whatever is then in memory. The recovery result picks the base: the recovered file when a
 * register came back, otherwise the empty register. The same base goes into the replacing content
 * and into the journal, so both count from one starting point.
 */
#include "service/JournalStart.h"

#include "core/TRegisterReplacement.h"
#include "core/TServerState.h"
#include "service/TJournal.h"

QString RecoveryQuestion(const QString& recoveredFile) {
    return QStringLiteral(
               "Das Programm wurde nicht ordnungsgemäß beendet. Die Daten bis zur letzten "
               "angenommenen Änderung wurden als \"%1\" wiederhergestellt und sind geöffnet; "
               "Meldungen werden schon wieder angenommen. Sollen die wiederhergestellten Daten "
               "geöffnet bleiben? Bei \"Nein\" beginnt das Programm mit leeren Daten, und was "
               "bis dahin angenommen wurde, bleibt in einer Sicherung.")
        .arg(recoveredFile);
}

TJournalRecovery StartJournal(TServerState& state, TRegisterReplacement& replacement,
                              TJournal& journal) {
    TJournalRecovery recovery = RecoverJournal(state.DataDir);
    const QString line = recovery.LogLine();
    if (!line.isEmpty())
        state.Log(line);

    TJournalBase base = TJournalBase::EmptyRegister();
    // After an unclean end the register that was in memory comes back, whether it had to be
    // rebuilt from the journal or is in a file already.
    const bool offered = recovery.Outcome == TJournalRecovery::TOutcome::Recovered ||
                         recovery.Outcome == TJournalRecovery::TOutcome::AlreadyCovered;
    if (offered && recovery.Register) {
        base = TJournalBase::File(recovery.RecoveredFile);
        TRegisterContent content;
        content.Devices = recovery.Register->TakeAll();
        recovery.Register.reset();
        content.Base = base;
        content.CurrentFile = recovery.CurrentFile;
        content.Changed = true;
        recovery.Opened = true;
        state.Log(
            QStringLiteral("Wiederhergestellte Daten \"%1\" geöffnet").arg(recovery.RecoveredFile));
        replacement.ReplaceRegister(std::move(content));
    }
    // Comes after the replacement, because state.CurrentFile is read here and the base has to
    // describe the register that later changes build on. The state gets its pointer only once the
    // journal has been started.
    journal.Start(base, state.CurrentFile);
    state.Journal = &journal;
    return recovery;
}
