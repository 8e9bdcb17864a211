#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// One HTTPS request to an operator port whose certificate is known beforehand: the
// connection is used only when the certificate the peer shows has exactly `fingerprint`
// ("sha256:…"), whoever signed it, so the token in `authorization` never reaches another.
struct TPinnedAnswer {
    int Status = 0;  // 0: no answer (no connection, another certificate, time-out)
    QByteArray Body;
    QMap<QByteArray, QByteArray> Headers;  // names in lower case
    QString Error;                         // German, when Status is 0
};

// `headers`: further request lines "Name: value". An answer still coming after
// `timeoutSeconds` (an event stream) is cut there and given as far as it came.
TPinnedAnswer PinnedRequest(const QString& url, const QString& fingerprint,
                            const QByteArray& method, const QByteArray& authorization,
                            const QByteArray& body = {}, const QList<QByteArray>& headers = {},
                            int timeoutSeconds = 30);
