#include "intake/LocalAddresses.h"

#include <cstdio>

// Prints the local addresses one per line, so a test can run it inside a network
// namespace of its own.
int main() {
    for (const QString& address : GetLocalIPs())
        std::printf("%s\n", qPrintable(address));
    return 0;
}
