/*
 * Runs libcurl's global setup once; concurrent callers wait until it has finished.
 */
#include "platform/network/CurlOptions.h"

#include <mutex>

namespace pellora {

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace pellora
