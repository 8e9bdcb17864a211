/*
 * Serves the phone page under /m and the notification links under /q/, and turns the page's
 * sign-in cookie into a token for the API. Handle sends a request by path and method to a
 * compiled-in file, to signing in or out, to a command on a report, or to a link's page. Opening a
 * link only shows its report; posting the form on that page marks it done. Handlers run outside
 * the GUI thread, so whatever touches the register goes through m_onGui, which returns false when
 * the program is ending. Links are answered in HTML, the page's own requests mostly in JSON.
 */
#include "service/operator/TPhonePage.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDatenBank.h"
#include "core/TDeviceData.h"
#include "core/TServerState.h"
#include "core/Voltage.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "service/operator/OperatorJson.h"
#include "service/operator/OperatorRole.h"
#include "service/operator/TAckLinks.h"
#include "service/operator/TOperatorClients.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>

// The page's files are compiled into a static library: named here, they are linked in.
static void InitPhoneResources() {
    // Q_INIT_RESOURCE declares an external function and so cannot be used inside a namespace; that
    // is why this function stands before the anonymous one.
    Q_INIT_RESOURCE(phone);
}

namespace {

// Shared by the routing, the conversion of refusals into pages and the form's action, so that the
// address a form posts to is one that Handle takes as a link.
const QString kLinkPrefix = QStringLiteral("/q/");

// What every page and file of these addresses is sent with: nothing from elsewhere, no
// inline script, no framing, no referrer that would carry a link's token away.
void AddPageHeaders(TOperatorAnswer& answer) {
    // frame-ancestors does not fall back to default-src and has to be named itself.
    // X-Frame-Options below says the same to browsers that do not know the directive.
    answer.Headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; frame-ancestors 'none'");
    answer.Headers.emplace_back("Referrer-Policy", "no-referrer");
    answer.Headers.emplace_back("X-Frame-Options", "DENY");
}

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

QString HostOf(const TOperatorRequest& request) {
    return QString::fromUtf8(request.Header("host")).trimmed().toLower();
}

// A request a browser sent on behalf of a page of another origin.
bool FromAnotherSite(const TOperatorRequest& request) {
    const QByteArray site = request.Header("sec-fetch-site").trimmed().toLower();
    // "none" is a navigation the user started, such as a typed address or a bookmark. "same-site"
    // counts as foreign here, because another host of the same domain is still another origin.
    // Without this header the decision falls to Origin below.
    if (!site.isEmpty() && site != "same-origin" && site != "none")
        return true;
    const QByteArray origin = request.Header("origin").trimmed();
    // "null": a page that sends no referrer (as ours) posts a form without its origin.
    if (origin.isEmpty() || origin == "null")
        return false;
    // The scheme is fixed to https because the port speaks nothing else; a page loaded over plain
    // http from the same host therefore counts as another origin.
    return QString::fromUtf8(origin).toLower() != QStringLiteral("https://") + HostOf(request);
}

// Returns the value of the first cookie with exactly this name, or an empty array. An empty result
// means both "no such cookie" and "cookie without a value", and callers treat the two alike.
QByteArray CookieValue(const QByteArray& header, const QByteArray& name) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        const qsizetype equals = pair.indexOf('=');
        // Above 0 skips parts without "=" and parts without a name. The cut is at the first "=",
        // so a value may contain more of them: "a=b=c" gives the name "a" and the value "b=c".
        if (equals > 0 && pair.left(equals).trimmed() == name)
            return pair.mid(equals + 1).trimmed();
    }
    return {};
}

// Builds a complete HTML page with the page headers. The title is escaped here, but the body goes
// in as markup, so callers must escape every text they put into it, as Paragraph and ReportCard
// do.
TOperatorAnswer Page(int status, const QString& title, const QString& body) {
    TOperatorAnswer answer;
    answer.Status = status;
    answer.ContentType = "text/html; charset=utf-8";
    // Title and body go into one arg call, which replaces both in a single pass. With two chained
    // calls, a "%2" inside the title would be taken for the place of the body.
    answer.Body = QStringLiteral(
                      "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, "
                      "initial-scale=1\"><title>%1 – Larkwire Server</title>"
                      "<link rel=\"stylesheet\" href=\"/m/app.css\">"
                      "<link rel=\"icon\" href=\"/m/icon.svg\"></head>\n"
                      "<body class=\"link-page\"><header class=\"bar\"><span "
                      "class=\"brand\">Larkwire Server</span></header>\n"
                      "<main><h1>%1</h1>\n%2</main></body></html>\n")
                      .arg(Escaped(title), body)
                      .toUtf8();
    AddPageHeaders(answer);
    return answer;
}

