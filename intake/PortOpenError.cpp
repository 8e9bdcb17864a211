/*
 * Explains a failed start of the web service by trying to bind the port once more on a socket of
 * its own and reading the system's error. PortOpenErrorText chooses its German text by the errno
 * that BindError returns. The result describes the port at the moment of the call, so a port freed
 * in the meantime ends in the general text with `detail`.
 */
#include "intake/PortOpenError.h"

#include <QCoreApplication>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The error a listening socket on `port` gets now, as the web service's would; 0 when it
// could be opened after all.
int BindError(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Without this, connections of an earlier run that still linger in TIME_WAIT could make bind()
    // fail. A socket listening on the port still gives EADDRINUSE.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is read before close(), which may overwrite it.
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

QString PortOpenErrorText(int port, const QString& detail) {
    switch (BindError(port)) {
        case EACCES:
        case EPERM:
            return QStringLiteral(
                       "Der Webserverdienst kann Port %1 nicht öffnen: Ports unter 1024 darf nur "
                       "ein Programm mit einem besonderen Recht öffnen. Abhilfe: in den "
                       "Einstellungen auf der Seite \"Server\" einen Port über 1023 wählen (etwa "
                       "8080; ohne Fenster: WebServerPort in Larkwire.ini) und ihn in den Modulen "
                       "eintragen, oder dem Programm das Recht geben (das Paket tut das bei der "
                       "Installation; von Hand: sudo setcap cap_net_bind_service=+ep \"%2\").")
                .arg(port)
                .arg(QCoreApplication::applicationFilePath());
        case EADDRINUSE:
            return QStringLiteral(
                       "Der Webserverdienst kann Port %1 nicht öffnen: ein anderes Programm "
                       "benutzt ihn schon (vielleicht Larkwire Server als Dienst). Abhilfe: das "
                       "andere Programm beenden, oder in den Einstellungen auf der Seite "
                       "\"Server\" einen anderen Port wählen.")
                .arg(port);
        // Also taken for 0, when the port could be opened after all. `detail` is inserted last, so
        // a "%1" inside it stays as it is.
        default:
            return QStringLiteral(
                       "Der Webserverdienst konnte auf Port %1 nicht gestartet werden: %2")
                .arg(port)
                .arg(detail);
    }
}
