#include "platform/foundation/ExceptionMatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellora;

namespace {

struct CasedFailure : std::runtime_error {
    enum class Case { first, second };
    explicit CasedFailure(Case errorCase) : std::runtime_error("cased"), case_(errorCase) {}
    Case errorCase() const { return case_; }
    Case case_;
};

struct DerivedFailure : CasedFailure {
    using CasedFailure::CasedFailure;
};

TEST(ExceptionMatchTest, AHeldCaseMatchesOnlyItsTypeAndCase)
{
    using Case = CasedFailure::Case;
    const struct {
        const char* name;
        std::exception_ptr error;
        bool holdsType;
        bool matches;
    } cases[] = {
        {"none", nullptr, false, false},
        {"another type", std::make_exception_ptr(std::runtime_error("other")), false, false},
        {"not an exception", std::make_exception_ptr(7), false, false},
        {"the other case", std::make_exception_ptr(CasedFailure(Case::second)), true, false},
        {"the case", std::make_exception_ptr(CasedFailure(Case::first)), true, true},
        {"a derived type's case", std::make_exception_ptr(DerivedFailure(Case::first)), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holds<CasedFailure>(c.error, Case::first), c.matches);
        EXPECT_EQ(holds<CasedFailure>(c.error), c.holdsType);
        const CasedFailure* held = as<CasedFailure>(c.error);
        EXPECT_EQ(held != nullptr, c.holdsType);
        if (held) {
            EXPECT_EQ(held, as<CasedFailure>(c.error)) << "the object the pointer owns, not a copy";
        }
    }
}

}  // namespace
