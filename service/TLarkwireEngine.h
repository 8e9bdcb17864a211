#pragma once

#include "core/TServerState.h"
#include "service/JournalRecovery.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TAutoBackup;
class TBackupBeforeReplace;
class TDialogs;
class TDispatchCycle;
struct TDeliveryRecord;
class TFileCommands;
class TJournal;
class TJournalDeliveryStore;
class TMainView;
class TNotifyDispatcher;
class TOperatorAccess;
class TRegisterCommands;
class TRecipientList;
class TSilenceWatch;
class TUpdateCheck;
class TWebService;

// The program without its windows: the state (register, queues, settings, flags), the web
// service and its report intake, the recipient lists, the dispatch tick with mail, push and
// the online monitor, the automatic backups, the silence watch and the update check. The
// main window and the headless program both drive one of these; neither runs the engine's
// work itself. Lives on the thread that runs the event loop.
class TLarkwireEngine : public QObject {
    Q_OBJECT
public:
    // `view` is what the engine's parts report to (the main window, or a headless stand-in);
    // `dialogs` answers their questions. Both outlive the engine. Nothing runs yet.
    TLarkwireEngine(TMainView& view, TDialogs& dialogs, QObject* parent = nullptr);
    ~TLarkwireEngine() override;

    TServerState& State() { return *m_state; }
    // The one place where the register changes; its Published signal is every change.
    TRegisterCommands& Commands() { return *m_commands; }
    TFileCommands& FileCommands() { return *m_fileCommands; }
    TNotifyDispatcher& Dispatcher() { return *m_dispatcher; }
    // The dispatch tick and the idle pass.
    TDispatchCycle& Cycle() { return *m_cycle; }
    TAutoBackup& AutoBackup() { return *m_autoBackup; }
    TSilenceWatch& SilenceWatch() { return *m_silenceWatch; }
    TUpdateCheck& UpdateCheck() { return *m_updateCheck; }
    TWebService& WebService() { return *m_webService; }
    TRecipientList& SimplepushRecipients() { return *m_simplepushRecipients; }
    TRecipientList& EMailRecipients() { return *m_emailRecipients; }
    TJournal& Journal() { return *m_journal; }
    TOperatorAccess& OperatorAccess() { return *m_operatorAccess; }

    // What the views ask the engine's parts without driving them.
    // The web service listens.
    bool WebServiceActive() const;
    // The web service's text for the status bar: where it listens, or why not.
    QString WebServiceCaption() const;
    // What became of the notifications of `report`, for the report's hint.
    QString DeliveryStateText(const TDeviceData& device, const TGetData& report) const;
    // The module has not reported within the time its silence watch allows.
    bool IsOverdue(const TDeviceData& device) const;
    // The newest `limit` delivery records, newest first; none without a delivery store.
    std::vector<TDeliveryRecord> NewestDeliveries(int limit) const;

    // How the program comes up: Start, then (once the web service listens and the windows
    // exist) Open; and goes down: End. The steps they are made of follow below, for the tests
    // of one step.
    struct TStartOptions {
        // Open what the journal recovered without a question (the headless program; the
        // setting RecoverWithoutQuestion does the same).
        bool RecoverWithoutQuestion = false;
        // Open the web service at the end of Start (the headless program); the window's
        // settings window opens it as it is created. A port that cannot be opened raises
        // ELarkwireError.
        bool WebService = false;
        // The program's own steps between the engine's: once the dispatcher exists (the
        // window follows its failures), and once the settings are read (the headless program
        // writes its first settings file).
        std::function<void()> DispatcherMade;
        std::function<void()> SettingsRead;
    };
    // The dispatcher, the settings, the journal (with the last run's recovery), the silence
    // watch, the update check when the settings want it, and the web service when asked.
    void Start(const TStartOptions& options);

