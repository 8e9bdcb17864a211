#include "service/THeadlessProgram.h"

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramError.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "persistence/TFileCommands.h"
#include "service/TCommandLine.h"
#include "service/TInstanceLock.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "service/TSignalPipe.h"
#include "settings/TSettingsFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>

#ifdef LARKWIRE_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

void PrintLine(const QString& text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

// Where the window would show something: the event log (whose lines reach standard error).
class THeadlessView : public TNullMainView {
public:
    void SetState(TServerState* state) { m_state = state; }
    void ShowNotice(const QString& title, const QString& text, int) override {
        if (m_state)
            m_state->Log(title + QStringLiteral(": ") + text);
    }

private:
    TServerState* m_state = nullptr;
};

// Nobody sits in front of the program: questions are answered No, file dialogs cancelled,
// messages and boxes go to the event log, or to standard error before it is known.
class THeadlessDialogs : public TSilentDialogs {
public:
    void SetState(TServerState* state) { m_state = state; }
    void Information(const QString& text) override { Say(text); }
    void Warning(const QString& text) override { Say(text); }
    void Error(const QString& text) override { Say(text); }

protected:
    void OpenBox(TBoxKind, const QString& text, std::function<void()> closed) override {
        Say(text);
        if (closed)
            closed();
    }

private:
    void Say(const QString& text) {
        if (m_state && m_state->Settings.LogAktiv)
            m_state->Log(text);
        else
            PrintLine(text);
    }
    TServerState* m_state = nullptr;
};

void NotifyServiceManager([[maybe_unused]] const char* state) {
#ifdef LARKWIRE_HAVE_SYSTEMD
    sd_notify(0, state);
#endif
}

// Feeds the service manager's watchdog from the event loop, so a hung loop is restarted.
void StartWatchdog(QObject* owner) {
#ifdef LARKWIRE_HAVE_SYSTEMD
    uint64_t intervalUs = 0;
    if (sd_watchdog_enabled(0, &intervalUs) <= 0 || intervalUs == 0)
        return;
    auto* timer = new QTimer(owner);
    timer->setInterval(static_cast<int>(qMax<uint64_t>(intervalUs / 2000, 100)));
    QObject::connect(timer, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    timer->start();
#else
    Q_UNUSED(owner);
#endif
}

// A service's first start: the operator is to edit a file that exists, with every key and its
// default, as the README says. Only when there is none: a file that is there is the
// operator's, and the program writes nothing into it that it did not read.
void WriteFirstSettingsFile(TServerState& state) {
    const QFileInfo file(TSettingsFile(state.DataDir).Path());
    if (file.exists() || file.isSymLink())
        return;
    QString error;
    if (WriteSettings(state, &error))
        state.Log(QStringLiteral("Einstellungsdatei %1 mit allen Einstellungen und ihren Vorgaben "
                                 "angelegt")
                      .arg(file.filePath()));
    else
        state.Log(QStringLiteral("Einstellungsdatei %1 konnte nicht angelegt werden: %2")
                      .arg(file.filePath(), error));
}

}  // namespace

int RunHeadless(int& argc, char** argv, const TCommandLine& commandLine) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("larkwire-server"));
    // Signals are taken up from here on; before the loop runs they wait in the pipe.
    TSignalPipe signalPipe({SIGTERM, SIGINT, SIGHUP});

    TInstanceLock lock(DetermineDataDir());
    if (!lock.TryLock()) {
        PrintLine(lock.Message());
        // Only another program on the folder is a reason not to be restarted; a folder that
        // cannot be written is a failed start.
        return lock.Running() ? 3 : 1;
    }

    SetLogBatching(true);
    SetLogEcho(true);
    THeadlessView view;
    THeadlessDialogs dialogs;
    int exitCode = 0;
    {
        TLarkwireEngine engine(view, dialogs);
        TServerState& state = engine.State();
        view.SetState(&state);
        dialogs.SetState(&state);
        // Where the window shows a notice for a report, the log has it.
        QObject::connect(&engine.Commands(), &TRegisterCommands::Published, &engine,
                         [&view](const TChangeEvent& event) {
                             if (const auto* report = event.As<TReportEvent>())
                                 view.ShowNotice(ReportNoticeTitle(*report),
                                                 ReportNoticeText(*report), 1);
                         });

        engine.StartDispatcher();
        engine.ReadSettings();
        WriteFirstSettingsFile(state);
        // Nobody would answer the question: what was recovered is opened.
        engine.StartJournal(true);
        engine.StartSilenceWatch();
        if (state.Settings.SearchUpdates)
            engine.CheckForUpdate(false);
        try {
            engine.StartWebService();
        } catch (const ELarkwireError& error) {
            state.Log(error.Message());
            exitCode = 1;
        }
        if (exitCode == 0) {
            if (commandLine.File.isEmpty()) {
                engine.OpenLastFile();
            } else if (!engine.LoadCommandLineFile(commandLine.File)) {
                // A service names its register file from the first start on: the register
                // starts empty and the orderly end creates the file.
                state.CurrentFile = QFileInfo(commandLine.File).absoluteFilePath();
                if (state.Journal)
                    state.Journal->SetCurrentFile(state.CurrentFile);
                state.Log(QStringLiteral("Registerdatei %1 gibt es noch nicht; sie wird beim "
                                         "Beenden angelegt")
                              .arg(state.CurrentFile));
            }
            engine.LoadRecipientLists();
            engine.SetReady();
            engine.StartOperatorAccess();

            bool ending = false;
            QObject::connect(&signalPipe, &TSignalPipe::Received, &engine,
                             [&engine, &state, &ending](int signalNumber) {
                                 if (signalNumber == SIGHUP) {
                                     NotifyServiceManager("RELOADING=1");
                                     // A reload that fails leaves the service as it was.
                                     try {
                                         engine.ReloadSettings();
                                     } catch (const ELarkwireError& error) {
                                         state.Log(error.Message());
                                     }
                                     NotifyServiceManager("READY=1");
                                     return;
                                 }
                                 if (ending)
                                     return;
                                 ending = true;
                                 NotifyServiceManager("STOPPING=1");
                                 // No report comes in after this; every report answered 200
                                 // is in the register now.
                                 engine.StopWebService();
                                 state.Log(QStringLiteral("Programm beenden"));
                                 // AfterSend of deliveries still out belongs in the file.
                                 engine.StopDeliveries();
                                 // As if the save question had been answered "Ja"; a file
                                 // named at the start that did not exist yet is created.
                                 if ((state.Changed || !QFileInfo::exists(state.CurrentFile)) &&
                                     !state.CurrentFile.isEmpty())
                                     engine.FileCommands().SaveFile();
                                 // What could not be saved goes to a backup, whatever
                                 // AutoBackup says.
                                 if (state.Changed)
                                     state.BackupDue = true;
                                 engine.Shutdown();
                                 QCoreApplication::exit(0);
                             });
            StartWatchdog(&engine);
            NotifyServiceManager("READY=1");
            exitCode = QCoreApplication::exec();
        }
        if (!engine.IsShutDown())
            engine.Shutdown();
    }
    SetLogBatching(false);  // writes what is still queued and ends the writer
    return exitCode;
}