QString Paragraph(const QString& text) {
    return QStringLiteral("<p>") + Escaped(text) + QStringLiteral("</p>\n");
}

QString VoltageStateText(int state) {
    switch (state) {
        case 1:
            return QStringLiteral("in Ordnung");
        case 2:
            return QStringLiteral("niedrig");
        case 3:
            return QStringLiteral("außerhalb des Bereichs");
        default:
            return QStringLiteral("Bereich unbekannt");
    }
}

// What a link's pages show of its report, read on the GUI thread.
struct TReportView {
    // Stays false when the device or the report is missing; the other fields mean something only
    // once it is true. All fields are copies, so that the page can be built after leaving the GUI
    // thread without touching the register.
    bool Found = false;
    bool Done = false;
    TReportRef Ref;
    QString Module;
    QString Location;
    QString Received;
    QString Message;
    QString Voltage;
    // 4 falls into the default branch of VoltageStateText and reads as an unknown range until
    // ViewOf sets the real state.
    int VoltageState = 4;
};

// Finds a report by its exact arrival time and returns its position, or -1. The doubles are
// compared without tolerance, so the caller must pass the stored value unchanged and not one
// rebuilt from formatted text. With equal times the first report wins.
int FindReportByArrival(const TDeviceData& device, double received) {
    for (int position = 0; position < device.GetDataCount(); ++position)
        if (device.GetData[size_t(position)].Received == received)
            return position;
    return -1;
}

// Must run on the GUI thread, since it reads the register. It looks the report up afresh from the
// link's device and arrival time, because positions may have shifted or the report may have been
// deleted since the link was made.
TReportView ViewOf(TDatenBank& datenBank, const TAckLinks::TLink& link) {
    TReportView view;
    const int index = datenBank.FindDevice(link.DeviceID);
    if (index < 0)
        return view;
    const TDeviceData& device = datenBank[index];
    const int position = FindReportByArrival(device, link.Received);
    if (position < 0)
        return view;
    const TGetData& report = device.GetData[size_t(position)];
    view.Found = true;
    view.Done = !report.IsAktiv();
    // The position holds only for this visit to the GUI thread; the reference is what UseLink
    // hands to the command.
    view.Ref = TRegisterCommands::RefOf(device, position);
    view.Module = device.DeviceName.isEmpty() ? device.DeviceID : device.DeviceName;
    view.Location = device.Location;
    view.Received = FormatDateTimeFull(DaysToDateTime(report.Received));
    view.Message = report.Message.Text();
    view.VoltageState = VoltageState(report, device);
    // A negative VDD stands for a report without a known voltage and is shown as a word, not as a
    // number.
    view.Voltage = report.VDD < 0 ? QStringLiteral("unbekannt")
                                  : FormatGeneral(report.VDD, 5) + QStringLiteral(" V");
    return view;
}

// Returns markup ready for Page: each text from the register is escaped here, and a missing
// location leaves its line out. The voltage state goes into the class name as a number, so state 2
// gives "voltage v2" for the style sheet.
QString ReportCard(const TReportView& view) {
    QString card = QStringLiteral("<article class=\"card report%1\">\n")
                       .arg(view.Done ? QStringLiteral(" done") : QString());
    card += QStringLiteral(
                "<div class=\"head\"><h2 class=\"module\">%1</h2><span "
                "class=\"time\">%2</span></div>\n")
                .arg(Escaped(view.Module), Escaped(view.Received));
    if (!view.Location.isEmpty())
        card += QStringLiteral("<p class=\"where\">%1</p>\n").arg(Escaped(view.Location));
    card += QStringLiteral("<p class=\"message\">%1</p>\n").arg(Escaped(view.Message));
    card += QStringLiteral("<p class=\"voltage v%1\">Spannung %2 · %3</p>\n")
                .arg(view.VoltageState)
                .arg(Escaped(view.Voltage), Escaped(VoltageStateText(view.VoltageState)));
    return card + QStringLiteral("</article>\n");
}

