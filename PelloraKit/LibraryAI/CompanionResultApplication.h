#pragma once

#include "platform/foundation/RawValue.h"

#include <optional>

namespace pellora {

// What became of a result computed by the Mac: skipped (with the reason), applied to a bookmark
// that was not ready, or replacing the results of a ready one.
class CompanionResultApplication {
public:
    enum class Kind { skipped, applied, replaced };
    enum class Reason {
        legacyResult,         // no classification: kind, category or tags absent
        bookmarkMissing,      // no such bookmark, or changed under the replacement
        emptySummary,         // the text is blank
        categoryUnavailable,  // kept for peers; a missing category falls back instead
        alreadyReady,         // ready, and replacement not allowed
        alreadyApplied,       // ready with the same summary
    };
    friend constexpr std::array<RawName<Kind>, 3> rawNames(Kind)
    {
        return {{{Kind::skipped, "skipped"}, {Kind::applied, "applied"}, {Kind::replaced, "replaced"}}};
    }
    friend constexpr std::array<RawName<Reason>, 6> rawNames(Reason)
    {
        return {{{Reason::legacyResult, "legacyResult"},
                 {Reason::bookmarkMissing, "bookmarkMissing"},
                 {Reason::emptySummary, "emptySummary"},
                 {Reason::categoryUnavailable, "categoryUnavailable"},
                 {Reason::alreadyReady, "alreadyReady"},
                 {Reason::alreadyApplied, "alreadyApplied"}}};
    }

    static CompanionResultApplication skipped(Reason reason) { return {Kind::skipped, reason}; }
    static CompanionResultApplication applied() { return {Kind::applied, std::nullopt}; }
    static CompanionResultApplication replaced() { return {Kind::replaced, std::nullopt}; }

    Kind kind() const { return kind_; }
    // Set only for `skipped`.
    const std::optional<Reason>& reason() const { return reason_; }

    friend bool operator==(const CompanionResultApplication&, const CompanionResultApplication&) = default;

private:
    CompanionResultApplication(Kind kind, std::optional<Reason> reason) : kind_(kind), reason_(reason) {}
    Kind kind_;
    std::optional<Reason> reason_;
};

}  // namespace pellora
