/*
 * Builds the answers of the operator port as compact JSON: both JsonAnswer overloads serialise
 * into Body and keep the default content type, and ErrorAnswer goes through the object overload.
 */
#include "service/operator/OperatorHttp.h"

#include <QJsonDocument>

TOperatorAnswer JsonAnswer(const QJsonObject& object, int status) {
    TOperatorAnswer answer;
    answer.Status = status;
    answer.Body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return answer;
}

TOperatorAnswer JsonAnswer(const QJsonArray& array, int status) {
    TOperatorAnswer answer;
    answer.Status = status;
    answer.Body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return answer;
}

TOperatorAnswer ErrorAnswer(int status, const QString& text) {
    return JsonAnswer(QJsonObject{{QStringLiteral("error"), text}}, status);
}
