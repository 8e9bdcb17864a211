#include "notify/OnlineMonitor.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/ProgramError.h"
#include "core/TMainView.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "notify/Ping.h"
#include "notify/SendMail.h"

void MonitorStep(TServerState& state, TMainView& view, TDialogs& dialogs) {
    if (state.DatenBank.IsEmpty())
        return;
    if (state.MonitorIndex < 0 || state.MonitorIndex >= state.DatenBank.Count())
        state.MonitorIndex = 0;
    TDeviceData& device = state.DatenBank[state.MonitorIndex];
    ++state.MonitorIndex;

    if (!(DateTimeToDays(TClock::Now()) > device.LastPingTime + kMonitorInterval))
        return;

    const int oldStatus = device.PingStatus;
    try {
        device.PingStatus = PingDevice(device, kMonitorPingTimeoutMs);
    } catch (const ELarkwireError& error) {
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