QString LinkTime(const QDateTime& time) {
    return FormatDateTimeFull(time.toLocalTime());
}

// The page of a link that is not (or no longer) valid; nothing changes.
TOperatorAnswer InvalidLinkPage(const TAckLinks::TLink& link) {
    // Used and expired links get 410, because they did exist, and the page says when they were
    // used or ran out. Valid is listed only to keep the switch complete; callers come here with
    // the other states.
    switch (link.State) {
        case TAckLinks::TState::Used:
            return Page(410, QStringLiteral("Link bereits verwendet"),
                        Paragraph(QStringLiteral("Dieser Link wurde bereits verwendet: die "
                                                 "Meldung wurde am %1 über einen Link als "
                                                 "erledigt markiert. Es wurde nichts geändert.")
                                      .arg(LinkTime(link.Used))));
        case TAckLinks::TState::Expired:
            return Page(410, QStringLiteral("Link abgelaufen"),
                        Paragraph(QStringLiteral("Dieser Link ist abgelaufen: er galt %1 Tage, "
                                                 "bis %2. Es wurde nichts geändert. Die Meldung "
                                                 "kann im Programm oder auf der Seite für das "
                                                 "Telefon als erledigt markiert werden.")
                                      .arg(TAckLinks::kValidDays)
                                      .arg(LinkTime(link.Expires))));
        case TAckLinks::TState::Valid:
        case TAckLinks::TState::Unknown:
            break;
    }
    return Page(404, QStringLiteral("Link unbekannt"),
                Paragraph(QStringLiteral("Dieser Link ist unbekannt: er ist unvollständig, "
                                         "falsch abgeschrieben oder gehört zu keiner Meldung "
                                         "dieses Servers. Es wurde nichts geändert.")));
}

TOperatorAnswer ReportGonePage() {
    return Page(404, QStringLiteral("Meldung nicht mehr vorhanden"),
                Paragraph(QStringLiteral("Die Meldung dieses Links gibt es nicht mehr, sie "
                                         "wurde gelöscht. Es wurde nichts geändert.")));
}

TOperatorAnswer EndingPage() {
    return Page(503, QStringLiteral("Programm wird beendet"),
                Paragraph(QStringLiteral("Das Programm wird gerade beendet; bitte den Link "
                                         "später noch einmal öffnen.")));
}

struct TAsset {
    QByteArray ContentType;
    QByteArray Body;
};

// The page's files, read once from the program's resources.
const std::map<QString, TAsset>& Assets() {
    // A local static is initialised once even when several connection threads arrive together, and
    // the map is never changed afterwards, so it is read without a lock. The resources have to be
    // registered before the first file is opened.
    static const std::map<QString, TAsset> assets = [] {
        InitPhoneResources();
        std::map<QString, TAsset> read;
        const std::pair<const char*, const char*> files[] = {
            {"index.html", "text/html; charset=utf-8"},
            {"app.js", "text/javascript; charset=utf-8"},
            {"app.css", "text/css; charset=utf-8"},
            {"icon.svg", "image/svg+xml"},
        };
        for (const auto& [name, type] : files) {
            QFile file(QStringLiteral(":/phone/") + QLatin1String(name));
            // A file that cannot be opened is left out of the map, and a request for it then gets
            // the 404 page.
            if (file.open(QIODevice::ReadOnly))
                read[QLatin1String(name)] = TAsset{type, file.readAll()};
        }
        return read;
    }();
    return assets;
}

// HttpOnly keeps the token from scripts, Secure from plain http, and SameSite=Strict from requests
// that other sites start. Path=/ is needed because the cookie has to reach /api/ as well as /m/.
QByteArray SignInCookie(const QByteArray& token) {
    return QByteArray(TPhonePage::kCookieName) + '=' + token +
           "; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=" +
           QByteArray::number(qint64(TPhonePage::kCookieDays) * 24 * 3600);
}

}  // namespace

// The engine, the clients and the ban are held by reference and must outlive this object; the
// links are shared. onGui has to be callable, as it is called without a check, while the log may
// be empty.
TPhonePage::TPhonePage(TLarkwireEngine& engine, TOperatorClients& clients, TFailureBan& codeBan,
                       std::shared_ptr<TAckLinks> links, TOnGui onGui, TLog log)
    : m_engine(engine),
      m_clients(clients),
      m_codeBan(codeBan),
      m_links(std::move(links)),
      m_onGui(std::move(onGui)),
      m_log(std::move(log)) {}

