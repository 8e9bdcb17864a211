#pragma once

#include <QString>

// Why the web service could not open `port`, in German, with what to do about it: a port
// below 1024 without the right to open it, a port another program holds, or else `detail`
// (the library's own words).
QString PortOpenErrorText(int port, const QString& detail);
