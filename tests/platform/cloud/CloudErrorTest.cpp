#include "platform/cloud/CloudError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(CloudErrorTest, CaseNameIsTheCodesNameOrItsNumber)
{
    const struct {
        CloudErrorCode code;
        const char* caseName;
    } cases[] = {
        {CloudErrorCode::internalError, "internalError"},
        {CloudErrorCode::serverRecordChanged, "serverRecordChanged"},
        {CloudErrorCode::accountTemporarilyUnavailable, "accountTemporarilyUnavailable"},
        {CloudErrorCode(8), "code8"},  // a number between named codes
        {CloudErrorCode(99), "code99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudError(c.code).caseName(), QLatin1String(c.caseName)) << int(c.code);
}

}  // namespace
}  // namespace pellora