    struct TOpenOptions {
        QString CommandLineFile;  // the register file named on the command line, or empty
        // A named file that does not exist yet is the register file from now on, created at
        // the orderly end (the headless program, which names its file from the first start).
        bool NameMissingFile = false;
        // How the recipient lists are read (the window's settings window shows their
        // failures); empty: the engine reads them and logs what failed.
        std::function<void()> LoadRecipientLists;
        // Open the operator port at the end (the headless program; the window's program opens
        // it once the window is activated).
        bool OperatorAccess = false;
    };
    // The first activation: the command-line file or the last one, the recipient lists; then
    // reports are taken in (Ready) and, when asked, the operator port opens.
    void Open(const TOpenOptions& options);

    struct TEndOptions {
        // "Programm beenden" in the event log (the window writes it with its questions).
        bool LogEnd = false;
        // As if the save question had been answered "Ja": the register goes to its file,
        // which is created when it was named at the start and does not exist yet.
        bool SaveRegister = false;
        // What could not be saved goes to a backup, whatever AutoBackup says.
        bool BackupUnsaved = false;
        // Runs just before the register goes (the window empties its tree).
        std::function<void()> BeforeRegisterFreed;
    };
    // The web service off (every report answered 200 is in the register then), the
    // deliveries still out taken in, the register saved or backed up as asked, the end.
    void End(const TEndOptions& options);

    // The steps, in this order.
    void StartDispatcher();
    // Reads the settings file and writes the start lines; removes what interrupted writes of
    // an earlier run left (temporary files of the program's own files, with a log line each).
    void ReadSettings();
    // Before the web service: recovers what the last run's journal holds after an unexpected
    // end and opens the recovered register at once, so that the program takes reports on the
    // register it had as soon as the web service listens; and starts the journal of this run.
    // From here on every change of the register is journalled, a report is answered 200 only
    // once it is on disk, and a journal that cannot be written is shown and refuses reports.
    // With the setting RecoverWithoutQuestion on (the default) or `withoutQuestion`, the
    // operator is told by a notice and a log line; otherwise AskRecoveryQuestion asks later.
    void StartJournal(bool withoutQuestion = false);
    // Asks, through `ask`, whether to keep the recovered register that StartJournal opened,
    // when the setting wants a question; nothing otherwise. Call it once the web service
    // listens: the question waits in an event loop of its own while reports go on arriving.
    // `ask` returns the answer, or nothing when the box went without one (the program is
    // ending): the register then stays. "Nein" first writes everything the register holds,
    // the reports taken while the question was open included, to a backup, then empties it;
    // without that backup the register stays. Without `ask`, the dialogs' Confirm asks.
    using TAsk = std::function<std::optional<bool>(const QString& question)>;
    void AskRecoveryQuestion(const TAsk& ask = {});
    // What StartJournal found of the last run (its register file in use at the end, whether
    // it ended in order, what was recovered).
    const TJournalRecovery& LastRun() const { return m_lastRun; }
    // Loads the silence watch's file and starts its minute timer.
    void StartSilenceWatch();
    void CheckForUpdate(bool interactive);
    // Opens the web service on the WebServerPort setting; raises ELarkwireError when the
    // port cannot be opened.
    void StartWebService();
    // The register file named on the command line, loaded as the window's first activation
    // does it, once the reports taken before are in a backup (when that backup cannot be
    // written, the file is not loaded and the register stays). False when there is no such
    // file. When the recovered register of that very file was opened at the start, it is kept
    // instead: it holds the file and what came after.
    bool LoadCommandLineFile(const QString& path);
    // Without a command-line file: after an orderly end, with the setting OpenLastFile on,
    // opens what the register was at that end: the changes that were not saved, kept in
    // UnsavedRegisterFile (attached to the register file that was in use, marked changed), or
    // else the register file that was in use, as the command-line file is opened. False when
    // nothing was opened.
    bool OpenLastFile();
    // Where the end keeps a register that is not in its file (never saved, or changed and not
    // saved), whatever the operator answered to saving; removed at an end that needs none.
    static QString UnsavedRegisterFile(const QString& dataDir);
    // Reads both recipient lists. Indexed by TRecipientKind: for each that failed, the text
    // the operator is to see, empty for each that loaded.
    QStringList LoadRecipientLists();
    // Everything is loaded: reports are taken in, the first silence check runs.
    void SetReady();
    // Once ready: opens the operator port on the [Operator] settings. A port that cannot be
    // opened is logged and the program goes on without it (false then).
    bool StartOperatorAccess();

