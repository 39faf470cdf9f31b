/*
 * Tests looking inside a std::exception_ptr for an error of a given type and, optionally, a given
 * case. Two local exception types stand in for real errors, and one table runs holds() with a
 * case, holds() without one, and as() over the same pointers so that the three answers must agree.
 */
#include "platform/foundation/ExceptionMatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellora;

namespace {

// Has a nested Case and an errorCase() accessor but no link to the library's error base, so the
// match has to work from that shape alone.
struct CasedFailure : std::runtime_error {
    enum class Case { first, second };
    explicit CasedFailure(Case errorCase) : std::runtime_error("cased"), case_(errorCase) {}
    Case errorCase() const { return case_; }
    Case case_;
};

// Adds nothing but a new dynamic type. A match by exact type would miss it, while a match by catch
// rules finds it as its base.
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
        {.name = "none", .error = nullptr, .holdsType = false, .matches = false},
        {.name = "another type",
         .error = std::make_exception_ptr(std::runtime_error("other")),
         .holdsType = false,
         .matches = false},
        {.name = "not an exception", .error = std::make_exception_ptr(7), .holdsType = false, .matches = false},
        {.name = "the other case",
         .error = std::make_exception_ptr(CasedFailure(Case::second)),
         .holdsType = true,
         .matches = false},
        {.name = "the case",
         .error = std::make_exception_ptr(CasedFailure(Case::first)),
         .holdsType = true,
         .matches = true},
        {.name = "a derived type's case",
         .error = std::make_exception_ptr(DerivedFailure(Case::first)),
         .holdsType = true,
         .matches = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holds<CasedFailure>(c.error, Case::first), c.matches);
        EXPECT_EQ(holds<CasedFailure>(c.error), c.holdsType);
        // The result points into the exception owned by c.error, so it is usable only while some
        // exception_ptr keeps that object alive.
        const CasedFailure* held = as<CasedFailure>(c.error);
        EXPECT_EQ(held != nullptr, c.holdsType);
        if (held) {
            EXPECT_EQ(held, as<CasedFailure>(c.error)) << "the object the pointer owns, not a copy";
        }
    }
}

}  // namespace
