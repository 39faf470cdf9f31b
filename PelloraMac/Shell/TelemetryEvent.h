/*
 * Describes usage events as a closed set of typed payloads held in a variant, with the reported
 * text of each enum value kept beside its enum. Callers build an event through the static factory
 * for its case, and encoded() later flattens it to a name and text parameters for one platform.
 * Events are plain values: two are equal when they hold the same payload type with equal fields.
 */
#pragma once

#include "PelloraKit/Library/ProcessingStatus.h"
#include "PelloraMac/Shell/TelemetryPlatform.h"
#include "platform/foundation/RawValue.h"

#include <QMap>
#include <QString>
#include <array>
#include <optional>
#include <variant>

namespace pellora {

// A usage event of the product's shared vocabulary. This app only ever builds
// `telemetryConsentChanged`; the other cases are named the same way for every platform.
class TelemetryEvent {
public:
    enum class Tab { home, search, settings, library };
    // The parameter has no name because only its type matters: it selects the overload for this
    // enum. Renaming an enumerator leaves the logged text alone, whereas changing its string
    // changes what is logged.
    friend constexpr std::array<RawName<Tab>, 4> rawNames(Tab)
    {
        return {{{Tab::home, "home"}, {Tab::search, "search"}, {Tab::settings, "settings"}, {Tab::library, "library"}}};
    }

    // Where a detail was opened from. processingQueue is the one value that encoded() treats
    // differently, since it lets the queue kind through.
    enum class DetailOrigin {
        processingQueue,
        readLater,
        recentlyRead,
        homeGrid,
        searchUnread,
        searchCategory,
        searchResults,
        macList,
    };
    // The array size is written by hand, so a new enumerator needs both an entry and a larger
    // count, 9 instead of 8 here.
    friend constexpr std::array<RawName<DetailOrigin>, 8> rawNames(DetailOrigin)
    {
        return {{{DetailOrigin::processingQueue, "processing_queue"},
                 {DetailOrigin::readLater, "read_later"},
                 {DetailOrigin::recentlyRead, "recently_read"},
                 {DetailOrigin::homeGrid, "home_grid"},
                 {DetailOrigin::searchUnread, "search_unread"},
                 {DetailOrigin::searchCategory, "search_category"},
                 {DetailOrigin::searchResults, "search_results"},
                 {DetailOrigin::macList, "mac_list"}}};
    }

    // Reported apart from the ProcessingStatus of the same event: this goes out as "queue_kind",
    // the status as "processing_status".
    enum class QueueKind { processing, queued, failed, insufficient, completed };
    friend constexpr std::array<RawName<QueueKind>, 5> rawNames(QueueKind)
    {
        return {{{QueueKind::processing, "processing"},
                 {QueueKind::queued, "queued"},
                 {QueueKind::failed, "failed"},
                 {QueueKind::insufficient, "insufficient"},
                 {QueueKind::completed, "completed"}}};
    }

    // The raw names are in snake case, so firstShare is logged as "first_share".
    enum class OnboardingMethod { done, skip, firstShare };
    friend constexpr std::array<RawName<OnboardingMethod>, 3> rawNames(OnboardingMethod)
    {
        return {{{OnboardingMethod::done, "done"},
                 {OnboardingMethod::skip, "skip"},
                 {OnboardingMethod::firstShare, "first_share"}}};
    }

    // TelemetrySession::setTelemetryEnabled() reports its changes as settings, whichever way the
    // switch goes.
    enum class ConsentSource { onboarding, settings };
    friend constexpr std::array<RawName<ConsentSource>, 2> rawNames(ConsentSource)
    {
        return {{{ConsentSource::onboarding, "onboarding"}, {ConsentSource::settings, "settings"}}};
    }

    struct TabSelected {
        Tab tab;
        friend bool operator==(const TabSelected&, const TabSelected&) = default;
    };
    struct DetailOpened {
        DetailOrigin origin;
        bool isRead;
        ProcessingStatus processingStatus;
        // Kept for whatever origin it was given with, so two readLater events that differ only
        // here compare unequal although they encode alike.
        std::optional<QueueKind> queueKind{};
        friend bool operator==(const DetailOpened&, const DetailOpened&) = default;
    };
    struct OnboardingCompleted {
        OnboardingMethod method;
        qint64 selectedCategoryCount;
        friend bool operator==(const OnboardingCompleted&, const OnboardingCompleted&) = default;
    };
    struct TelemetryConsentChanged {
        bool enabled;
        ConsentSource source;
        friend bool operator==(const TelemetryConsentChanged&, const TelemetryConsentChanged&) = default;
    };
    using Payload = std::variant<TabSelected, DetailOpened, OnboardingCompleted, TelemetryConsentChanged>;

    // The event as the kit logs it: a name and text parameters beginning with "app_platform".
    struct Encoded {
        // Chosen by the payload type alone, for example "tab_selected" for TabSelected.
        QString name;
        QMap<QString, QString> parameters;
        friend bool operator==(const Encoded&, const Encoded&) = default;
    };

    // The alternative held here decides the event's name. As a public member of a class without
    // declared constructors, it lets the factories fill the event by aggregate initialization;
    // declaring a constructor would end that.
    Payload payload;

    static TelemetryEvent tabSelected(Tab tab) { return {TabSelected{tab}}; }
    // Accepts a queue kind with any origin and stores it unchanged; the filtering by origin
    // happens in encoded().
    static TelemetryEvent detailOpened(DetailOrigin origin, bool isRead, ProcessingStatus processingStatus,
                                       std::optional<QueueKind> queueKind = std::nullopt)
    {
        return {DetailOpened{origin, isRead, processingStatus, queueKind}};
    }
    static TelemetryEvent onboardingCompleted(OnboardingMethod method, qint64 selectedCategoryCount)
    {
        return {OnboardingCompleted{method, selectedCategoryCount}};
    }
    static TelemetryEvent telemetryConsentChanged(bool enabled, ConsentSource source)
    {
        return {TelemetryConsentChanged{enabled, source}};
    }

    // Booleans are "1" or "0", integers decimal. A detail opened from the processing queue also
    // carries its queue kind, when it has one; from anywhere else never.
    Encoded encoded(TelemetryPlatform platform) const;

    friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

}  // namespace pellora
