#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"

#include <QUuid>
#include <exception>

namespace pellora {

// What went wrong in a bookmark's last processing run; kept in the bookmark as JSON.
struct BookmarkProcessingFailure {
    enum class Kind {
        aiRefusal,
        accessDenied,
        notFound,
        rateLimited,
        serverUnavailable,
        network,
        insufficientContent,
        aiUnavailable,
        unsupportedContent,
        unknown,
    };
    enum class Phase { fetch, summarize };
    friend constexpr std::array<RawName<Kind>, 10> rawNames(Kind)
    {
        return {{{Kind::aiRefusal, "aiRefusal"},
                 {Kind::accessDenied, "accessDenied"},
                 {Kind::notFound, "notFound"},
                 {Kind::rateLimited, "rateLimited"},
                 {Kind::serverUnavailable, "serverUnavailable"},
                 {Kind::network, "network"},
                 {Kind::insufficientContent, "insufficientContent"},
                 {Kind::aiUnavailable, "aiUnavailable"},
                 {Kind::unsupportedContent, "unsupportedContent"},
                 {Kind::unknown, "unknown"}}};
    }
    friend constexpr std::array<RawName<Phase>, 2> rawNames(Phase)
    {
        return {{{Phase::fetch, "fetch"}, {Phase::summarize, "summarize"}}};
    }

    QUuid id;
    Kind kind = Kind::unknown;
    Phase phase = Phase::fetch;
    Date occurredAt;
    bool isUpdate = false;

    // The class of an error, by its own type and case only (a wrapped error is `unknown`): the
    // kind a ClassifiedProcessingError names, `network` for a transport error, else `unknown`.
    static Kind kindOf(const std::exception& error);
    // A new failure with a fresh id.
    static BookmarkProcessingFailure fromError(const std::exception& error, Phase phase, bool isUpdate,
                                               Date occurredAt);

    // {"id":…,"kind":…,"phase":…,"occurredAt":…,"isUpdate":…}; every member required when read.
    JsonValue toJson() const;
    static BookmarkProcessingFailure fromJson(const JsonReader& in);

    friend bool operator==(const BookmarkProcessingFailure&, const BookmarkProcessingFailure&) = default;
};

}  // namespace pellora
