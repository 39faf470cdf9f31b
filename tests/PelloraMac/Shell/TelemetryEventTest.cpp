/*
 * Checks the form in which telemetry events leave the app. Each table row builds an event through
 * a factory, encodes it for a platform and compares the name and text parameters with literals.
 * The platform is given at encoding, not at creation, and comes out as app_platform. All values
 * are text, so booleans and counts are expected as strings such as 0, 1 and 12.
 */
#include "PelloraMac/Shell/TelemetryEvent.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace Qt::Literals::StringLiterals;
using E = TelemetryEvent;

TEST(TelemetryEventTest, EventsEncodeToTheirNamesAndTextParameters)
{
    // expected lists the parameters in full, so a missing or surplus one fails as well as a wrong
    // value. That is how the detail rows pin queue_kind: it is there for processingQueue with a
    // kind, and left out when no kind is given or when the origin is readLater, even with failed
    // passed in.
    struct Case {
        const char* name;
        TelemetryEvent event;
        TelemetryPlatform platform;
        E::Encoded expected;
    };
    const Case cases[] = {
        {"tab",
         E::tabSelected(E::Tab::library),
         TelemetryPlatform::macos,
         {u"tab_selected"_s, {{u"app_platform"_s, u"macos"_s}, {u"tab"_s, u"library"_s}}}},
        {"detail from the queue with its kind",
         E::detailOpened(E::DetailOrigin::processingQueue, false, ProcessingStatus::insufficient, E::QueueKind::queued),
         TelemetryPlatform::macos,
         {u"detail_opened"_s,
          {{u"app_platform"_s, u"macos"_s},
           {u"origin"_s, u"processing_queue"_s},
           {u"is_read"_s, u"0"_s},
           {u"processing_status"_s, u"insufficient"_s},
           {u"queue_kind"_s, u"queued"_s}}}},
        {"detail from the queue without a kind",
         E::detailOpened(E::DetailOrigin::processingQueue, true, ProcessingStatus::ready),
         TelemetryPlatform::ios,
         {u"detail_opened"_s,
          {{u"app_platform"_s, u"ios"_s},
           {u"origin"_s, u"processing_queue"_s},
           {u"is_read"_s, u"1"_s},
           {u"processing_status"_s, u"ready"_s}}}},
        {"detail from elsewhere drops the kind",
         E::detailOpened(E::DetailOrigin::readLater, true, ProcessingStatus::pending, E::QueueKind::failed),
         TelemetryPlatform::macos,
         {u"detail_opened"_s,
          {{u"app_platform"_s, u"macos"_s},
           {u"origin"_s, u"read_later"_s},
           {u"is_read"_s, u"1"_s},
           {u"processing_status"_s, u"pending"_s}}}},
        {"onboarding",
         E::onboardingCompleted(E::OnboardingMethod::firstShare, 12),
         TelemetryPlatform::macos,
         {u"onboarding_completed"_s,
          {{u"app_platform"_s, u"macos"_s}, {u"method"_s, u"first_share"_s}, {u"selected_category_count"_s, u"12"_s}}}},
        {"consent",
         E::telemetryConsentChanged(false, E::ConsentSource::onboarding),
         TelemetryPlatform::macos,
         {u"telemetry_consent_changed"_s,
          {{u"app_platform"_s, u"macos"_s}, {u"enabled"_s, u"0"_s}, {u"source"_s, u"onboarding"_s}}}},
    };
    for (const Case& c : cases) {
        // The rows share the expectations below, so this trace is what names the failing one.
        SCOPED_TRACE(c.name);
        const E::Encoded encoded = c.event.encoded(c.platform);
        EXPECT_EQ(encoded.name, c.expected.name);
        EXPECT_EQ(encoded.parameters, c.expected.parameters);
    }
}

}  // namespace
}  // namespace pellora
