#include "notify/OnlineMonitor.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/ProgramError.h"
#include "core/TMainView.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "notify/Ping.h"
#include "notify/SendMail.h"

#include <algorithm>

void MonitorStep(TServerState& state, TMainView& view, TDialogs& dialogs) {
    if (state.DatenBank.IsEmpty())
        return;
    if (state.MonitorIndex < 0 || state.MonitorIndex >= state.DatenBank.Count())
        state.MonitorIndex = 0;
    TDeviceData& device = state.DatenBank[state.MonitorIndex];
    ++state.MonitorIndex;

    const double lastTry = std::max(device.LastPingTime, device.LastFailedPingTime);
    if (!(DateTimeToDays(TClock::Now()) > lastTry + kMonitorInterval))
        return;

    const int oldStatus = device.PingStatus;
    try {
        device.PingStatus = PingDevice(device, kMonitorPingTimeoutMs);
    } catch (const ELarkwireError& error) {
        device.LastFailedPingTime = DateTimeToDays(TClock::Now());
        HandleProgramError(error.Message(), state.LogFile(), state.Settings.LogAktiv, dialogs);
        return;
    }
    if (device.PingStatus != oldStatus)
        view.RefreshTreeImages();
    device.LastPingTime = DateTimeToDays(TClock::Now());

    if (device.PingStatus > 0 && device.PingStatus > oldStatus && device.EMailAktiv &&
        !device.EmailAdress.isEmpty()) {
        // The log says what happened to the mail, not only that one was due.
        const bool sent = SendOfflineMail(device, state) == SendMailOk;
        state.Log(
            QStringLiteral("Ping Error Modul \"%1\", %2")
                .arg(device.DeviceName, sent ? QStringLiteral("E-Mail versendet")
                                             : QStringLiteral("E-Mail Versand fehlgeschlagen")));
    }
}
