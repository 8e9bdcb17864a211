/*
 * Carries out the pair, clients and revoke commands and prints their results in German. The
 * instance lock decides the route: if it can be taken, no program is using the data folder, and
 * clients and revoke work on the stored list directly. If it is taken already, the port, token and
 * certificate fingerprint are read from the data folder, and the command goes to the running
 * program as an HTTPS request to 127.0.0.1. Both routes share the same output functions. Results
 * go to stdout and errors to stderr, and the return value becomes the exit code.
 */
#include "service/operator/OperatorCommands.h"

#include "core/Paths.h"
#include "service/TCommandLine.h"
#include "service/TInstanceLock.h"
#include "service/operator/OperatorLocalFile.h"
#include "service/operator/PinnedRequest.h"
#include "service/operator/TOperatorClients.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>

namespace {

// Writes UTF-8 bytes whatever the locale, with the line end added.
void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Returns the exit code it was given, so a caller can report and leave in one statement.
int Fail(const QString& text, int code = 1) {
    Print(stderr, QStringLiteral("larkwire-server: ") + text);
    return code;
}

// Takes the "error" text from the answer's JSON body. A body that is not JSON, or has no such
// text, parses to an empty string, and the status is shown instead, as in "Antwort 502".
QString ErrorOf(const TPinnedAnswer& answer) {
    const QString text =
        QJsonDocument::fromJson(answer.Body).object().value(QStringLiteral("error")).toString();
    return text.isEmpty() ? QStringLiteral("Antwort %1").arg(answer.Status) : text;
}

// Turns an ISO time into local time: "2024-05-01T10:00:00Z" reads "01.05.2024 12:00:00" two hours
// ahead of UTC. Missing or malformed text gives a dash.
QString LocalTime(const QString& iso) {
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                          : QStringLiteral("–");
}

void PrintClients(const QJsonArray& clients) {
    if (clients.isEmpty()) {
        Print(stdout, QStringLiteral("Es ist kein Client gekoppelt."));
        return;
    }
    // Negative widths align to the left. The 19 is the exact length of "dd.MM.yyyy HH:mm:ss"; a
    // name longer than 28 characters is not cut but pushes its row to the right.
    Print(stdout, QStringLiteral("%1 %2 %3 %4")
                      .arg(QStringLiteral("Name"), -28)
                      .arg(QStringLiteral("Rolle"), -10)
                      .arg(QStringLiteral("gekoppelt"), -19)
                      .arg(QStringLiteral("zuletzt benutzt")));
    for (const QJsonValue& value : clients) {
        const QJsonObject client = value.toObject();
        const QString lastUsed = client.value(QStringLiteral("lastUsed")).toString();
        Print(stdout, QStringLiteral("%1 %2 %3 %4")
                          .arg(client.value(QStringLiteral("name")).toString(), -28)
                          .arg(client.value(QStringLiteral("role")).toString(), -10)
                          .arg(LocalTime(client.value(QStringLiteral("created")).toString()), -19)
                          .arg(lastUsed.isEmpty() ? QStringLiteral("–") : LocalTime(lastUsed)));
    }
}

// With no program running, the list in the folder itself (the lock held meanwhile).
int OfflineCommand(const TCommandLine& commandLine, const QString& dataDir) {
    // The caller's lock is what keeps a program from starting on this folder while the list is
    // loaded and changed.
    TOperatorClients clients(OperatorClientsFile(dataDir));
    QString error;
    if (!clients.Load(&error))
        return Fail(error);
    if (commandLine.Verb == TOperatorVerb::Clients) {
        // Builds the same JSON shape the API answers with, so PrintClients serves both routes.
        // There is no "lastUsed" here, so that column shows a dash.
        QJsonArray list;
        for (const TOperatorClients::TClient& client : clients.List())
            list.append(
                QJsonObject{{QStringLiteral("name"), client.Name},
                            {QStringLiteral("role"), RoleName(client.Role)},
                            {QStringLiteral("created"), client.Created.toString(Qt::ISODate)}});
        PrintClients(list);
        return 0;
    }
    // The caller has already turned pair away, so what remains here is revoke.
    if (!clients.Revoke(commandLine.ClientName, &error))
        return Fail(error);
    Print(stdout, QStringLiteral("Client \"%1\" gesperrt.").arg(commandLine.ClientName));
    return 0;
}

}  // namespace