TPhonePage::~TPhonePage() = default;

bool TPhonePage::Owns(const QString& path) {
    // "/m" alone and "/m/" with anything after it belong here, but "/map" does not; "/q" without
    // the closing slash does not either.
    return path == QLatin1String("/m") || path.startsWith(QLatin1String("/m/")) ||
           path.startsWith(kLinkPrefix);
}

// Has three outcomes: an answer means the request is refused; nullopt with an empty token means
// there is no cookie; nullopt with a token means the request may use it. The token is only read
// here, so the caller still has to authenticate it.
std::optional<TOperatorAnswer> TPhonePage::CookieToken(const TOperatorRequest& request,
                                                       QByteArray& token) {
    token.clear();
    const QByteArray cookie = CookieValue(request.Header("cookie"), kCookieName);
    if (cookie.isEmpty())
        return std::nullopt;
    const bool read = request.Method == "GET" || request.Method == "HEAD";
    const bool stream = read && request.Path == QLatin1String("/api/v1/events");
    if (!read && request.Method != "POST")
        return ErrorAnswer(403, QStringLiteral("Mit der Anmeldung der Seite für das Telefon "
                                               "ist diese Methode nicht erlaubt"));
    // A form of another site cannot set a header of its own, so its presence shows that the page's
    // script sent the request. The event stream is exempt because a browser's EventSource cannot
    // set headers; it still has to pass the origin check below.
    if (!stream && request.Header(kPageHeader) != "1")
        return ErrorAnswer(403, QStringLiteral("Diese Anfrage kommt nicht von der Seite für "
                                               "das Telefon und wird nicht ausgeführt"));
    if (FromAnotherSite(request))
        return ErrorAnswer(403, QStringLiteral("Anfragen von Seiten anderer Herkunft werden "
                                               "nicht ausgeführt"));
    token = cookie;
    return std::nullopt;
}

// A browser deletes a cookie only when name and path match those it was set with, so both must
// stay in step with SignInCookie.
QByteArray TPhonePage::ClearCookieHeader() {
    return QByteArray(kCookieName) + "=; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=0";
}

// Somebody who opens a link sees a page and not JSON, so a refusal for a /q/ address is rewritten
// as HTML with the same status. Answers for other addresses, and those that are HTML already, pass
// through unchanged.
TOperatorAnswer TPhonePage::AsPage(const TOperatorRequest& request, TOperatorAnswer answer) {
    if (!request.Path.startsWith(kLinkPrefix) || answer.ContentType.startsWith("text/html"))
        return answer;
    // A body that is not JSON, or has no text under "error", yields an empty object or value on
    // the way and ends at the default text.
    const QString text = QJsonDocument::fromJson(answer.Body)
                             .object()
                             .value(QStringLiteral("error"))
                             .toString(QStringLiteral("Die Anfrage wurde abgelehnt"));
    TOperatorAnswer page = Page(answer.Status, QStringLiteral("Nicht möglich"),
                                Paragraph(text + QStringLiteral(". Es wurde nichts geändert.")));
    // The refusal's own headers are carried over, since they belong to its status; the page's
    // headers are already in place.
    for (auto& header : answer.Headers)
        page.Headers.push_back(std::move(header));
    return page;
}

