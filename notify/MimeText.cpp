/*
 * Turns Unicode text into the ASCII forms a mail message can carry: header values, display names
 * and a quoted-printable body. Header texts are first stripped of control characters and then
 * either stay plain or become encoded words, which can be folded over several lines. The address
 * check is separate, as it accepts or refuses an address without changing it.
 */
#include "notify/MimeText.h"

#include <QRegularExpression>

namespace {

bool IsPrintableAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Encoded words of at most 75 characters; a UTF-8 character is never split between two.
QList<QByteArray> EncodedWords(const QString& text) {
    // 45 bytes give 60 base64 characters; with 10 characters before and 2 after them, a word has
    // at most 72.
    static constexpr int kMaxBytesPerWord = 45;  // 60 base64 characters
    const QByteArray bytes = text.toUtf8();
    QList<QByteArray> words;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = std::min(start + kMaxBytesPerWord, bytes.size());
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to that
        // character's first byte. If a three-byte character starts at offset 44, the word ends at
        // 44 instead of 45. The lower bound guarantees progress.
        while (end < bytes.size() && end > start + 1 &&
               (static_cast<quint8>(bytes[end]) & 0xC0) == 0x80)
            --end;
        words << "=?UTF-8?B?" + bytes.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return words;
}

}  // namespace

QString CleanHeaderText(const QString& text) {
    QString clean = text;
    for (QChar& c : clean) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return clean;
}

QByteArray EncodeUnstructuredHeader(const QByteArray& name, const QString& value) {
    static constexpr int kMaxPlainLength = 900;  // the hard limit of a header line is 998
    const QString clean = CleanHeaderText(value);
    QByteArray line = name + ": ";
    // Plain text containing "=?" could be read as an encoded word by the receiver, so it is
    // encoded too.
    if (IsPrintableAscii(clean) && !clean.contains(QLatin1String("=?")) &&
        clean.size() <= kMaxPlainLength)
        return line + clean.toLatin1();
    line += EncodedWords(clean).join("\r\n ");
    return line;
}

QByteArray EncodeDisplayName(const QString& name) {
    const QString clean = CleanHeaderText(name);
    if (IsPrintableAscii(clean) && !clean.contains(QLatin1String("=?")) && clean.size() <= 200) {
        QByteArray quoted = "\"";
        for (const QChar c : clean) {
            if (c == u'"' || c == u'\\')
                quoted += '\\';
            quoted += static_cast<char>(c.unicode());
        }
        return quoted + "\"";
    }
    return EncodedWords(clean).join("\r\n ");
}

bool IsUsableMailAddress(const QString& address) {
    static const QRegularExpression pattern(
        QStringLiteral("^[^\\s<>,;\"()\\[\\]\\\\:@]+@[^\\s<>,;\"()\\[\\]\\\\:@]+$"));
    if (address.size() > 254)
        return false;
    // Needed besides the pattern: `$` also matches before a final LF, so the pattern alone would
    // accept "a@b\n".
    if (!IsPrintableAscii(address))
        return false;
    return pattern.match(address).hasMatch();
}

QByteArray EncodeQuotedPrintable(const QByteArray& text) {
    static constexpr int kMaxLine = 76;  // characters per encoded line, soft break included
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() + text.size() / 8 + 16);

    // Split into lines; `endsWithBreak` remembers whether the text ends in a line break.
    QList<QByteArray> lines;
    qsizetype start = 0;
    bool endsWithBreak = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines << text.mid(start, i - start);
            // CR LF counts as one break; without the skip it would yield an additional empty line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
            endsWithBreak = start == text.size();
        }
    }
    if (start < text.size())
        lines << text.mid(start);

    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray& line = lines[l];
        int column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<quint8>(line[i]);
            const bool last = i + 1 == line.size();
            char token[3];
            int tokenLength = 1;
            // A blank or tab at the end of a line is written as =20 or =09, because trailing white
            // space may be lost in transport.
            if ((byte >= 33 && byte <= 126 && byte != '=') ||
                ((byte == ' ' || byte == '\t') && !last)) {
                token[0] = static_cast<char>(byte);
            } else {
                token[0] = '=';
                token[1] = hex[byte >> 4];
                token[2] = hex[byte & 0x0F];
                tokenLength = 3;
            }
            // One column stays free for the "=" of a soft break. At column 73 a three-character
            // token would reach 76, so the break comes first and the token stays whole.
            if (column + tokenLength > kMaxLine - 1) {
                out += "=\r\n";
                column = 0;
            }
            out.append(token, tokenLength);
            column += tokenLength;
        }
        const bool lastLine = l + 1 == lines.size();
        if (!lastLine || endsWithBreak)
            out += "\r\n";
        else
            out += "=";  // soft break: the transfer's own CR LF is not part of the text
    }
    return out;
}
