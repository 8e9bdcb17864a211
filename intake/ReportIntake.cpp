/*
 * Turns a parsed request into report values and a finished HTTP answer without touching the
 * register. PrepareReport leaves early for the icon, for a missing module identifier and for an
 * unreadable wifi value; only a request that passes all three gets Apply. The answer functions
 * build bodies as raw bytes, so each pairs its content type with text encoded to match.
 * ServerLogLines works from the request alone and does not depend on the outcome.
 */
#include "intake/ReportIntake.h"

#include "core/GermanFormat.h"

namespace {

// The body must be encoded as its type says: "ü" is the single byte FC under this one, but C3 BC
// under kUtf8Html. Request text therefore goes through Latin1HtmlText here and through
// Utf8HtmlText there.
const QByteArray kLatin1Html = QByteArrayLiteral("text/html; charset=ISO-8859-1");
const QByteArray kUtf8Html = QByteArrayLiteral("text/html; charset=utf-8");

// Unreadable text becomes -1 instead of an error, so a bad status or version does not cost the
// module its report.
qint32 WholeNumberOrMinusOne(const QString& text) {
    bool ok = false;
    const qint32 value = ParseWholeNumber(text, &ok);
    return ok ? value : -1;
}

// Appends the HTML escape of the markup characters; false for any other character.
bool AppendMarkupEscape(QByteArray& out, char32_t c) {
    switch (c) {
        case U'<':
            out += "&lt;";
            return true;
        case U'>':
            out += "&gt;";
            return true;
        case U'&':
            out += "&amp;";
            return true;
        case U'"':
            out += "&quot;";
            return true;
        default:
            return false;
    }
}

// Echoed request text inside an ISO-8859-1 page: markup escaped, and characters that
// Latin-1 cannot carry written as character references.
QByteArray Latin1HtmlText(const QString& text) {
    QByteArray out;
    // Walks whole code points, not UTF-16 halves: U+1F600 gives the one reference "&#128512;",
    // where its two surrogates would give two invalid ones.
    for (const char32_t c : text.toUcs4()) {
        if (AppendMarkupEscape(out, c))
            continue;
        // "ü" (U+00FC) goes out as one byte, "€" (U+20AC) as "&#8364;".
        if (c <= 0xFF)
            out += static_cast<char>(c);
        else
            out += "&#" + QByteArray::number(static_cast<quint32>(c)) + ';';
    }
    return out;
}

QByteArray Utf8HtmlText(const QString& text) {
    QByteArray out;
    for (const char32_t c : text.toUcs4()) {
        // When the call returns true it has already appended the escape, so the character itself
        // must not follow.
        if (!AppendMarkupEscape(out, c))
            out += QString::fromUcs4(&c, 1).toUtf8();
    }
    return out;
}

}  // namespace

// Returns string literals, which stay valid for the whole run. An unlisted status gives an empty
// string rather than null, so callers can append the result unchecked.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 414:
            return "URI Too Long";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

TReportAnswer DefaultAnswer(int status) {
    TReportAnswer answer;
    answer.Status = status;
    answer.ContentType = kLatin1Html;
    answer.Body = "<HTML><BODY><B>" + QByteArray::number(status) + ' ' + ReasonPhrase(status) +
                  "</B></BODY></HTML>";
    return answer;
}

// The German text holds umlauts and is converted with toUtf8(), so the type has to be the UTF-8
// one, unlike in DefaultAnswer.
TReportAnswer ModulePortAnswer() {
    TReportAnswer answer;
    answer.Status = 404;
    answer.ContentType = kUtf8Html;
    answer.Body =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
            "<title>Larkwire Server</title></head><body>\n"
            "<h1>Larkwire Server</h1>\n"
            "<p>Dies ist der Modul-Port von Larkwire Server: Hier melden die "
            "Messenger-Module ihre Ereignisse. Eine Seite zum Ansehen gibt es hier "
            "nicht; die Meldungen zeigt das Programm.</p>\n"
            "<p>Ein Modul meldet sich mit einem Aufruf dieser Adresse, zum Beispiel:</p>\n"
            "<pre>/?deviceid=Modul1&amp;devicename=Haustuer&amp;message=Tuer+offen"
            "&amp;status=2&amp;wifi=80&amp;vdd=3.1&amp;hsversion=1.0</pre>\n"
            "<ul><li><b>deviceid</b>: die Kennung des Moduls (muss angegeben "
            "werden)</li>\n"
            "<li><b>devicename</b>: der Name des Moduls</li>\n"
            "<li><b>message</b>: der Text der Meldung</li>\n"
            "<li><b>status</b>: 0 Info, 1 System, 2 Nachricht</li>\n"
            "<li><b>wifi</b>: die WLAN-Qualität in Prozent</li>\n"
            "<li><b>vdd</b>: die Versorgungsspannung in Volt</li>\n"
            "<li><b>hsversion</b>: Hard- und Firmware-Version, durch einen Punkt "
            "getrennt</li></ul>\n"
            "<p>Ohne deviceid wird nichts angenommen (Status 404).</p>\n"
            "</body></html>\n")
            .toUtf8();
    return answer;
}

