#pragma once

#include <QDate>
#include <QString>

#include <atomic>
#include <optional>

// The pieces of the update check: the program's version against the one the update server
// offers in its small INI file "Update.ini".

struct TVersion {
    int Major = 0;
    int Minor = 0;
    int Third = 0;
    int Fourth = 0;
};

// Reads the numbers of a version text: each of the first four non-digits ends a number (a
// blank is put behind the text first). An empty text reads the program's own version, whose
// last number is then never taken. Raises ELarkwireError when a number is missing where one
// ends ("v1.0", "1..2", "1.2-beta"), or is too large.
TVersion ParseVersion(const QString& text);

// Whether `offered` is newer than `installed`: major, then minor, then the third part, as an
// ordered triple. The fourth part is not compared.
bool IsNewerVersion(const TVersion& offered, const TVersion& installed);

// "Es ist ein neues Update verfügbar.\r\nVersion 1.0.1 [14.12.2024]"
QString UpdateNoticeText(const TVersion& offered, const QDate& date);

// Only http and https addresses are opened from the update information.
bool IsWebAddress(const QString& address);

// What the update information file says, section "LarkwireServer".
struct TUpdateInfo {
    QString Version;  // empty when missing
    QString InfoText;
    QString DownloadURL;
    QDate Date;  // 30.12.1899 when missing or unreadable
};

// Nothing when the file does not exist.
std::optional<TUpdateInfo> ReadUpdateFile(const QString& path);

struct TDownloadOptions {
    int ConnectTimeoutMs = 5000;
    int TotalTimeoutMs = 15000;  // one attempt, from connecting to the last byte
    int FirstRetryWaitMs = 500;
    int SecondRetryWaitMs = 1000;
    qint64 MaxBytes = 1024 * 1024;  // the file is a few lines; more is not an update file
    // When set, ends a running attempt and the waits at once (the program is ending).
    const std::atomic<bool>* Cancel = nullptr;
};

// GETs `address` (http or https; redirects are not followed) and writes the body to `path`
// (replacing it atomically) when the status is 100-299. Sends the request again, up to three
// attempts, only while no response arrived at all: after 500 ms and then after 1000 ms. Any
// other status, no response or an error returns false and leaves the file as it was.
bool DownloadFile(const QString& address, const QString& path,
                  const TDownloadOptions& options = {});