TOperatorAnswer TPhonePage::Handle(const TOperatorRequest& request) {
    const QString& path = request.Path;
    const QByteArray& method = request.Method;
    const bool read = method == "GET" || method == "HEAD";
    if (path.startsWith(kLinkPrefix)) {
        const QByteArray token = path.mid(kLinkPrefix.size()).toLatin1();
        if (read)
            return LinkPage(request, token);
        if (method == "POST")
            return UseLink(request, token);
        return Page(405, QStringLiteral("Nicht möglich"),
                    Paragraph(QStringLiteral("Ein Link wird nur geöffnet oder mit seiner "
                                             "Schaltfläche bestätigt.")));
    }
    // The page lives at "/m/" with the slash; the bare address is sent there with an empty body
    // and no content type.
    if (path == QLatin1String("/m") && read) {
        TOperatorAnswer answer;
        answer.Status = 301;
        answer.ContentType.clear();
        answer.Headers.emplace_back("Location", "/m/");
        return answer;
    }
    if (read) {
        // mid(3) drops "/m/", so "/m/app.css" asks for "app.css". Every other read under /m/ ends
        // here, which is why a GET of /m/anmelden is answered with the page for a missing file.
        const QString name =
            path == QLatin1String("/m/") ? QStringLiteral("index.html") : path.mid(3);
        return Asset(name);
    }
    if (method == "POST" && path == QLatin1String("/m/anmelden"))
        return SignIn(request);
    if (method == "POST" && path == QLatin1String("/m/abmelden"))
        return SignOut(request);
    // "/m/meldungen/12-345/erledigt" gives the id "12-345" and the command "erledigt". Command
    // relies on this pattern: it takes whatever is not "erledigt" as hiding.
    static const QRegularExpression commandPath(
        QStringLiteral("^/m/meldungen/([0-9]+-[0-9]+)/(erledigt|ausblenden)$"));
    if (const auto match = commandPath.match(path); match.hasMatch() && method == "POST")
        return Command(request, match.captured(1), match.captured(2));
    return ErrorAnswer(404, QStringLiteral("Unbekannte Adresse oder Methode: %1 %2")
                                .arg(QString::fromLatin1(method), path));
}

// The name is only looked up in the map and never opened as a path, so nothing but the files
// listed in Assets can be served.
TOperatorAnswer TPhonePage::Asset(const QString& name) {
    const auto found = Assets().find(name);
    if (found == Assets().end())
        return Page(404, QStringLiteral("Seite nicht gefunden"),
                    Paragraph(QStringLiteral("Diese Seite gibt es nicht.")));
    TOperatorAnswer answer;
    answer.ContentType = found->second.ContentType;
    answer.Body = found->second.Body;
    AddPageHeaders(answer);
    return answer;
}

// Trades a pairing code for a token. An unreadable body, an empty code and a wrong code each count
// as a failure of the address; a request refused for its origin does not.
TOperatorAnswer TPhonePage::SignIn(const TOperatorRequest& request) {
    // Signing in is the page's own request too: a form of another site cannot sign a phone
    // into someone else's access.
    if (request.Header(kPageHeader) != "1" || FromAnotherSite(request))
        return ErrorAnswer(403, QStringLiteral("Diese Anfrage kommt nicht von der Seite für "
                                               "das Telefon und wird nicht ausgeführt"));
    const auto failed = [this, &request] {
        if (m_codeBan.Failure(request.Address) && m_log)
            m_log(QStringLiteral("Bedienzugang: Adresse %1 nach %2 Fehlversuchen für eine "
                                 "Stunde gesperrt")
                      .arg(request.Address)
                      .arg(m_codeBan.Limit()));
    };
    QJsonParseError parseError;
    const QJsonObject body = QJsonDocument::fromJson(request.Body, &parseError).object();
    const QString code = body.value(QStringLiteral("code")).toString();
    if (parseError.error != QJsonParseError::NoError || code.trimmed().isEmpty()) {
        failed();
        return ErrorAnswer(400, QStringLiteral("Bitte den Kopplungscode eingeben"));
    }
    QString name = body.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Telefon");
    const TOperatorClients::TPaired paired = m_clients.Pair(code, name);
    // Tested before Paired, so that a failure to save on the server's side is not counted against
    // the phone's address.
    if (paired.WriteFailed)
        return ErrorAnswer(500, QStringLiteral("Die Anmeldung konnte nicht gespeichert werden; "
                                               "bitte einen neuen Kopplungscode verwenden"));
    if (!paired.Paired) {
        failed();
        return ErrorAnswer(403, QStringLiteral("Der Kopplungscode ist falsch, abgelaufen oder "
                                               "schon verwendet"));
    }
    if (m_log)
        m_log(QStringLiteral("Telefon \"%1\" mit der Rolle \"%2\" von %3 angemeldet")
                  .arg(paired.Client.Name, RoleName(paired.Client.Role), request.Address));
    TOperatorAnswer answer = JsonAnswer(QJsonObject{
        {QStringLiteral("name"), paired.Client.Name},
        {QStringLiteral("role"), RoleName(paired.Client.Role)},
    });
    // The token travels only in the cookie; the JSON names just the client and its role, so the
    // page's script never gets to see it.
    answer.Headers.emplace_back("Set-Cookie", SignInCookie(paired.Token));
    return answer;
}

