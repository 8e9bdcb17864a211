#pragma once

#include <QMap>
#include <QString>

// The silence watch's settings: for each watched module (by its identifier) the hours within
// which a report is expected, and the minutes between reminders of a report that stays
// open. They live beside the register in a small file of their own, so the register file
// stays as it is.
using TSilenceWatchHours = QMap<QString, int>;
using TReminderMinutes = QMap<QString, int>;

inline constexpr int kSilenceWatchMaxHours = 8760;  // a year
inline constexpr int kReminderMaxMinutes = 1440;    // a day
// A settings file of this size is not what the program wrote.
inline constexpr qint64 kSilenceWatchMaxFileBytes = 4 * 1024 * 1024;

// "SilenceWatch.json"
QString SilenceWatchFileName();

// What reading the file gave.
struct TSilenceWatchRead {
    TSilenceWatchHours Hours;  // empty unless the file was read whole
    TReminderMinutes ReminderMinutes;
    bool Damaged = false;  // the file is there but not as the program writes it
    QString Reason;        // why, in German, for a damaged or unreadable file
};

// Reads the file. A missing file is no error: nothing is watched. A file that cannot be read
// or does not hold what the program writes is damaged as a whole: nothing is watched. The
// program writes {"Version": 2, "Modules": {"<id>": {"Hours": 1 … 8760, "ReminderMinutes":
// 1 … 1440}, …}}, each module with at least one of the two; the first form, version 1 with
// "Hours" only, is read as well.
TSilenceWatchRead ReadSilenceWatch(const QString& path);

// Writes `hours` and `reminders` (entries with 0 are left out) atomically, readable by the
// user only.
// `keepDamaged`: the file there now is damaged; it is kept as "<file>.unlesbar" (or
// ".unlesbar.2", …) first, so the operator's earlier settings are not lost unseen. On failure
// returns false and, when `error` is given, says why.
bool WriteSilenceWatch(const QString& path, const TSilenceWatchHours& hours,
                       const TReminderMinutes& reminders, bool keepDamaged,
                       QString* error = nullptr, QString* keptAs = nullptr);
