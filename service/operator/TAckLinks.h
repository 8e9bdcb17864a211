#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

// The links at the end of a report's mail and push message that mark that report done, and
// nothing else: each is a capability, a random token for one report and one action. Only the
// tokens' hashes are kept, in a file of the data folder readable by the user only, so a link
// keeps working after a restart. A link names its report by the module's identifier and the
// report's arrival, which stay the same from one run to the next.
//
// A link is valid for kValidDays, and until its report was marked done through one of its
// links (a report's reminders each bring a link of their own; once one of them was used, all
// are). Links that ran out are remembered a while longer, so that they are told "abgelaufen"
// rather than "unbekannt".
//
// Used from the delivery threads (a link for each mail and push) and the operator port's
// connection threads: every member locks.
class TAckLinks {
public:
    static constexpr int kValidDays = 7;
    static constexpr int kRememberedDays = 30;  // after a link ran out
    static constexpr size_t kMostLinks = 50000;

    enum class TState {
        Valid,
        Used,     // its report was marked done through a link
        Expired,  // older than kValidDays
        Unknown,  // no such link (or forgotten long ago)
    };
    struct TLink {
        TState State = TState::Unknown;
        QString DeviceID;
        double Received = 0;  // the report's arrival, days since 30.12.1899
        QDateTime Created;
        QDateTime Expires;
        QDateTime Used;  // when its report was marked done through a link
    };

    // `filePath`: where the hashes are kept.
    explicit TAckLinks(QString filePath);

    // A fresh link token for the report of `deviceId` that arrived at `received`. It is on
    // disk before it is returned: a mail never carries a link that a restart would not know.
    // Empty, with a German reason, when it could not be kept.
    QByteArray Create(const QString& deviceId, double received, QString* error = nullptr);

    // What the token is a link to, and whether it may still be used.
    TLink Find(const QByteArray& token);

    // The token's report was marked done: its links are used up. False, with a German reason,
    // when that could not be written (it holds in memory anyway).
    bool MarkUsed(const QByteArray& token, QString* error = nullptr);

    QString FilePath() const { return m_filePath; }
    // Tests move the clock.
    void SetClock(std::function<QDateTime()> clock);

    // The token written into a link: 256 random bits as URL-safe Base64.
    static bool LooksLikeToken(const QByteArray& token);

private:
    struct TEntry {
        QString DeviceID;
        double Received = 0;
        QDateTime Created;
        QDateTime Used;
    };

    // Reads the file the first time the links are needed. False when it cannot be read: then
    // nothing is written over it.
    bool LoadLocked(QString* error);
    bool WriteLocked(QString* error);
    void ForgetOldLocked(const QDateTime& now);

    QString m_filePath;
    std::function<QDateTime()> m_clock;
    std::mutex m_mutex;
    bool m_loaded = false;
    bool m_readable = true;
    // By the hex SHA-256 of the token. The lookup by hash leaks nothing of a token: finding
    // a token to a hash is as hard as guessing it.
    std::map<QByteArray, TEntry> m_links;
};

// Where the links of `dataDir` are kept.
QString AckLinksFile(const QString& dataDir);
