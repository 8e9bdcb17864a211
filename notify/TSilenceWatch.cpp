/*
 * A timer and each newly arrived report lead to the same two checks: CheckDevice compares the age
 * of a module's newest report with its allowed hours, CheckReminder counts the reminder intervals
 * since that report. Both put their notices into EmailQueue and PushQueue and send nothing
 * themselves. The limits are keyed by DeviceID and come from the file, so Load() has to run before
 * a check finds anything to do. What has already been announced is keyed by the device's serial in
 * three maps, which is what keeps a repeated check from announcing the same thing again.
 */
#include "notify/TSilenceWatch.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TMainView.h"
#include "core/TServerState.h"

#include <algorithm>
#include <cmath>

namespace {

// Falls back to the identifier, so a notice about an unnamed module still says which one it means.
QString ModuleName(const TDeviceData& device) {
    return device.DeviceName.isEmpty() ? device.DeviceID : device.DeviceName;
}

QString HoursText(int hours) {
    return hours == 1 ? QStringLiteral("1 Stunde") : QStringLiteral("%1 Stunden").arg(hours);
}

}  // namespace

TSilenceWatch::TSilenceWatch(TServerState& state, TMainView& view, QObject* parent)
    : QObject(parent), m_state(state), m_view(view) {
    m_timer.setInterval(kCheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TSilenceWatch::Check);
}

QString TSilenceWatch::FilePath() const {
    return m_state.DataDir + SilenceWatchFileName();
}

void TSilenceWatch::Load() {
    TSilenceWatchRead read = ReadSilenceWatch(FilePath());
    m_hours = std::move(read.Hours);
    m_reminderMinutes = std::move(read.ReminderMinutes);
    m_damaged = read.Damaged;
    // The states belong to the old limits. With them cleared, the next check judges every module
    // afresh, and one that is still silent is announced again.
    m_overdue.clear();
    m_watchedSince.clear();
    m_reminders.clear();
    if (m_damaged)
        m_state.Log(QStringLiteral("Die Datei %1 ist beschädigt (%2): kein Modul wird auf "
                                   "ausbleibende Meldungen überwacht")
                        .arg(FilePath(), read.Reason));
}

int TSilenceWatch::Hours(const QString& deviceId) const {
    return m_hours.value(deviceId, 0);
}

bool TSilenceWatch::SetHours(const QString& deviceId, int hours, QString* error) {
    // The current reminder is passed along because SetWatch replaces both values, and a 0 there
    // would remove it.
    return SetWatch(deviceId, hours, ReminderMinutes(deviceId), error);
}

int TSilenceWatch::ReminderMinutes(const QString& deviceId) const {
    return m_reminderMinutes.value(deviceId, 0);
}

bool TSilenceWatch::SetWatch(const QString& deviceId, int hours, int reminderMinutes,
                             QString* error) {
    hours = std::clamp(hours, 0, kSilenceWatchMaxHours);
    reminderMinutes = std::clamp(reminderMinutes, 0, kReminderMaxMinutes);
    // Unchanged: a damaged file stays as it is until a watch really changes.
    if (Hours(deviceId) == hours && ReminderMinutes(deviceId) == reminderMinutes)
        return true;
    // The changes are made in copies, and the members take them over only after the file was
    // written. A failed write therefore leaves memory and file in agreement. A value of 0 is
    // stored as a missing entry, which Hours() and ReminderMinutes() read back as 0.
    TSilenceWatchHours changed = m_hours;
    if (hours > 0)
        changed.insert(deviceId, hours);
    else
        changed.remove(deviceId);
    TReminderMinutes changedReminders = m_reminderMinutes;
    if (reminderMinutes > 0)
        changedReminders.insert(deviceId, reminderMinutes);
    else
        changedReminders.remove(deviceId);
    QString why;
    QString keptAs;
    if (!WriteSilenceWatch(FilePath(), changed, changedReminders, m_damaged, &why, &keptAs)) {
        const QString text =
            QStringLiteral("Die Überwachung konnte nicht gespeichert werden: %1").arg(why);
        m_state.Log(text);
        if (error)
            *error = text;
        return false;
    }
    if (!keptAs.isEmpty())
        m_state.Log(QStringLiteral("Die beschädigte Datei %1 wurde als %2 aufbewahrt")
                        .arg(FilePath(), keptAs));
    m_hours = std::move(changed);
    m_reminderMinutes = std::move(changedReminders);
    m_damaged = false;
    // Applies the new limits at once instead of at the next timer tick, including clearing the
    // overdue mark of a module no longer watched.
    Check();
    return true;
}

