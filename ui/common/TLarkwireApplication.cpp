/*
 * Sets up the application's name, version and German Qt texts, and catches exceptions that escape
 * from event handling. notify() catches, CurrentExceptionMessage() turns the exception into text,
 * and HandleError() passes that text to the installed handler, to a message box or to the log. The
 * flag m_handling tells an error raised during that work from a first one.
 */
#include "ui/common/TLarkwireApplication.h"

#include "core/ProgramError.h"
#include "ui/common/OpenBoxes.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

TLarkwireApplication::TLarkwireApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Larkwire Server"));
    setApplicationVersion(QStringLiteral(LARKWIRE_VERSION));
    InstallQtTranslations(*this);
}

QTranslator* TLarkwireApplication::InstallQtTranslations(QCoreApplication& app) {
    // The program speaks German whatever the machine's language, Qt's own texts included.
    auto* translator = new QTranslator(&app);
    // The translator is installed only if loading succeeded; if either step fails it is deleted at
    // once and does not stay behind as a child of the application.
    if (!translator->load(QStringLiteral("qtbase_de"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

bool TLarkwireApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleError(CurrentExceptionMessage());
        return false;
    }
}

QString TLarkwireApplication::CurrentExceptionMessage() {
    try {
        // Rethrows the current exception to sort it by type. Without one being handled, this would
        // end the program.
        throw;
    } catch (const ELarkwireError& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

void TLarkwireApplication::HandleError(const QString& message) {
    // The error box runs its own event loop; an error raised inside it must not start
    // a second box on top of the first.
    const bool nested = m_handling;
    m_handling = true;
    try {
        if (m_errorHandler) {
            m_errorHandler(message, !nested);
        } else if (nested || ProgramEnding()) {
            qWarning("Programmfehler aufgetreten: %s", qUtf8Printable(message));
        } else {
            QString shown = message;
            if (!shown.endsWith(u'.'))
                shown += u'.';
            QMessageBox::critical(nullptr, QStringLiteral("Larkwire Server"), shown);
        }
    } catch (...) {
        qWarning("Programmfehler aufgetreten: %s", qUtf8Printable(message));
    }
    // Restores the earlier value instead of clearing the flag: after a nested error it stays true,
    // because the outer call is still at work.
    m_handling = nested;
}