// Keeps the status and Latin-1 type of DefaultAnswer and replaces only the body; `reason` is
// escaped, so it may hold any characters.
TReportAnswer RefusalAnswer(const QString& reason) {
    TReportAnswer answer = DefaultAnswer(503);
    answer.Body = "<HTML><BODY><B>503 " + QByteArray(ReasonPhrase(503)) +
                  "</B><P>Meldung nicht angenommen: " + Latin1HtmlText(reason) +
                  "</P></BODY></HTML>";
    return answer;
}

// Every early return leaves Apply false, so nothing is filed for it. The number fields are filled
// only after the wifi check: in a 500 answer the texts are there, but StatusNumber, VddNumber and
// the versions are still -1.
TPreparedReport PrepareReport(const TReportRequest& request) {
    TPreparedReport prepared;
    // Tested before any parameter is read, and in any letter case, so an icon request leaves
    // Values at their defaults.
    if (request.Document.toLower() == QStringLiteral("/favicon.ico")) {
        prepared.Favicon = true;
        prepared.Answer = DefaultAnswer(200);
        return prepared;
    }

    TReportValues& values = prepared.Values;
    values.DeviceID = GetParam(request, QStringLiteral("deviceid="), QString());
    values.Wifi = GetParam(request, QStringLiteral("wifi="), QStringLiteral("0"));
    values.Vdd = GetParam(request, QStringLiteral("vdd="), QStringLiteral("-1"));
    // A module that sends "-1" for vdd is treated like one that sends none. If vcore is missing
    // too, the text stays "-1" and VddNumber ends as -1.
    if (values.Vdd == QStringLiteral("-1"))
        values.Vdd = GetParam(request, QStringLiteral("vcore="), QStringLiteral("-1"));
    values.HSVersion = GetParam(request, QStringLiteral("hsversion="), QString());
    values.DeviceName = GetParam(request, QStringLiteral("devicename="), QString());
    values.Message = GetParam(request, QStringLiteral("message="), QString());
    values.Status = GetParam(request, QStringLiteral("status="), QStringLiteral("0"));

    if (values.DeviceID.isEmpty()) {
        // Still 404, but a browser pointed at the port learns what it is for.
        prepared.Answer = ModulePortAnswer();
        return prepared;
    }

    bool wifiOk = false;
    values.WifiNumber = ParseWholeNumber(values.Wifi, &wifiOk);
    // Wifi is the one number whose bad text refuses the report; status, voltage and versions fall
    // back to -1 below. The echoed text is escaped because the answer goes out as HTML.
    if (!wifiOk) {
        prepared.Answer.Status = 500;
        prepared.Answer.ContentType = kUtf8Html;
        prepared.Answer.Body = '"' + Utf8HtmlText(values.Wifi) + "\" is an invalid integer";
        return prepared;
    }

    values.StatusNumber = WholeNumberOrMinusOne(values.Status);
    // A copy, because replace() changes the string in place and values.Vdd has to keep the text as
    // sent. "3.1" becomes "3,1" for the German parser.
    QString vdd = values.Vdd;
    bool vddOk = false;
    const double volts = ParseGermanFloat(vdd.replace(u'.', u','), &vddOk);
    values.VddNumber = vddOk ? volts : -1;
    // Parts count from 1: "1.0" gives hardware 1 and firmware 0.
    values.HardwareVersion = WholeNumberOrMinusOne(ExtractField(values.HSVersion, 1, u'.'));
    values.FirmwareVersion = WholeNumberOrMinusOne(ExtractField(values.HSVersion, 2, u'.'));

    // The 200 is prepared before the register work that Apply asks for has been done.
    prepared.Apply = true;
    prepared.Answer.Status = 200;
    prepared.Answer.ContentType = kLatin1Html;
    prepared.Answer.Body =
        "Daten von DeviceID: \"" + Latin1HtmlText(values.DeviceID) + "\" erfolgreich empfangen ...";
    return prepared;
}

// The time is formatted once, so all lines of a request carry the same stamp and can be matched in
// the log.
QStringList ServerLogLines(const TReportRequest& request, const QDateTime& now) {
    const QString stamp = FormatDateTimeFull(now);
    QStringList lines;
    lines.reserve(request.Params.size() + 1);
    // One arg() call with all four texts fills the places in a single pass, so the "%2" in a
    // document like "/a%20b" is not taken for a place marker. The parameter entries below are
    // simply appended for the same effect.
    lines << QStringLiteral("%1 - IP:%2, %3, %4")
                 .arg(stamp, request.RemoteIP, request.Command, request.Document);
    for (const QString& entry : request.Params)
        lines << stamp + QStringLiteral(" - ") + entry;
    return lines;
}
