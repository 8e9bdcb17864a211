#pragma once

#include <QString>
#include <QStringList>

// The IPv4 addresses of the network interfaces that are up, in dotted form, loopback
// addresses first. The last entry is the one shown as the service's address, so it is one
// a module can reach whenever the machine has such an address.
QStringList GetLocalIPs();

// The address of the test report the program sends to its own web service on `port`.
QString TestReportAddress(int port);
