#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <exception>
#include <optional>

namespace pellora {

class Error;

// The portable form of a caught error: its type name, its case name (may be empty) and a short
// debug text.
struct TechnicalFailure {
    static constexpr qsizetype maximumDetailLength = 200;

    QString typeName{};
    QString caseName{};
    std::optional<QString> detail{};

    // typeName() and caseName() of the error; the debug description, with every URL cut to its
    // scheme and host (paths and queries can hold tokens) and to 200 characters, absent when empty.
    static TechnicalFailure from(const Error& error);
    // Any exception: a pellora::Error as above, others by their unqualified type with no case.
    static TechnicalFailure from(const std::exception& error);
    static TechnicalFailure from(std::exception_ptr error);

    // "Type.case", or "Type" when the case name is empty.
    QString qualifiedName() const;

    static TechnicalFailure fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const TechnicalFailure&, const TechnicalFailure&) = default;
};

}  // namespace pellora
