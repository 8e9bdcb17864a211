/*
 * Fetches the update information into a file on a worker thread, then reads that file back on the
 * object's own thread and announces a newer version. The file is the only link between the two
 * steps, so Evaluate() also works without a download before it.
 */
#include "notify/TUpdateCheck.h"

#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TServerState.h"

TUpdateCheck::TUpdateCheck(TServerState& state, TMainView& view, TDialogs& dialogs, QObject* parent)
    : QObject(parent), m_state(state), m_view(view), m_dialogs(dialogs) {
    DownloadOptions.Cancel = &m_cancel;
}

TUpdateCheck::~TUpdateCheck() {
    Stop();
}

QString TUpdateCheck::UpdateFile() const {
    return m_state.DataDir + QStringLiteral("Update.ini");
}

void TUpdateCheck::Stop() {
    // Set before the worker is stopped, so that a running download sees the request to end.
    // Nothing here sets it back.
    m_cancel = true;
    m_worker.Stop();
}

void TUpdateCheck::CheckForUpdate(bool interactive) {
    // What the worker needs is copied: the settings may change while it runs.
    const QString address = m_state.Settings.UpdateURL;
    const QString path = UpdateFile();
    TDownloadOptions options = DownloadOptions;
    // DownloadOptions is public and may have been replaced as a whole, so the copy is tied to this
    // object's flag again.
    options.Cancel = &m_cancel;
    m_worker.Run<bool>([address, path, options] { return DownloadFile(address, path, options); },
                       this,
                       [this, interactive](bool) {
                           // The destructor emits Finished() however Evaluate() is left, by an
                           // early return or by an exception.
                           struct TAnnounceEnd {
                               TUpdateCheck* check;
                               ~TAnnounceEnd() { emit check->Finished(); }
                           } announceEnd{this};
                           // The download's result does not matter: an earlier file is read again.
                           Evaluate(interactive);
                       });
}

void TUpdateCheck::Evaluate(bool interactive) {
    const std::optional<TUpdateInfo> info = ReadUpdateFile(UpdateFile());
    if (!info)
        return;
    const TVersion offered = ParseVersion(info->Version);
    const TVersion installed = ParseVersion(QString());
    if (!IsNewerVersion(offered, installed))
        return;
    // Shown for silent checks too; only the question below is kept for interactive ones.
    m_view.ShowNotice(QStringLiteral("Update Info"), UpdateNoticeText(offered, info->Date), 1);
    if (!interactive)
        return;
    if (m_dialogs.Confirm(
            QStringLiteral("Neues Update verfügbar!\r\nMöchten Sie die Dowwnload Seite öffnen?")) &&
        IsWebAddress(info->DownloadURL))
        m_dialogs.OpenUrl(info->DownloadURL.trimmed());
}
