#pragma once

#include <QString>

#include <stdexcept>

class TDialogs;

// An error meant for the program-wide handler: its message is German text for the user.
class ELarkwireError : public std::runtime_error {
public:
    explicit ELarkwireError(const QString& message);
    QString Message() const { return m_message; }

private:
    QString m_message;
};

// The message of the exception being handled (an ELarkwireError's own text, another's
// what()); call it from a catch block only.
QString CurrentErrorMessage();

// The program-wide handler for errors nothing else caught: writes
// "Programmfehler aufgetreten: <message> " to the event log and shows the message in the
// standard error box (with a final "." added when missing) without waiting for it, so the
// dispatch tick and the idle pass go on while the box is open. The program goes on.
void HandleProgramError(const QString& message, const QString& logPath, bool logAktiv,
                        TDialogs& dialogs);
