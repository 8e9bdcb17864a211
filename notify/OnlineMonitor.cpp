/*
 * Decides which device is due for an echo request and records what came of it.
 * ChooseMonitorCheck() hands out a serial and an address; the request is made elsewhere, and its
 * outcome returns through ApplyMonitorCheck() or MonitorCheckFailed(). The device is looked up
 * again by serial, since the register may have changed in between.
 */
#include "notify/OnlineMonitor.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/TMainView.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "notify/Ping.h"

#include <algorithm>

namespace {

// The new state of a device; the tree markers follow a change.
void SetPingStatus(TDeviceData& device, int status, TMainView& view) {
    const int oldStatus = device.PingStatus;
    device.PingStatus = status;
    if (status != oldStatus)
        view.RefreshTreeImages();
    device.LastPingTime = DateTimeToDays(TClock::Now());
}

}  // namespace

std::optional<TMonitorCheck> ChooseMonitorCheck(TServerState& state, TMainView& view) {
    if (state.DatenBank.IsEmpty())
        return std::nullopt;
    // Devices may have been removed since the last pass, so the index is checked before use; past
    // the end it starts over.
    if (state.MonitorIndex < 0 || state.MonitorIndex >= state.DatenBank.Count())
        state.MonitorIndex = 0;
    TDeviceData& device = state.DatenBank[state.MonitorIndex];
    ++state.MonitorIndex;

    // The later of the two times counts, so a failed attempt also delays the next one.
    const double lastTry = std::max(device.LastPingTime, device.LastFailedPingTime);
    if (!(DateTimeToDays(TClock::Now()) > lastTry + kMonitorInterval))
        return std::nullopt;

    if (!device.PingDeviceIP || device.DeviceIP.trimmed().isEmpty()) {
        device.PingState = QStringLiteral(" -unknown-");
        device.PingTimeMs = 0;
        SetPingStatus(device, PingNotWatched, view);
        return std::nullopt;
    }
    return TMonitorCheck{device.Serial(), device.DeviceIP};
}

std::optional<TOfflineMail> ApplyMonitorCheck(TServerState& state, TMainView& view, quint64 serial,
                                              const TEchoResult& result) {
    TDeviceData* device = state.DatenBank.FindBySerial(serial);
    if (!device)
        return std::nullopt;
    // Has to be read before SetPingStatus() overwrites it.
    const int oldStatus = device->PingStatus;
    device->PingState = PingStateText(result);
    device->PingTimeMs = result.Status == PingReply ? result.TimeMs : 0;
    SetPingStatus(*device, result.Status, view);

    // Only a rise gives a mail: a device that keeps the same failure status is reported once, and
    // again after it has answered in between.
    if (result.Status > 0 && result.Status > oldStatus && device->EMailAktiv &&
        !device->EmailAdress.isEmpty())
        return TOfflineMail{ComposeOfflineMail(*device, state.Settings), device->DeviceName,
                            device->DeviceID};
    return std::nullopt;
}

void MonitorCheckFailed(TServerState& state, quint64 serial) {
    if (TDeviceData* device = state.DatenBank.FindBySerial(serial))
        device->LastFailedPingTime = DateTimeToDays(TClock::Now());
}

QString OfflineMailLogText(const QString& deviceName, bool sent) {
    // The log says what happened to the mail, not only that one was due.
    return QStringLiteral("Ping Error Modul \"%1\", %2")
        .arg(deviceName, sent ? QStringLiteral("E-Mail versendet")
                              : QStringLiteral("E-Mail Versand fehlgeschlagen"));
}
