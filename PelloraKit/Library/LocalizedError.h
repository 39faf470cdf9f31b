#pragma once

#include <QString>

namespace pellora {

// An error of the library's modules that words itself for the user, in the current locale, from
// the kit's string catalog (KitLocalization) or a fixed text of its own. The error holds its text
// key, so the localisation below it never needs to know the error's type.
class LocalizedError {
public:
    virtual ~LocalizedError() = default;
    // The user-facing text of this error.
    virtual QString errorDescription() const = 0;
};

}  // namespace pellora
