/*
 * Joins lines into CR LF text and cuts text back into lines in one forward scan that keeps empty
 * lines between breaks.
 */
#include "core/TextLines.h"

QString JoinTextLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QStringList SplitTextLines(const QString& text) {
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        lines.append(text.mid(start, end - start));
        if (end < size) {
            // Taken as two breaks, the CR LF in "a\r\nb" would add an empty line.
            const bool crlf = text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n';
            end += crlf ? 2 : 1;
        }
        start = end;
    }
    return lines;
}
