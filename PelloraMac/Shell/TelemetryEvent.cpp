/*
 * Turns a typed event into a name and text parameters by visiting its payload, with one
 * compile-time branch for each alternative. The platform goes into every event, then the branch
 * adds its own fields, with enum values written as their raw names.
 */
#include "PelloraMac/Shell/TelemetryEvent.h"

#include <type_traits>

namespace pellora {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

TelemetryEvent::Encoded TelemetryEvent::encoded(TelemetryPlatform platform) const
{
    Encoded out;
    // QMap orders by key, so this entry comes first because it sorts before the other keys used
    // below, not because it is inserted first.
    out.parameters.insert(QStringLiteral("app_platform"), toRaw(platform));
    auto set
        = [&out](const char* key, QString value) { out.parameters.insert(QString::fromLatin1(key), std::move(value)); };
    std::visit(
        [&](const auto& event) {
            using T = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<T, TabSelected>) {
                out.name = QStringLiteral("tab_selected");
                set("tab", toRaw(event.tab));
            } else if constexpr (std::is_same_v<T, DetailOpened>) {
                out.name = QStringLiteral("detail_opened");
                set("origin", toRaw(event.origin));
                set("is_read", flag(event.isRead));
                set("processing_status", toRaw(event.processingStatus));
                // With kind failed, an event from processingQueue gains queue_kind "failed", while
                // one from readLater gains nothing.
                if (event.origin == DetailOrigin::processingQueue && event.queueKind)
                    set("queue_kind", toRaw(*event.queueKind));
            } else if constexpr (std::is_same_v<T, OnboardingCompleted>) {
                out.name = QStringLiteral("onboarding_completed");
                set("method", toRaw(event.method));
                set("selected_category_count", QString::number(event.selectedCategoryCount));
            } else {
                // Whatever type is left lands here, so a new Payload alternative without its own
                // branch stops the build instead of being logged as a consent change.
                static_assert(std::is_same_v<T, TelemetryConsentChanged>);
                out.name = QStringLiteral("telemetry_consent_changed");
                set("enabled", flag(event.enabled));
                set("source", toRaw(event.source));
            }
        },
        payload);
    return out;
}

}  // namespace pellora
