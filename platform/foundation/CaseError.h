#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QHashFunctions>
#include <QString>
#include <string>
#include <utility>

namespace pellora {

// An error that is one case of an enumeration, and optionally one detail value beside it. The
// enumeration has its table of raw texts (RawName.h), and the case's raw text is the error's
// `caseName()`. A subclass names its type and adds what else it carries:
//
//     enum class TokenizerErrorCase { missingFile, invalidFile };
//     constexpr std::array<RawName<TokenizerErrorCase>, 2> rawNames(TokenizerErrorCase) { ... }
//
//     class TokenizerError final : public CaseError<TokenizerErrorCase, std::string> {
//     public:
//         using CaseError::CaseError;
//         QString typeName() const override { return QStringLiteral("TokenizerError"); }
//         QString debugDescription() const override { return describedWithDetail(); }
//     };
//
// `X::Case` names the enumeration. Two errors are equal when their cases (and details) are; a
// subclass that carries more than that defines its own `operator==`.
template <RawEnum E, typename Detail = void>
class CaseError;

template <RawEnum E>
class CaseError<E, void> : public Error {
public:
    using Case = E;

    explicit CaseError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const CaseError& a, const CaseError& b) { return a.case_ == b.case_; }
    friend bool operator==(const CaseError& a, Case b) { return a.case_ == b; }
    friend size_t qHash(const CaseError& error, size_t seed = 0) noexcept { return ::qHash(int(error.case_), seed); }

private:
    Case case_;
};

// The detail is a QString or a std::string: a developer-facing text, never shown to the user.
template <RawEnum E, typename Detail>
class CaseError : public CaseError<E, void> {
public:
    explicit CaseError(E errorCase) : CaseError<E, void>(errorCase) {}
    CaseError(E errorCase, Detail detail) : CaseError<E, void>(errorCase), detail_(std::move(detail)) {}

    const Detail& detail() const { return detail_; }

    friend bool operator==(const CaseError& a, const CaseError& b)
    {
        return a.errorCase() == b.errorCase() && a.detail_ == b.detail_;
    }

protected:
    // "Type.case: detail", for a subclass whose debug description carries its detail.
    QString describedWithDetail() const { return Error::debugDescription() + QStringLiteral(": ") + detailText(); }

    QString detailText() const
    {
        if constexpr (std::is_same_v<Detail, std::string>)
            return QString::fromStdString(detail_);
        else
            return detail_;
    }

private:
    Detail detail_;
};

}  // namespace pellora
