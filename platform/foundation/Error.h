#pragma once

#include <QString>
#include <exception>
#include <string>

namespace pellora {

// Base of every error this system throws. Diagnostics record an error by these three texts.
class Error : public std::exception {
public:
    ~Error() override = default;
    // The error's type as diagnostics name it ("URLError", "PageFetchError", ...).
    virtual QString typeName() const = 0;
    // The case within the type ("timedOut", "keyNotFound", ...).
    virtual QString caseName() const = 0;
    // A developer-facing description; never carries secrets, URLs' queries or article text.
    virtual QString debugDescription() const;
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// A developer-facing text of any error: an Error's debugDescription(), another exception's what(),
// "unknown error" for anything else, "none" for no error.
QString errorDescription(const std::exception_ptr& error);

// The task was cancelled. Distinct from every other error, including a transfer aborted by
// cancellation.
class CancellationError final : public Error {
public:
    QString typeName() const override { return QStringLiteral("CancellationError"); }
    QString caseName() const override { return QStringLiteral("cancelled"); }
};

}  // namespace pellora
