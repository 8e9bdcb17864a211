#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// Where a running program's operator port is: "host", "host:port", "[v6]:port".
struct TServiceAddress {
    QString Host;
    int Port = 8417;

    // Nothing (Host empty) for text that names no host or a port out of range.
    static TServiceAddress Parse(const QString& text);
    QString Text() const;  // as it is typed
    QString Url(const QString& path) const;
    bool IsValid() const { return !Host.isEmpty(); }
};

// What a window needs to attach: where, the token, and the certificate it pinned.
struct TServiceAccess {
    TServiceAddress Address;
    QByteArray Token;
    QString Fingerprint;  // "sha256:…"
};

// The window's connection to the operator port of a running program: the API's requests,
// each sent only over a connection whose certificate is the pinned one; the snapshot of the
// register; the event stream, resumed after a lost connection from the last event, with a
// new snapshot when the program restarted or the position is not known to it any more.
// Reconnects by itself, waiting longer after each failure (up to kLongestWait). Lives on the
// GUI thread.
class TServiceLink : public QObject {
    Q_OBJECT
public:
    enum class TState {
        Closed,      // not opened, or closed
        Connecting,  // first connection, no snapshot yet
        Connected,   // snapshot loaded, events flowing
        Lost,        // the connection broke; trying again
        Refused,     // given up: another certificate, the token refused, another API version
    };

    static constexpr int kApiVersion = 1;
    static constexpr int kFirstWaitMs = 500;
    static constexpr int kLongestWaitMs = 30000;
    // The program sends at least a comment every 15 s; silence this long means a dead link.
    static constexpr int kSilenceMs = 45000;

    explicit TServiceLink(QObject* parent = nullptr);
    ~TServiceLink() override;

    void Open(const TServiceAccess& access);
    void Close();
    // Loads the snapshot anew and resumes the events from it (a change that did not fit).
    void Reload();

    TState State() const { return m_state; }
    const TServiceAccess& Access() const { return m_access; }
    QString Role() const { return m_role; }
    QString Instance() const { return m_instance; }
    QString ServiceVersion() const { return m_version; }
    // Position of the last event taken (or of the snapshot).
    QByteArray Position() const { return m_position; }

    using TDone = std::function<void(int status, const QByteArray& body)>;
    // One API request with the token. `done` gets the status (0 when no answer came, or the
    // certificate was not the pinned one) and the body.
    void Send(const QByteArray& method, const QString& path, const QByteArray& body, TDone done);

    // Before pairing: the fingerprint of the certificate the port shows, for the operator to
    // compare with the one `larkwire-server pair` printed. Empty, with a German reason, when
    // no TLS connection could be made.
    using TFingerprintDone = std::function<void(const QString& fingerprint, const QString& error)>;
    static void FetchFingerprint(const TServiceAddress& address, QObject* context,
                                 TFingerprintDone done);
    // Trades a pairing code for a token, over a connection pinned to `fingerprint`.
    struct TPairing {
        QByteArray Token;
        QString Name;
        QString Role;
        QString Error;  // German; empty when paired
    };
    static void Pair(const TServiceAddress& address, const QString& fingerprint,
                     const QString& code, const QString& name, QObject* context,
                     std::function<void(const TPairing&)> done);

    // The German text of an API error answer (its "error"), or a fallback naming the status.
    static QString ErrorText(int status, const QByteArray& body);
    // Says that the service at `address` (of program version `version`) speaks API version
    // `api` (either may be unknown: empty), not this program's.
    static QString OtherApiText(const TServiceAddress& address, const QString& version,
                                const QString& api);
    // Gives up with `text` (German): what came cannot be used, and trying again would not
    // change that.
    void Refuse(const QString& text);

signals:
    void StateChanged(TServiceLink::TState state, const QString& text);
    // The register as a register file, the identities of its content, and the position it
    // stands at. Every event after it follows through EventArrived.
    void SnapshotArrived(const QByteArray& registerFile, const QByteArray& identities,
                         const QByteArray& position);
    void EventArrived(const QByteArray& name, const QByteArray& data, const QByteArray& id);

private:
    QNetworkRequest Request(const QString& path) const;
    QNetworkReply* Start(const QByteArray& method, const QString& path, const QByteArray& body);
    void Begin();  // info, then snapshot or stream
    void TakeInfo(int status, const QByteArray& body);
    void LoadSnapshot();
    void OpenStream();
    void ReadStream();
    void StreamEnded();
    void Fail(const QString& text);  // lost: try again later
    void SetState(TState state, const QString& text);

    QNetworkAccessManager* m_network;
    QTimer* m_retry;
    QTimer* m_silence;
    TServiceAccess m_access;
    TState m_state = TState::Closed;
    QString m_role;
    QString m_instance;
    QString m_version;
    QByteArray m_position;
    bool m_haveSnapshot = false;
    int m_wait = kFirstWaitMs;
    QPointer<QNetworkReply> m_stream;
    QByteArray m_streamBuffer;
    QByteArray m_eventName;
    QByteArray m_eventData;
    QByteArray m_eventId;
    bool m_eventHasData = false;
    quint64 m_generation = 0;  // grows with every Open/Close: late answers are dropped
};