TOverdueState TSilenceWatch::StateOf(const TDeviceData& device) const {
    // The watch is asked first, so a module without one reports NotWatched even if an overdue
    // entry has not been cleared yet.
    if (Hours(device.DeviceID) <= 0)
        return TOverdueState::NotWatched;
    return IsOverdue(device) ? TOverdueState::Overdue : TOverdueState::OnTime;
}

bool TSilenceWatch::IsOverdue(const TDeviceData& device) const {
    return m_overdue.count(device.Serial()) > 0;
}

void TSilenceWatch::Start() {
    m_timer.start();
}

void TSilenceWatch::Stop() {
    m_timer.stop();
}

void TSilenceWatch::Check() {
    if (!m_state.Ready)
        return;
    // Read once, so that all modules of this pass are measured against the same moment.
    const double now = DateTimeToDays(TClock::Now());
    bool changed = false;
    // Modules that left the register are forgotten.
    for (auto* states : {&m_overdue, &m_watchedSince})
        std::erase_if(*states, [this](const auto& entry) {
            return m_state.DatenBank.FindBySerial(entry.first) == nullptr;
        });
    std::erase_if(m_reminders, [this](const auto& entry) {
        return m_state.DatenBank.FindBySerial(entry.first) == nullptr;
    });
    // Overdue entries alone are reason enough to go on: after the last watch is removed,
    // CheckDevice still has to clear them. The call stands to the left of ||, so it runs for every
    // device even when an earlier one has already changed.
    if (!m_hours.isEmpty() || !m_overdue.empty())
        for (const auto& device : m_state.DatenBank)
            changed = CheckDevice(*device, now) || changed;
    // Likewise, leftover reminder states are erased by CheckReminder once no module has an
    // interval any more.
    if (!m_reminderMinutes.isEmpty() || !m_reminders.empty())
        for (const auto& device : m_state.DatenBank)
            CheckReminder(*device, now);
    if (changed) {
        m_view.RefreshTreeImages();
        emit StatesChanged();
    }
}

void TSilenceWatch::ReportArrived(const QString& deviceId) {
    if (!m_state.Ready || (m_hours.isEmpty() && m_overdue.empty() && m_reminderMinutes.isEmpty()))
        return;
    const int index = m_state.DatenBank.FindDevice(deviceId);
    if (index < 0)
        return;
    TDeviceData& device = m_state.DatenBank[index];
    const double now = DateTimeToDays(TClock::Now());
    // The new report's reminders count from its arrival.
    CheckReminder(device, now);
    if (CheckDevice(device, now)) {
        m_view.RefreshTreeImages();
        emit StatesChanged();
    }
}

// Sends at most one reminder per call. The state remembers the report by its arrival time, and
// once Ended is set only a report with a later time starts the count again.
void TSilenceWatch::CheckReminder(TDeviceData& device, double now) {
    const int minutes = ReminderMinutes(device.DeviceID);
    if (minutes <= 0 || device.GetData.empty()) {
        m_reminders.erase(device.Serial());
        return;
    }
    // The front entry is the newest report. With an interval of 30 minutes and a report 70 minutes
    // old, 70 / 30 is rounded down, so reminder 2 is due. The cap at kMaxReminders ends the
    // series, because due can then no longer exceed Last.
    const TGetData& newest = device.GetData.front();
    // Reminder n is due n intervals after the report arrived.
    const auto due = static_cast<int>(
        std::min<double>(std::floor((now - newest.Received) * 24 * 60 / minutes), kMaxReminders));
    auto [it, first] = m_reminders.try_emplace(device.Serial());
    TReminderState& reminder = it->second;
    if (first || newest.Received > reminder.Received) {
        // A report not seen before: what was due before this look is not made up for.
        reminder = TReminderState{newest.Received, std::max(0, due), false};
        return;
    }
    // The report reminded of was deleted (an older one is the newest now), marked done or
    // hidden: its reminders end.
    if (newest.Received != reminder.Received || !newest.IsAktiv() || newest.IsHidden())
        reminder.Ended = true;
    if (reminder.Ended || due <= reminder.Last)
        return;
    // Takes the number now due rather than adding one, so intervals missed between two checks give
    // one reminder, not several.
    reminder.Last = due;
    const QString text = newest.Message.Text();
    m_state.Log(QStringLiteral("Erinnerung %1 für Modul \"%2\": die Meldung vom %3 ist noch offen")
                    .arg(due)
                    .arg(ModuleName(device), FormatDateTimeFull(DaysToDateTime(newest.Received))));
    if (device.EMailAktiv && !device.EmailAdressText().isEmpty())
        m_state.EmailQueue.AppendNotice(TNoticeKind::Reminder, text, device);
    if (device.PushAktiv)
        m_state.PushQueue.AppendNotice(TNoticeKind::Reminder, text, device);
}

