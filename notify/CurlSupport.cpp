#include "notify/CurlSupport.h"

#include "core/ProgramError.h"

#include <mutex>

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasyHandle NewCurlHandle() {
    EnsureCurlInitialised();
    CurlEasyHandle handle(curl_easy_init());
    if (!handle)
        throw ELarkwireError(QStringLiteral("Der Netzwerk-Client konnte nicht erzeugt werden."));
    return handle;
}
