/*
 * Fetches a small update information file over HTTP with libcurl, reads it and compares version
 * numbers. DownloadFile runs Get up to three times and stores a good body under a path;
 * ReadUpdateFile later reads such a path, and its Version text is what ParseVersion and
 * IsNewerVersion work on. The caller joins these steps, as none of them calls the next. The one
 * piece of shared state is the atomic flag behind options.Cancel, which the waits and the running
 * transfer both poll, so another thread can end a download by setting it.
 */
#include "notify/UpdateCheck.h"

#include "core/AtomicFile.h"
#include "core/ProgramError.h"
#include "core/ProgramVersion.h"
#include "notify/CurlSupport.h"
#include "settings/TIniFile.h"

#include <QFile>
#include <QUrl>

#include <chrono>
#include <thread>

namespace {

// Stands in for a date that is missing or cannot be read, so that TUpdateInfo::Date is valid
// either way and can be formatted without a check.
QDate DayZero() {
    return QDate(1899, 12, 30);
}

struct Body {
    QByteArray data;
    qint64 limit = 0;
};

// libcurl hands over the body in pieces and takes any return value other than the piece's length
// as an error. The limit is tested before appending, so with a limit of 1048576, 1048000 bytes
// held and a piece of 1000, the sum 1049000 is too much and nothing of the piece is stored. A body
// of exactly the limit still passes.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t length = size * count;
    if (body->data.size() + static_cast<qint64>(length) > body->limit)
        return 0;  // aborts the transfer
    body->data.append(data, static_cast<qsizetype>(length));
    return length;
}

// libcurl calls this during the transfer, also while no data arrives; a result other than 0 aborts
// it. The pointer is null when the caller gave no Cancel flag.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

bool Cancelled(const TDownloadOptions& options) {
    return options.Cancel && options.Cancel->load();
}

// Waits in short steps so that the end of the program does not wait for it.
void Wait(int milliseconds, const TDownloadOptions& options) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // A wait of 0 does not enter the loop. The last step is cut to the time left, so the wait does
    // not overshoot by a whole 20 ms step.
    while (!Cancelled(options) && steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<steady_clock::duration>(std::chrono::milliseconds(20),
                                                                     end - steady_clock::now()));
}

struct Attempt {
    bool responded = false;  // a status line came back
    bool complete = false;   // and the whole body with it
    long status = 0;
    QByteArray body;
};

// Runs one blocking request. Both callbacks get pointers to objects that outlive
// curl_easy_perform, so nothing dangles when the handle goes.
Attempt Get(const QByteArray& url, const TDownloadOptions& options) {
    Attempt attempt;
    CurlEasyHandle handle = NewCurlHandle();
    CURL* curl = handle.get();
    Body body;
    body.limit = options.MaxBytes;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // A redirect comes back as its own 3xx status, which DownloadFile then refuses.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl_easy_setopt is variadic and reads a long here, so the int must be widened explicitly.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.TotalTimeoutMs));
    // Keeps libcurl from using signals for its timeouts, which is needed when requests run in a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Larkwire Server/" LARKWIRE_VERSION);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Progress reports are off by default; without this line CheckCancel would not be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options.Cancel);
    const CURLcode code = curl_easy_perform(curl);
    // Asked for before the result code is looked at, because an aborted or oversized body may
    // still have brought a status. It stays 0 when no response came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &attempt.status);
    // A status that came back counts as a response even when the body then failed.
    attempt.responded = attempt.status != 0;
    if (code != CURLE_OK)
        return attempt;
    attempt.complete = true;
    attempt.body = std::move(body.data);
    return attempt;
}

}  // namespace

TVersion ParseVersion(const QString& text) {
    const QString source = text.isEmpty() ? GetFileVersion() : text + u' ';
    int numbers[4] = {0, 0, 0, 0};
    int ended = 0;
    QString number;
    // Digits gather until any other character ends the number: "1.0.1" plus the blank gives 1, 0,
    // 1 and leaves the fourth at 0. A text that itself ends in a blank raises, since the added one
    // then ends an empty number. After the fourth number nothing is checked any more.
    for (const QChar c : source) {
        if (c >= u'0' && c <= u'9') {
            number += c;
            continue;
        }
        if (ended < 4) {
            bool ok = false;
            const int value = number.toInt(&ok, 10);
            if (!ok)
                throw ELarkwireError(
                    QStringLiteral("\"%1\" ist keine gültige Versionsnummer").arg(text));
            numbers[ended] = value;
        }
        ++ended;
        number.clear();
    }
    return TVersion{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The first part that differs decides, compared as numbers: 1.10.0 is newer than 1.9.5. Equal
// triples are not newer.
bool IsNewerVersion(const TVersion& offered, const TVersion& installed) {
    if (offered.Major != installed.Major)
        return offered.Major > installed.Major;
    if (offered.Minor != installed.Minor)
        return offered.Minor > installed.Minor;
    return offered.Third > installed.Third;
}

QString UpdateNoticeText(const TVersion& offered, const QDate& date) {
    return QStringLiteral("Es ist ein neues Update verfügbar.\r\nVersion %1.%2.%3 [%4]")
        .arg(offered.Major)
        .arg(offered.Minor)
        .arg(offered.Third)
        .arg(date.toString(QStringLiteral("dd.MM.yyyy")));
}

bool IsWebAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

std::optional<TUpdateInfo> ReadUpdateFile(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const TIniFile ini = TIniFile::Parse(file.readAll());
    const QString section = QStringLiteral("LarkwireServer");
    auto text = [&](const char* key) {
        return ini.Value(section, QString::fromLatin1(key)).value_or(QString());
    };
    TUpdateInfo info;
    info.Version = text("Version");
    info.InfoText = text("InfoText");
    info.DownloadURL = text("DownloadURL");
    info.Date = QDate::fromString(text("Date"), QStringLiteral("d.M.yyyy"));
    // A bad date does not spoil the rest of the information; the other texts are returned as read.
    if (!info.Date.isValid())
        info.Date = DayZero();
    return info;
}

bool DownloadFile(const QString& address, const QString& path, const TDownloadOptions& options) {
    try {
        const QByteArray url = address.trimmed().toUtf8();
        // The first attempt starts at once. With the default options the worst case is 15 + 0.5 +
        // 15 + 1 + 15 = 46.5 seconds.
        const int waits[] = {0, options.FirstRetryWaitMs, options.SecondRetryWaitMs};
        Attempt attempt;
        for (const int wait : waits) {
            Wait(wait, options);
            // Wait returns early when cancelled, so the flag must be asked again before a new
            // request starts.
            if (Cancelled(options))
                return false;
            attempt = Get(url, options);
            if (attempt.responded)
                break;
        }
        // Judges the last attempt only. A 503 ends the loop as a response and fails here without a
        // retry, as does a 200 whose body was cut off.
        if (!attempt.complete || attempt.status < 100 || attempt.status > 299)
            return false;
        return WriteFileAtomically(path, attempt.body);
    } catch (const ELarkwireError&) {
        return false;  // no client could be made: as good as no response
    }
}