int RunOperatorCommand(const TCommandLine& commandLine) {
    const QString dataDir = DetermineDataDir();
    {
        // The lock lives to the end of this block: through the whole of OfflineCommand when it was
        // taken, and gone before any request is sent when it was not.
        TInstanceLock lock(dataDir);
        if (lock.TryLock()) {
            if (commandLine.Verb != TOperatorVerb::Pair)
                return OfflineCommand(commandLine, dataDir);
            return Fail(QStringLiteral("Mit dem Datenordner %1 läuft kein Larkwire Server; "
                                       "ein Kopplungscode gilt nur für ein laufendes Programm.")
                            .arg(dataDir));
        }
    }
    // The lock is held elsewhere but no connection details can be read, which gets its own exit
    // code, 3, to set it apart from a failed command.
    const std::optional<TLocalOperator> local = ReadLocalOperator(dataDir);
    if (!local)
        return Fail(QStringLiteral("Der Larkwire Server auf dem Datenordner %1 hat keinen "
                                   "Bedienzugang geöffnet (siehe sein Ereignisprotokoll).")
                        .arg(dataDir),
                    3);
    // The request goes to the loopback address, and the fingerprint passed along with it
    // identifies the certificate expected there.
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(local->Port);
    const QByteArray authorization = "Bearer " + local->Token;

    if (commandLine.Verb == TOperatorVerb::Pair) {
        // Without --role the client gets the role "bedienen".
        const QJsonObject request{
            {QStringLiteral("name"), commandLine.ClientName},
            {QStringLiteral("role"),
             commandLine.Role.isEmpty() ? QStringLiteral("bedienen") : commandLine.Role}};
        const TPinnedAnswer answer =
            PinnedRequest(base + QStringLiteral("/api/v1/clients/pairing"), local->Fingerprint,
                          "POST", authorization, QJsonDocument(request).toJson());
        // Status 0 means there was no HTTP answer at all, so the reason is in Error; with any
        // other status it is in the body.
        if (answer.Status == 0)
            return Fail(answer.Error);
        // Pairing creates something and is answered with 201; the other two commands expect 200.
        if (answer.Status != 201)
            return Fail(ErrorOf(answer));
        const QJsonObject code = QJsonDocument::fromJson(answer.Body).object();
        Print(
            stdout,
            QStringLiteral("Kopplungscode: %1").arg(code.value(QStringLiteral("code")).toString()));
        // The name is optional in the answer, so its part of the line appears only when it is not
        // empty.
        Print(stdout,
              QStringLiteral("Gültig bis %1 (%2 Minuten), nur einmal verwendbar; Rolle: %3%4")
                  .arg(LocalTime(code.value(QStringLiteral("expires")).toString()))
                  .arg(TOperatorClients::kCodeMinutes)
                  .arg(code.value(QStringLiteral("role")).toString())
                  .arg(code.value(QStringLiteral("name")).toString().isEmpty()
                           ? QString()
                           : QStringLiteral(", Name: ") +
                                 code.value(QStringLiteral("name")).toString()));
        // There may be several addresses; they go on one line, two blanks apart.
        QStringList addresses;
        for (const QJsonValue& address : code.value(QStringLiteral("addresses")).toArray())
            addresses << address.toString();
        Print(stdout, QStringLiteral("Adresse des Bedienzugangs: %1")
                          .arg(addresses.join(QStringLiteral("  "))));
        Print(stdout, QStringLiteral("Fingerabdruck des Zertifikats: %1")
                          .arg(code.value(QStringLiteral("fingerprint")).toString()));
        return 0;
    }
    if (commandLine.Verb == TOperatorVerb::Clients) {
        const TPinnedAnswer answer = PinnedRequest(base + QStringLiteral("/api/v1/clients"),
                                                   local->Fingerprint, "GET", authorization);
        if (answer.Status == 0)
            return Fail(answer.Error);
        if (answer.Status != 200)
            return Fail(ErrorOf(answer));
        PrintClients(QJsonDocument::fromJson(answer.Body).array());
        return 0;
    }
    // The name becomes a single path segment, so reserved characters must be encoded: "Büro 1/2"
    // is sent as "B%C3%BCro%201%2F2", and its slash does not split the path.
    const QString path = QStringLiteral("/api/v1/clients/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(commandLine.ClientName));
    const TPinnedAnswer answer =
        PinnedRequest(base + path, local->Fingerprint, "DELETE", authorization);
    if (answer.Status == 0)
        return Fail(answer.Error);
    if (answer.Status != 200)
        return Fail(ErrorOf(answer));
    Print(stdout, QStringLiteral("Client \"%1\" gesperrt.").arg(commandLine.ClientName));
    return 0;
}