TOperatorAnswer TPhonePage::SignOut(const TOperatorRequest& request) {
    QByteArray token;
    if (std::optional<TOperatorAnswer> refused = CookieToken(request, token))
        return *refused;
    TOperatorAnswer answer = JsonAnswer(QJsonObject{{QStringLiteral("signedOut"), true}});
    // Set before the token is looked at, so that the browser drops its cookie even when the token
    // is missing, no longer known or the owner's.
    answer.Headers.emplace_back("Set-Cookie", ClearCookieHeader());
    if (token.isEmpty())
        return answer;
    const std::optional<TOperatorClients::TClient> client =
        m_clients.Authenticate(token, request.Loopback);
    // The owner's token is the program's own and not the phone's to give up.
    if (client && !client->Owner) {
        QString error;
        m_clients.Revoke(client->Name, &error);
        if (m_log)
            m_log(QStringLiteral("Telefon \"%1\" abgemeldet").arg(client->Name));
    }
    return answer;
}

// Runs a command for a signed-in phone. The order is cookie, client, role, register: only a token
// that is present but unknown counts as a failure of the address, and the GUI thread is not
// troubled before the role is sufficient.
TOperatorAnswer TPhonePage::Command(const TOperatorRequest& request, const QString& id,
                                    const QString& what) {
    QByteArray token;
    if (std::optional<TOperatorAnswer> refused = CookieToken(request, token))
        return *refused;
    TOperatorAnswer unauthorised =
        ErrorAnswer(401, QStringLiteral("Dieses Telefon ist nicht (mehr) angemeldet"));
    if (token.isEmpty())
        return unauthorised;
    const std::optional<TOperatorClients::TClient> client =
        m_clients.Authenticate(token, request.Loopback);
    if (!client) {
        if (m_codeBan.Failure(request.Address) && m_log)
            m_log(QStringLiteral("Bedienzugang: Adresse %1 nach %2 Fehlversuchen für eine "
                                 "Stunde gesperrt")
                      .arg(request.Address)
                      .arg(m_codeBan.Limit()));
        // The cookie is of no more use, and clearing it keeps the phone from sending it again and
        // running up further failures.
        unauthorised.Headers.emplace_back("Set-Cookie", ClearCookieHeader());
        return unauthorised;
    }
    // Compares the roles as numbers, so TOperatorRole must stay ordered from fewer to more rights.
    if (int(client->Role) < int(TOperatorRole::Bedienen))
        return ErrorAnswer(403, QStringLiteral("Die Rolle \"%1\" dieses Clients erlaubt das nicht")
                                    .arg(RoleName(client->Role)));
    const TReportRef ref = TReportRef::FromString(id);
    TOperatorAnswer answer = ErrorAnswer(404, QStringLiteral("Diese Meldung gibt es nicht (mehr)"));
    // The lambda writes to locals by reference, so m_onGui must not return while it can still run.
    // False means it was not carried out, and the prepared 404 gives way to a 503.
    if (!m_onGui([&] {
            TServerState& state = m_engine.State();
            const TCommandResult result =
                what == QLatin1String("erledigt")
                    ? m_engine.Commands().MarkDone(ref, state.Settings.AutoHide)
                    : m_engine.Commands().SetHidden(ref, true);
            if (!result.Succeeded()) {
                answer = ErrorAnswer(404, result.Reason());
                return;
            }
            // Looked up again after the command, so that the JSON shows the report's new state.
            // Without a device or report the prepared 404 stands.
            const TDeviceData* device = state.DatenBank.FindBySerial(ref.Module);
            const int position = device ? device->FindReport(ref.Report) : -1;
            if (position < 0)
                return;
            answer = JsonAnswer(ReportJson(*device, position,
                                           m_engine.Dispatcher().DeliveryStateText(
                                               *device, device->GetData[size_t(position)])));
        }))
        return ErrorAnswer(503, QStringLiteral("Das Programm wird gerade beendet"));
    return answer;
}

// Counted in m_linkBan and not in m_codeBan, so that mistyped links do not use up the attempts for
// pairing codes. Only unknown tokens come here; used and expired links do not count.
void TPhonePage::LinkFailure(const QString& address) {
    if (m_linkBan.Failure(address) && m_log)
        m_log(QStringLiteral("Bedienzugang: Adresse %1 nach %2 unbekannten Links für eine "
                             "Stunde gesperrt")
                  .arg(address)
                  .arg(m_linkBan.Limit()));
}

