/*
 * Checks how a cloud error, described by a code, an optional retry delay and nested items, is
 * reduced to a single CompanionTransportFailure. The first two tests build such descriptions by
 * hand: one fixes the result per code, the other fixes which part wins when several compete. The
 * last test starts from exceptions instead, where a reader callback supplies the description and
 * failures that are already typed keep their type.
 */
#include "PelloraKit/CompanionRecords/CompanionCloudErrorMapping.h"
#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pellora {
namespace {

using Kind = CompanionTransportFailure::Case;
using Info = CompanionCloudErrorInfo;
using Code = CloudErrorCode;

TEST(CompanionCloudErrorMappingTest, ByCode)
{
    // A missing zone, a zone the user deleted and an expired change token share tokenExpired, so
    // the kind alone does not tell a caller whether the zone is gone.
    const std::vector<std::pair<Code, Kind>> cases{
        {Code::notAuthenticated, Kind::accountUnavailable},
        {Code::permissionFailure, Kind::accountUnavailable},
        {Code::accountTemporarilyUnavailable, Kind::accountUnavailable},
        {Code::invalidArguments, Kind::invalidRecord},
        {Code::serverRejectedRequest, Kind::invalidRecord},
        {Code::constraintViolation, Kind::invalidRecord},
        {Code::changeTokenExpired, Kind::tokenExpired},
        {Code::zoneNotFound, Kind::tokenExpired},
        {Code::userDeletedZone, Kind::tokenExpired},
        {Code::quotaExceeded, Kind::quotaExceeded},
        {Code::serverRecordChanged, Kind::conflict},
        {Code::networkFailure, Kind::temporarilyUnavailable},
        {Code::networkUnavailable, Kind::temporarilyUnavailable},
        {Code(99), Kind::temporarilyUnavailable},  // a number without a name
    };
    for (const auto& [code, kind] : cases)
        EXPECT_EQ(CompanionCloudErrorMapping::failure(Info{code, std::nullopt, {}}).errorCase(), kind) << int(code);
    // Both codes map to tokenExpired in the table, but losesZone is true for the missing zone and
    // false for the expired token.
    EXPECT_TRUE(CompanionCloudErrorMapping::losesZone(Info{Code::zoneNotFound, std::nullopt, {}}));
    EXPECT_FALSE(CompanionCloudErrorMapping::losesZone(Info{Code::changeTokenExpired, std::nullopt, {}}));
}

TEST(CompanionCloudErrorMappingTest, OrderOfTests)
{
    constexpr Code partialFailure = Code::partialFailure;
    constexpr Code batchRequestFailed = Code::batchRequestFailed;
    // A nested record change wins over a retry-after on the outer error.
    const Info nestedConflict{
        partialFailure,
        5.0,
        {Info{batchRequestFailed, std::nullopt, {Info{Code::serverRecordChanged, std::nullopt, {}}}}}};
    // The conflict lies two levels down, partialFailure to batchRequestFailed to
    // serverRecordChanged, so a search of the direct items alone would miss it.
    EXPECT_EQ(CompanionCloudErrorMapping::failure(nestedConflict).errorCase(), Kind::conflict);
    // Retry-after on the error itself wins over its items.
    const Info retry{partialFailure, 7.5, {Info{Code::quotaExceeded, std::nullopt, {}}}};
    EXPECT_EQ(CompanionCloudErrorMapping::failure(retry), CompanionTransportFailure::retryAfter(7.5));
    // Items by priority, whatever their order.
    const Info items{partialFailure,
                     std::nullopt,
                     {Info{batchRequestFailed, std::nullopt, {}}, Info{Code::invalidArguments, std::nullopt, {}},
                      Info{Code::quotaExceeded, std::nullopt, {}}}};
    // invalidArguments precedes quotaExceeded in the list and still loses to it; taking the first
    // item with a known meaning would give invalidRecord.
    EXPECT_EQ(CompanionCloudErrorMapping::failure(items).errorCase(), Kind::quotaExceeded);
    const Info retries{partialFailure,
                       std::nullopt,
                       {Info{Code::requestRateLimited, 3.0, {}}, Info{Code::requestRateLimited, 12.0, {}},
                        Info{Code::networkFailure, std::nullopt, {}}}};
    // Of the delays 3 and 12 the longer is expected, and the network failure without a delay does
    // not turn the result into temporarilyUnavailable.
    EXPECT_EQ(CompanionCloudErrorMapping::failure(retries), CompanionTransportFailure::retryAfter(12));
    const Info unknownItems{partialFailure, std::nullopt, {Info{batchRequestFailed, std::nullopt, {}}}};
    EXPECT_EQ(CompanionCloudErrorMapping::failure(unknownItems).errorCase(), Kind::temporarilyUnavailable);
    // With items present, the outer code is not used.
    const Info outerCodeIgnored{Code::notAuthenticated, std::nullopt, {Info{Code::networkFailure, std::nullopt, {}}}};
    // On its own notAuthenticated maps to accountUnavailable, so this result shows that the item
    // decided.
    EXPECT_EQ(CompanionCloudErrorMapping::failure(outerCodeIgnored).errorCase(), Kind::temporarilyUnavailable);
}

// Local to these tests, so the mapping can learn the code just through the reader passed to it.
struct ServiceError : std::runtime_error {
    explicit ServiceError(Code code) : std::runtime_error("service"), code(code) {}
    Code code;
};

TEST(CompanionCloudErrorMappingTest, AnyError)
{
    const auto reader = [](const std::exception_ptr& error) -> std::optional<Info> {
        try {
            std::rethrow_exception(error);
        } catch (const ServiceError& e) {
            return Info{e.code, std::nullopt, {}};
        } catch (...) {
            return std::nullopt;
        }
    };
    auto mapped = [&](std::exception_ptr error) { return CompanionCloudErrorMapping::mapError(error, reader); };
    auto kindOf = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const CompanionTransportFailure& failure) {
            return failure.caseName();
        } catch (const CompanionPairingFailure& failure) {
            // The prefix keeps a pairing failure distinct from a transport failure whose case has
            // the same name.
            return QStringLiteral("pairing.") + failure.caseName();
        } catch (const CancellationError&) {
            return QStringLiteral("cancelled");
        } catch (...) {
            return QStringLiteral("other");
        }
    };
    // Cancellation, transport and pairing failures must come out with their own type. The reader
    // returns nullopt for them, as it does for the logic_error below, so treating them like that
    // one would turn them into temporarilyUnavailable.
    EXPECT_EQ(kindOf(mapped(std::make_exception_ptr(CancellationError()))), QStringLiteral("cancelled"));
    EXPECT_EQ(kindOf(mapped(std::make_exception_ptr(CompanionTransportFailure(Kind::conflict)))),
              QStringLiteral("conflict"));
    EXPECT_EQ(
        kindOf(mapped(std::make_exception_ptr(CompanionPairingFailure(CompanionPairingFailure::Case::ownerChanged)))),
        QStringLiteral("pairing.ownerChanged"));
    EXPECT_EQ(kindOf(mapped(std::make_exception_ptr(ServiceError(Code::quotaExceeded)))),
              QStringLiteral("quotaExceeded"));
    EXPECT_EQ(kindOf(mapped(std::make_exception_ptr(std::logic_error("x")))), QStringLiteral("temporarilyUnavailable"));
}

}  // namespace
}  // namespace pellora