    // The settings were changed (the settings window's OK, the operator port): the parts that
    // keep a setting of their own take it over, and the views hear of it (a settings event).
    void SettingsChanged();
    // The settings file and the recipient lists once more (the headless program's SIGHUP).
    // A settings file that cannot be read whole changes nothing (and says so in the event
    // log). The web service moves when the port changed; when the new port cannot be opened
    // it stays on the old one, and the log says why. The failures of the lists, as above.
    QStringList ReloadSettings();

    // Stops the web service; true when it is off afterwards.
    bool StopWebService();
    // The end: stops the watch, the update check and the deliveries, writes a backup that is
    // due or waiting, and frees the register and the queues with their log lines. Once.
    // `beforeRegisterFreed` runs just before the register goes (the window empties its tree).
    void Shutdown(const std::function<void()>& beforeRegisterFreed = {});
    bool IsShutDown() const { return m_shutDown; }

    // A window attached to another program's operator port: this engine only holds that
    // program's copy of the register for the views. It runs none of its own work — no web
    // service, journal, backups, deliveries, silence watch, update check or operator port —
    // and reads and writes nothing in the data folder. Set right after construction.
    void SetAttached(bool attached);
    bool IsAttached() const { return m_attached; }
    // Stops the silence watch, the update check and the deliveries; the results of those
    // still out are taken in (AfterSend included) before it returns.
    void StopDeliveries();
    // Stops the timers and background work without the end's backup (a window that goes
    // without having been closed). The destructor does it as well.
    void StopWork();

signals:
    // A report was applied to the register (the GUI thread, after the view was told).
    void ReportApplied();

private:
    void MoveWebService(int from, int to);
    void RemoveStaleTemporaries();
    // After an orderly end that kept unsaved changes: opens them. False when there are none.
    bool OpenUnsavedRegister();
    // Changed since its file, or holding modules without having a file.
    bool RegisterNotInItsFile() const;
    // At the end: writes the register to UnsavedRegisterFile; false when that failed.
    bool KeepUnsavedRegister();

    TMainView& m_view;
    TDialogs& m_dialogs;
    std::unique_ptr<TServerState> m_state;
    std::unique_ptr<TRegisterCommands> m_commands;
    // Before everything that uses it: the web service's threads and the backup's worker end
    // before it does.
    std::unique_ptr<TJournal> m_journal;
    // Writes through the journal; it goes after the journal has ended.
    std::unique_ptr<TJournalDeliveryStore> m_deliveryStore;
    QDateTime m_startedAt;  // when this run's files began to be written
    TJournalRecovery m_lastRun;
    // The recovered register is open and the operator is yet to be asked whether to keep it.
    bool m_recoveryQuestionDue = false;
    std::unique_ptr<TFileCommands> m_fileCommands;
    std::unique_ptr<TAutoBackup> m_autoBackup;
    // Every way of replacing the register goes through it first.
    std::unique_ptr<TBackupBeforeReplace> m_backupBeforeReplace;
    std::unique_ptr<TWebService> m_webService;
    std::unique_ptr<TRecipientList> m_simplepushRecipients;
    std::unique_ptr<TRecipientList> m_emailRecipients;
    std::unique_ptr<TNotifyDispatcher> m_dispatcher;
    // After the dispatcher, which it drives: it goes first.
    std::unique_ptr<TDispatchCycle> m_cycle;
    std::unique_ptr<TSilenceWatch> m_silenceWatch;
    std::unique_ptr<TUpdateCheck> m_updateCheck;
    std::unique_ptr<TOperatorAccess> m_operatorAccess;
    bool m_shutDown = false;
    bool m_attached = false;
};
