/*
 * Decides whether a host text, with or without a port, names this machine or another allowed host.
 * Numeric addresses pass without being listed; names must match an entry once both are brought to
 * one plain form. The list can be built from the machine's own names and from a setting.
 */
#include "service/operator/HostCheck.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <QRegularExpression>

namespace {

// "Server.Local. " becomes "server.local"; a single closing dot is dropped.
QString Plain(QString name) {
    name = name.trimmed().toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

bool IsAddressLiteral(const QString& text, int family) {
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton wants the full form, so "127.1" is no address here.
    return inet_pton(family, text.toLatin1().constData(), buffer) == 1;
}

}  // namespace

QStringList MachineNames() {
    QStringList names{QStringLiteral("localhost")};
    // The host name only: asking the resolver for the full name could wait for a name
    // server at every start. Further names go into [Operator] Hosts.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        const QString name = Plain(QString::fromLocal8Bit(host));
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// Runs of separators count as one. A part that is only "." becomes empty, which HostAllowed()
// skips.
QStringList SplitHostNames(const QString& setting) {
    QStringList names;
    for (const QString& part :
         setting.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
        names << Plain(part);
    return names;
}

bool HostAllowed(const QString& host, const QStringList& names) {
    QString name = host.trimmed();
    if (name.isEmpty())
        return false;
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = name.mid(close + 1);
        if (!rest.isEmpty() &&
            !QRegularExpression(QStringLiteral("^:[0-9]{1,5}$")).match(rest).hasMatch())
            return false;
        // For "[::1]:8080" the bracket closes at 4, the rest is ":8080", and the three characters
        // "::1" are checked.
        return IsAddressLiteral(name.mid(1, close - 1), AF_INET6);
    }
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon >= 0) {
        const QString port = name.mid(colon + 1);
        if (!QRegularExpression(QStringLiteral("^[0-9]{1,5}$")).match(port).hasMatch())
            return false;
        // "server:8080" leaves "server", so the address and name checks never see the port.
        name = name.left(colon);
    }
    if (IsAddressLiteral(name, AF_INET))
        return true;
    name = Plain(name);
    if (name.isEmpty())
        return false;
    for (const QString& allowed : names)
        if (!allowed.isEmpty() && Plain(allowed) == name)
            return true;
    return false;
}
