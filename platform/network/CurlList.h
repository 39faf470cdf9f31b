#pragma once

#include "platform/network/TransportError.h"

#include <QByteArray>
#include <curl/curl.h>

namespace pellora {

// An owned curl_slist, for the list options of an easy handle (headers, resolve, connect-to). It
// must outlive every transfer of the handle it is set on.
class CurlList {
public:
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(list_); }

    // Throws TransportError unknown when libcurl has no memory left.
    void append(const QByteArray& entry)
    {
        if (curl_slist* grown = curl_slist_append(list_, entry.constData()))
            list_ = grown;
        else
            throw TransportError(TransportError::Case::unknown, CURLE_OUT_OF_MEMORY);
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace pellora
