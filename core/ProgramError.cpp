/*
 * Turns the exception being handled into text for the user, and reports a message first to the
 * event log, then in a box.
 */
#include "core/ProgramError.h"

#include "core/EventLog.h"
#include "core/TDialogs.h"

ELarkwireError::ELarkwireError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

void HandleProgramError(const QString& message, const QString& logPath, bool logAktiv,
                        TDialogs& dialogs) {
    WriteLog(logPath, QStringLiteral("Programmfehler aufgetreten: %1 ").arg(message), logAktiv);
    QString shown = message;
    if (!shown.endsWith(u'.'))
        shown += u'.';
    dialogs.ShowBox(TBoxKind::ProgramError, shown);
}

QString CurrentErrorMessage() {
    try {
        // Rethrown so the clauses below can sort it by type, the derived class before
        // std::exception; with no exception being handled this ends in std::terminate.
        throw;
    } catch (const ELarkwireError& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}