TOperatorAnswer TPhonePage::LinkPage(const TOperatorRequest& request, const QByteArray& token) {
    const TAckLinks::TLink link = m_links->Find(token);
    if (link.State == TAckLinks::TState::Unknown)
        LinkFailure(request.Address);
    if (link.State != TAckLinks::TState::Valid)
        return InvalidLinkPage(link);
    TReportView view;
    // Link lookup and view are separate steps, so a valid link may still lead to a report that has
    // been deleted or marked done elsewhere; both cases are answered below without a form.
    if (!m_onGui([&] { view = ViewOf(m_engine.State().DatenBank, link); }))
        return EndingPage();
    if (!view.Found)
        return ReportGonePage();
    if (view.Done)
        return Page(
            200, QStringLiteral("Meldung bereits erledigt"),
            ReportCard(view) + Paragraph(QStringLiteral("Diese Meldung ist bereits als erledigt "
                                                        "markiert. Es wurde nichts geändert.")));
    // The page itself changes nothing (mail scanners open every link): only its button does.
    const QString form =
        QStringLiteral(
            "<form method=\"post\" action=\"%1\"><button type=\"submit\" "
            "class=\"primary\" id=\"confirm\">Als erledigt markieren</button></form>\n")
            .arg(Escaped(kLinkPrefix + QString::fromLatin1(token)));
    return Page(200, QStringLiteral("Meldung als erledigt markieren?"),
                ReportCard(view) +
                    Paragraph(QStringLiteral("Mit der Schaltfläche wird diese Meldung als "
                                             "erledigt markiert; Erinnerungen an sie kommen "
                                             "dann keine mehr.")) +
                    form);
}

TOperatorAnswer TPhonePage::UseLink(const TOperatorRequest& request, const QByteArray& token) {
    if (FromAnotherSite(request))
        return Page(403, QStringLiteral("Nicht möglich"),
                    Paragraph(QStringLiteral("Ein Link wird nur mit der Schaltfläche seiner "
                                             "eigenen Seite bestätigt. Es wurde nichts "
                                             "geändert.")));
    // Held from the lookup until MarkUsed. If the button is pressed twice, the second request
    // waits here and then finds the link used, instead of running the command again. Since the GUI
    // thread is waited for meanwhile, code on that thread must never take this mutex.
    const std::lock_guard lock(m_useMutex);
    const TAckLinks::TLink link = m_links->Find(token);
    if (link.State == TAckLinks::TState::Unknown)
        LinkFailure(request.Address);
    if (link.State != TAckLinks::TState::Valid)
        return InvalidLinkPage(link);
    TReportView view;
    TCommandResult result;
    if (!m_onGui([&] {
            // The view is read anew, because the report may have changed since the page with the
            // button was shown. Check and command share one visit to the GUI thread, so nothing
            // there can come between them.
            view = ViewOf(m_engine.State().DatenBank, link);
            if (!view.Found || view.Done)
                return;
            // The command the window's and the API's "done" are, with the window's AutoHide.
            result = m_engine.Commands().MarkDone(view.Ref, m_engine.State().Settings.AutoHide);
            if (result.Succeeded()) {
                // The view was taken before the command; this makes the card below show the report
                // as done.
                view.Done = true;
                m_engine.State().Log(
                    QStringLiteral("Meldung von Modul \"%1\" vom %2 über einen Link als "
                                   "erledigt markiert (von %3)")
                        .arg(view.Module, view.Received, request.Address));
            }
        }))
        return EndingPage();
    if (!view.Found)
        return ReportGonePage();
    if (!result.Succeeded())
        return Page(500, QStringLiteral("Nicht möglich"),
                    ReportCard(view) + Paragraph(result.Reason()));
    QString error;
    // The link is used up only after the command has succeeded, so a failed attempt leaves it
    // valid for another try. If the use cannot be recorded, that is only logged, because the
    // report is already done and the answer still holds.
    if (!m_links->MarkUsed(token, &error) && m_log)
        m_log(error);
    return Page(
        200, QStringLiteral("Meldung erledigt"),
        ReportCard(view) + Paragraph(QStringLiteral("Die Meldung ist als erledigt markiert; "
                                                    "Erinnerungen an sie kommen keine mehr.")));
}
