#pragma once

class TDialogs;
class TMainView;
class TServerState;

// Days between two checks of the same device (24.99984 s).
inline constexpr double kMonitorInterval = 0.00028935;
inline constexpr int kMonitorPingTimeoutMs = 1000;

// The online monitor's share of one idle pass: examines the device at MonitorIndex (and
// moves the index on), pings it when its interval has passed, refreshes the tree markers on
// a change and mails the device's recipients when its state rose above 0. A failing echo
// request leaves LastPingTime alone and goes to the program-wide error handler.
void MonitorStep(TServerState& state, TMainView& view, TDialogs& dialogs);
