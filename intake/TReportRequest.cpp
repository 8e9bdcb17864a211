/*
 * Finds a parameter's value by prefix and cuts one part out of a delimited text.
 */
#include "intake/TReportRequest.h"

QString GetParam(const TReportRequest& request, const QString& name, const QString& defaultValue) {
    for (auto it = request.Params.crbegin(); it != request.Params.crend(); ++it)
        if (it->startsWith(name))
            return it->mid(name.size());
    return defaultValue;
}

QString ExtractField(const QString& text, int n, QChar delimiter) {
    if (n <= 0)
        return {};
    qsizetype start = 0;
    for (int part = 1; part < n; ++part) {
        const qsizetype next = text.indexOf(delimiter, start);
        if (next < 0)
            return {};
        start = next + 1;
    }
    const qsizetype end = text.indexOf(delimiter, start);
    // The last part has no delimiter behind it; a length of -1 makes mid take the whole rest.
    return text.mid(start, end < 0 ? -1 : end - start);
}
