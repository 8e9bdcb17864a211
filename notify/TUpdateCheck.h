#pragma once

#include "core/TWorker.h"
#include "notify/UpdateCheck.h"

#include <QObject>
#include <QString>

#include <atomic>

class TDialogs;
class TMainView;
class TServerState;

// The update check. The download runs on a worker of its own, so the window neither waits
// for the update server at start-up nor freezes when the server does not answer; the answer
// is read, compared and announced on this object's thread when it comes.
class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    TUpdateCheck(TServerState& state, TMainView& view, TDialogs& dialogs,
                 QObject* parent = nullptr);
    ~TUpdateCheck() override;  // Stop()

    // The update information is kept here between checks, so a check whose download fails
    // reads the file of an earlier one.
    QString UpdateFile() const;

    // Downloads the update information from the UpdateURL setting into UpdateFile() and then
    // runs Evaluate(). Silent (`interactive` false): at most the notice. Interactive: the
    // notice and the question whether to open the download page.
    void CheckForUpdate(bool interactive);

    // Reads UpdateFile() and announces a newer version: the notice "Update Info" and, when
    // interactive, the question; Yes opens the download address when it is an http(s)
    // address. Nothing when the file is missing or the version is not newer. Raises
    // ELarkwireError when the offered version cannot be read; from CheckForUpdate the error
    // goes to the program-wide handler.
    void Evaluate(bool interactive);

    bool Busy() const { return m_worker.Busy(); }
    // Ends a running download at once; no evaluation follows. Call before the program ends.
    void Stop();

    TDownloadOptions DownloadOptions;

signals:
    // A check ended: after its evaluation, also when that raised an error.
    void Finished();

private:
    TServerState& m_state;
    TMainView& m_view;
    TDialogs& m_dialogs;
    std::atomic<bool> m_cancel{false};
    TWorker m_worker;
};
