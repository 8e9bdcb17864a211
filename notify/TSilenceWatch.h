#pragma once

#include "core/ModuleSummary.h"
#include "core/TMessageQueue.h"
#include "settings/SilenceWatchFile.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <optional>

class TDeviceData;
class TMainView;
class TServerState;

// The silence watch: a module that sends no report for longer than its watch allows is
// overdue. That is logged once, marked in the tree and the overview, and announced once by
// mail and push through EmailQueue and PushQueue, as a report would be; when the module
// reports again, "wieder erreichbar" goes out the same way. Modules without a watch are never
// looked at.
//
// A module may also be reminded of: while its newest report stays open (not done, not hidden,
// not deleted), its mail and push go out again every so many minutes, "Erinnerung: " before
// the subject, at most kMaxReminders times.
//
// The watches are read from SilenceWatch.json in the data folder at Load() and written only
// when the operator changes one. Overdue states are held in memory: after a restart a module
// that is still silent is announced once more. Reminders go on after a restart at the next
// whole interval since the report arrived; none is made up for.
class TSilenceWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckIntervalMs = 60 * 1000;
    static constexpr int kMaxReminders = 24;

    TSilenceWatch(TServerState& state, TMainView& view, QObject* parent = nullptr);

    QString FilePath() const;
    // Reads the file; a damaged one is logged and watches nothing.
    void Load();
    bool FileDamaged() const { return m_damaged; }

    // 0: the module is not watched.
    int Hours(const QString& deviceId) const;
    // Sets a module's watch and writes the file. On failure the watch is unchanged, false is
    // returned and `error` says why (in German).
    bool SetHours(const QString& deviceId, int hours, QString* error = nullptr);
    // 0: the module is not reminded of.
    int ReminderMinutes(const QString& deviceId) const;
    // Sets a module's watch and its reminder at once, as SetHours does.
    bool SetWatch(const QString& deviceId, int hours, int reminderMinutes,
                  QString* error = nullptr);

    TOverdueState StateOf(const TDeviceData& device) const;
    bool IsOverdue(const TDeviceData& device) const;

    // Runs Check() every kCheckIntervalMs.
    void Start();
    void Stop();
    // Looks at every watched module of the register (once the main window is ready).
    void Check();
    // Looks at the module with this identifier at once: a report of it has just been taken.
    void ReportArrived(const QString& deviceId);

    // The one-line notice of a module, also its log line and push message.
    static QString NoticeText(TNoticeKind kind, const TDeviceData& device,
                              std::optional<double> reportDays, int hours);

signals:
    // A module became overdue or reports again; the tree and the overview follow.
    void StatesChanged();

private:
    // True when the module's state changed.
    bool CheckDevice(TDeviceData& device, double now);
    void CheckReminder(TDeviceData& device, double now);
    void Announce(TNoticeKind kind, TDeviceData& device, std::optional<double> reportDays,
                  int hours);

    TServerState& m_state;
    TMainView& m_view;
    TSilenceWatchHours m_hours;
    TReminderMinutes m_reminderMinutes;
    bool m_damaged = false;
    QTimer m_timer;
    // Overdue modules by serial, with the newest report they had then (none: -1).
    std::map<quint64, double> m_overdue;
    // When a watched module without any report was first looked at.
    std::map<quint64, double> m_watchedSince;
    // The report each reminded module is reminded of and the number of its last reminder
    // (the reminders that were due when it was first looked at count as made).
    struct TReminderState {
        double Received = 0;
        int Last = 0;
        bool Ended = false;  // done, hidden or deleted: no more reminders for it
    };
    std::map<quint64, TReminderState> m_reminders;
};
