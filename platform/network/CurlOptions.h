#pragma once

#include "platform/network/TransportError.h"

#include <curl/curl.h>

namespace pellora {

// libcurl's process-wide setup, run once before the first handle is made (thread-safe).
void initializeCurlOnce();

// One option of an easy handle; a refused option is TransportError unknown, since no transfer
// set up without it may start.
template <typename T>
void setCurlOption(CURL* easy, CURLoption option, T value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw TransportError(TransportError::Case::unknown, CURLE_FAILED_INIT);
}

}  // namespace pellora
