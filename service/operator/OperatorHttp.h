#pragma once

#include "service/operator/TOperatorClients.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// One request on the operator port, as the API sees it once the port let it in.
struct TOperatorRequest {
    QByteArray Method;
    QString Path;                  // decoded, without the query
    QMap<QString, QString> Query;  // decoded; the last of several equal keys
    QByteArray Body;
    QMap<QByteArray, QByteArray> Headers;  // names in lower case
    QString Address;                       // the client's address
    bool Loopback = false;
    TOperatorClients::TClient Client;  // who it is (every request but the pairing)

    QByteArray Header(const QByteArray& lowerName) const { return Headers.value(lowerName); }
};

// The answer to it.
struct TOperatorAnswer {
    int Status = 200;
    QByteArray ContentType = "application/json; charset=utf-8";
    QByteArray Body;
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    // Instead of Body, when set: a body too large to be copied once more. Freed on the
    // connection thread once sent.
    std::shared_ptr<const QByteArray> LargeBody;
};

TOperatorAnswer JsonAnswer(const QJsonObject& object, int status = 200);
TOperatorAnswer JsonAnswer(const QJsonArray& array, int status = 200);
// {"error": text}
TOperatorAnswer ErrorAnswer(int status, const QString& text);
