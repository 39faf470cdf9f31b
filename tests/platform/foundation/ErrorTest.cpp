/*
 * Checks the names a cancellation error reports and the text made from an arbitrary exception
 * pointer.
 */
#include "platform/foundation/Error.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(ErrorTest, CancellationIsNamedAndDistinct)
{
    pellora::CancellationError error;
    EXPECT_EQ(error.typeName(), QStringLiteral("CancellationError"));
    EXPECT_EQ(error.caseName(), QStringLiteral("cancelled"));
    EXPECT_STREQ(error.what(), "CancellationError.cancelled");
}

TEST(ErrorTest, DescriptionOfAnyError)
{
    struct Case {
        std::exception_ptr error;
        const char* expected;
    };
    // The rows cover a cased error, a plain standard exception, a thrown int that has no what(),
    // and a null pointer, which gives "none" instead of being rethrown.
    const Case cases[] = {
        {std::make_exception_ptr(pellora::CancellationError()), "CancellationError.cancelled"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {std::make_exception_ptr(42), "unknown error"},
        {nullptr, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pellora::errorDescription(c.error), QString::fromUtf8(c.expected));
}