// Moves one module between on time and overdue and announces each crossing once. Returns true only
// when the overdue mark changed, so the caller knows whether to refresh the tree.
bool TSilenceWatch::CheckDevice(TDeviceData& device, double now) {
    const quint64 serial = device.Serial();
    const int hours = Hours(device.DeviceID);
    if (hours <= 0) {
        // No longer watched: nothing more is announced for it.
        m_watchedSince.erase(serial);
        return m_overdue.erase(serial) > 0;
    }
    const std::optional<double> newest =
        device.GetData.empty() ? std::nullopt : std::optional(device.GetData.front().Received);
    // Times are in days, so a watch of 36 hours gives a limit of 1.5.
    const double limit = hours / 24.0;

    if (const auto overdue = m_overdue.find(serial); overdue != m_overdue.end()) {
        // Only a report later than the one noted when the module became overdue counts as a
        // return. Deleting reports cannot trigger it, since an older one then becomes the newest.
        if (newest && *newest > overdue->second) {
            m_overdue.erase(overdue);
            Announce(TNoticeKind::BackAgain, device, newest, hours);
            return true;
        }
        if (newest && !(now - *newest > limit)) {
            // The watch was widened: not overdue any more, though nothing came.
            m_overdue.erase(overdue);
            return true;
        }
        return false;
    }

    double since = 0;
    if (newest) {
        since = *newest;
        m_watchedSince.erase(serial);
    } else {
        // Without any report the silence is counted from the first look. try_emplace keeps the
        // time already stored, so later checks do not push the start forward.
        since = m_watchedSince.try_emplace(serial, now).first->second;
    }
    // A silence of exactly the limit is still on time.
    if (!(now - since > limit))
        return false;
    // The -1 for "no report" lies below real report times, so the first report to arrive counts as
    // newer and brings the module back.
    m_overdue.emplace(serial, newest.value_or(-1));
    Announce(TNoticeKind::Overdue, device, newest, hours);
    return true;
}

void TSilenceWatch::Announce(TNoticeKind kind, TDeviceData& device,
                             std::optional<double> reportDays, int hours) {
    const QString text = NoticeText(kind, device, reportDays, hours);
    // The log line is written even when both mail and push are off for the module.
    m_state.Log(text);
    // As for a report: mail to the module's recipients, push to the active push recipients.
    if (device.EMailAktiv && !device.EmailAdressText().isEmpty())
        m_state.EmailQueue.AppendNotice(kind, text, device);
    if (device.PushAktiv)
        m_state.PushQueue.AppendNotice(kind, text, device);
}

QString TSilenceWatch::NoticeText(TNoticeKind kind, const TDeviceData& device,
                                  std::optional<double> reportDays, int hours) {
    QString module = QStringLiteral("Modul \"%1\"").arg(ModuleName(device));
    if (!device.Location.isEmpty())
        module += QStringLiteral(" (Standort: %1)").arg(device.Location);
    // Stays empty without a report; the overdue text then says that none has come so far.
    const QString when = reportDays ? FormatDateTimeFull(DaysToDateTime(*reportDays)) : QString();
    if (kind == TNoticeKind::BackAgain)
        return QStringLiteral("%1 ist wieder erreichbar: neue Meldung am %2").arg(module, when);
    const QString last = reportDays ? QStringLiteral("letzte Meldung am %1").arg(when)
                                    : QStringLiteral("bisher keine Meldung");
    return QStringLiteral("%1 ist überfällig: %2, erwartet spätestens alle %3")
        .arg(module, last, HoursText(hours));
}
