/*
 * Collects the machine's IPv4 addresses from the system's interface list and builds the address of
 * a test report to the local web service.
 */
#include "intake/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

QStringList GetLocalIPs() {
    QStringList loopback;
    QStringList others;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read; the family in turn makes the cast below valid.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
            continue;
        // 127.0.0.0/8 counts as loopback wherever it is configured.
        const bool isLoopback = (ntohl(address->sin_addr.s_addr) >> 24) == 127;
        (isLoopback ? loopback : others) << QString::fromLatin1(text);
    }
    freeifaddrs(list);
    return loopback + others;
}

// PrepareReport() answers 404 without a deviceid and 500 when wifi is not a whole number, so the
// address carries both.
QString TestReportAddress(int port) {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) +
           QStringLiteral(
               "/?&deviceid=806201&wifi=86&status=0&vdd=3.227&hsversion=1.00rc0&devicename="
               "New_Messanger&message=Test+Message+send+from+Webbrowser");
}
