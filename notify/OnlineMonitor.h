#pragma once

#include "notify/TMailMessage.h"

#include <QString>

#include <optional>

class TMainView;
class TServerState;
struct TEchoResult;

// Days between two checks of the same device (24.99984 s).
inline constexpr double kMonitorInterval = 0.00028935;
inline constexpr int kMonitorPingTimeoutMs = 1000;

// The online monitor's share of one idle pass, in the pieces that run on the GUI thread; the
// echo request and the offline mail between them are made elsewhere (off the GUI thread).

// An echo request to make for a device.
struct TMonitorCheck {
    quint64 Serial = 0;  // the device, found again through the register
    QString Address;
};

// Examines the device at MonitorIndex and moves the index on. When the device's interval has
// passed: a watched device with an address gives the echo request to make; any other device
// is settled at once (PingStatus -1, " -unknown-").
std::optional<TMonitorCheck> ChooseMonitorCheck(TServerState& state, TMainView& view);

// The offline mail of a device whose state rose.
struct TOfflineMail {
    TMailMessage Mail;
    QString DeviceName;  // for the log line
    QString DeviceID;    // for the delivery log
};

// Takes an echo request's result: PingStatus, PingState, PingTimeMs and LastPingTime, the
// tree markers on a change. Returns the offline mail when the state rose above 0 and the
// device mails its recipients. A device that left the register meanwhile is left alone.
std::optional<TOfflineMail> ApplyMonitorCheck(TServerState& state, TMainView& view, quint64 serial,
                                              const TEchoResult& result);

// The echo request could not be sent at all: LastPingTime stays, and the device waits a full
// interval before it is tried again. The error itself goes to the program-wide handler.
void MonitorCheckFailed(TServerState& state, quint64 serial);

// "Ping Error Modul "<name>", E-Mail versendet" or "…, E-Mail Versand fehlgeschlagen".
QString OfflineMailLogText(const QString& deviceName, bool sent);
