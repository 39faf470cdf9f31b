#pragma once

#include <QString>

namespace pellora {

// A downloaded page: its text and the URL that delivered it.
struct FetchedPage {
    QString html;  // never blank
    // The response's URL after every redirect, absolute, as the page-target validation normalised
    // it (https, lower-case host).
    QString effectiveURL;

    friend bool operator==(const FetchedPage&, const FetchedPage&) = default;
};

}  // namespace pellora
