#pragma once

#include <QApplication>

#include <functional>

class QTranslator;

// The application object. An exception that reaches the event loop ends up in the
// program-wide error handler, and the program goes on.
class TLarkwireApplication : public QApplication {
    Q_OBJECT
public:
    // `showBox` is false for an error raised while the error box of an earlier one is open.
    using TErrorHandler = std::function<void(const QString& message, bool showBox)>;

    TLarkwireApplication(int& argc, char** argv);

    // Installed by the main window once it knows the event log and the dialogs.
    void SetErrorHandler(TErrorHandler handler) { m_errorHandler = std::move(handler); }

    bool notify(QObject* receiver, QEvent* event) override;

    // The message of the exception being handled; call from a catch block only.
    static QString CurrentExceptionMessage();

    // Installs Qt's own German texts (standard buttons, file dialogs, context menus) from
    // the system's Qt translations; nullptr when they are not installed, and Qt's texts stay
    // English. The translator belongs to `app`.
    static QTranslator* InstallQtTranslations(QCoreApplication& app);

private:
    void HandleError(const QString& message);

    TErrorHandler m_errorHandler;
    bool m_handling = false;
};
