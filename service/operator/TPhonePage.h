#pragma once

#include "service/operator/OperatorHttp.h"
#include "service/operator/TFailureBan.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TAckLinks;
class TLarkwireEngine;
class TOperatorClients;

// The operator port's pages for a browser, beside the API:
//
// - `/m/`, the page for the phone: signing in with a pairing code, which leaves the client's
//   token in the cookie `__Host-larkwire` (HttpOnly, Secure, SameSite=Strict). The page then
//   reads through the API itself (the port takes the cookie for a bearer token, but only for
//   what a page of its own can send: CookieToken) and changes a report by POST
//   /m/meldungen/<id>/erledigt or …/ausblenden.
// - `/q/<token>`, the link at the end of a report's notification: GET shows the report and a
//   button, only the button's POST marks the report done. The token is the only right it
//   needs; no session comes of it.
//
// Every page is sent with a strict Content-Security-Policy, no referrer and no framing; the
// page's script, style and picture come from the port itself.
//
// Runs on the connection threads; what touches the register runs on the GUI thread through
// `onGui`, which says false when the program is ending.
class TPhonePage {
public:
    using TOnGui = std::function<bool(const std::function<void()>&)>;
    using TLog = std::function<void(const QString&)>;

    static constexpr char kCookieName[] = "__Host-larkwire";
    // The header the page's own requests carry: no form and no page of another site can set
    // it (another origin would have to ask first, and the port never says yes).
    static constexpr char kPageHeader[] = "x-larkwire-page";
    // Unknown links that bar an address, as wrong codes do.
    static constexpr int kWrongLinks = 20;
    // How long the browser keeps the sign-in.
    static constexpr int kCookieDays = 400;

    // `codeBan`: the port's bar on addresses that fail to sign in.
    TPhonePage(TLarkwireEngine& engine, TOperatorClients& clients, TFailureBan& codeBan,
               std::shared_ptr<TAckLinks> links, TOnGui onGui, TLog log);
    ~TPhonePage();

    // The addresses this handles: /m, /m/…, /q/….
    static bool Owns(const QString& path);
    // Barred for trying unknown links.
    bool Banned(const QString& address) { return m_linkBan.Banned(address); }
    TFailureBan& LinkBan() { return m_linkBan; }

    // The token of a request without Authorization that carries the sign-in cookie, as the
    // port is to take it: only for the page's own requests (its header, from its own origin),
    // for GET, HEAD and POST, and without the header only for the event stream, which a
    // browser opens without one. Leaves `token` empty when there is no cookie; an answer when
    // the request is refused.
    static std::optional<TOperatorAnswer> CookieToken(const TOperatorRequest& request,
                                                      QByteArray& token);
    // What the port adds to a 401 for a cookie that no longer signs in: the cookie goes.
    static QByteArray ClearCookieHeader();

    TOperatorAnswer Handle(const TOperatorRequest& request);
    // A refusal of the port (421, 429, 413) as these addresses show it: as a page for a link.
    static TOperatorAnswer AsPage(const TOperatorRequest& request, TOperatorAnswer answer);

private:
    TOperatorAnswer Asset(const QString& name);
    TOperatorAnswer SignIn(const TOperatorRequest& request);
    TOperatorAnswer SignOut(const TOperatorRequest& request);
    // "Erledigt" and "Ausblenden" of the page: the register commands the window's are.
    TOperatorAnswer Command(const TOperatorRequest& request, const QString& id,
                            const QString& what);
    TOperatorAnswer LinkPage(const TOperatorRequest& request, const QByteArray& token);
    TOperatorAnswer UseLink(const TOperatorRequest& request, const QByteArray& token);
    void LinkFailure(const QString& address);

    TLarkwireEngine& m_engine;
    TOperatorClients& m_clients;
    TFailureBan& m_codeBan;
    std::shared_ptr<TAckLinks> m_links;
    TOnGui m_onGui;
    TLog m_log;
    TFailureBan m_linkBan{kWrongLinks};
    // One link's button at a time: pressed twice, the second finds it used.
    std::mutex m_useMutex;
};
