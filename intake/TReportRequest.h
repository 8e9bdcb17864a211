#pragma once

#include <QString>
#include <QStringList>

// What the request handler reads of one HTTP request: the decoded document path, the
// remote address, the method and the query parameters as "name=value" entries in the
// order of the query (duplicates kept; an entry without "=" is just the name).
struct TReportRequest {
    QString Document;
    QString RemoteIP;
    QString Command;
    QStringList Params;
};

// The value of the parameter `name` (which includes the "="), or `defaultValue` when no
// entry begins with it. With several matching entries the last one wins; "deviceid="
// with nothing behind it yields the empty text, not the default.
QString GetParam(const TReportRequest& request, const QString& name, const QString& defaultValue);

// The n-th part (counting from 1) of `text` split at `delimiter`; empty for n <= 0 or when
// the text has fewer parts. ExtractField("1.00rc0", 2, '.') == "00rc0".
QString ExtractField(const QString& text, int n, QChar delimiter);
