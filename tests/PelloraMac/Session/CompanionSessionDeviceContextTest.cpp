/*
 * Checks when a phone session copies its control's device context into an input and when it
 * refuses to. The first tests go through a whole session: a control reaches the cache by a round
 * or by setCache, the context provider is read, and addressedInput fills in the result. The last
 * one drives CompanionSessionDeviceContext over a bare state. A context passes where client
 * identity, cached control and provider agree, while a preview answers with none instead of
 * throwing.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

namespace pellora::test {
namespace {

class CompanionSessionDeviceContextTest : public SessionFixture {};

std::optional<CompanionTransportFailure::Case> refusal(const CompanionSession& session)
{
    const auto failure = transportFailureOf([&] { (void)session.currentDeviceContext(); });
    return failure ? std::optional(failure->errorCase()) : std::nullopt;
}

TEST_F(CompanionSessionDeviceContextTest, ASessionStampsItsControlsContext)
{
    // The control has to be in the zone before the round, because the round is what brings it into
    // the session's cache.
    connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
    const auto session = phone(phoneD);
    round(*session);
    ASSERT_TRUE(session->currentDeviceContext());
    EXPECT_EQ(*session->currentDeviceContext(), deviceContextFor(phoneD));

    CompanionInput input = *jobOf(std::nullopt).input;
    // Target and generation start out wrong on purpose: macB becomes macA and 9 becomes 3, so the
    // checks below prove that the control's values replace them. The fingerprint has to survive
    // unchanged.
    input.targetMacID = macB;
    input.ownerGeneration = 9;
    const CompanionInput addressed = session->addressedInput(input);
    EXPECT_EQ(addressed.deviceContext, deviceContextFor(phoneD));
    EXPECT_EQ(addressed.targetMacID, macA);
    EXPECT_EQ(addressed.ownerGeneration, 3);
    EXPECT_EQ(addressed.fingerprint, input.fingerprint);
}

TEST_F(CompanionSessionDeviceContextTest, AContextIsRefusedUnlessItIsThePhonesOwn)
{
    struct Case {
        const char* name;
        std::function<void(CompanionSession&)> setUp;
    };
    const std::vector<Case> cases{
        {"no control", [](CompanionSession&) {}},
        {"a control without a context",
         [](CompanionSession& session) {
             CompanionCachedPage page = CompanionCachedPage::empty();
             page.control = controlSelecting(macA, 3);
             session.setCache(page);
         }},
        {"another phone's context",
         [](CompanionSession& session) {
             CompanionCachedPage page = CompanionCachedPage::empty();
             page.control = phoneControl(phoneD);
             session.setCache(page);
             // The cached control belongs to phoneD while the provider answers for phoneE, so the
             // two disagree.
             session.setDeviceContextProvider([] { return deviceContextFor(phoneE); });
         }},
        {"an invalid context",
         [](CompanionSession& session) {
             session.setDeviceContextProvider([] {
                 CompanionDeviceContext context = deviceContextFor(phoneD);
                 context.language = QString(17, QLatin1Char('x'));
                 return context;
             });
         }},
        {"no provider", [](CompanionSession& session) { session.setDeviceContextProvider(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = phone(phoneD);
        // Binding without a round fetches no control, so the cache holds just what setUp puts
        // there.
        run(session->ensureBinding());
        c.setUp(*session);
        EXPECT_EQ(refusal(*session), CompanionTransportFailure::Case::invalidRecord);
        const CompanionInput input = *jobOf(std::nullopt).input;
        EXPECT_EQ(transportFailureOf([&] { (void)session->addressedInput(input); })->errorCase(),
                  CompanionTransportFailure::Case::invalidRecord);
    }
}

TEST_F(CompanionSessionDeviceContextTest, APreviewOrAnInjectedConnectionStampsNone)
{
    CompanionSession::Options options;
    options.isPreview = true;
    options.previewCache = CompanionCachedPage::empty();
    const auto preview = keep(CompanionSession::create(environment, std::move(options)));
    EXPECT_FALSE(preview->currentDeviceContext());
    // With a throwing provider in place, the empty answer that follows shows that a preview gives
    // no context whatever its provider does.
    preview->setDeviceContextProvider([]() -> CompanionDeviceContext { throw CancellationError(); });
    EXPECT_FALSE(preview->currentDeviceContext());
    const CompanionInput input = *jobOf(phoneD).input;
    EXPECT_EQ(preview->addressedInput(input), input) << "left untouched";
}

// The part alone, over a bare state: no session, no stores.
TEST(CompanionSessionDeviceContextAlone, StampsOnlyTheIdentitysOwnContext)
{
    CompanionSessionState state;
    state.setClientIdentity(deviceContextFor(phoneD).client);
    state.setDeviceContextProvider([] { return deviceContextFor(phoneD); });
    CompanionCachedPage page = CompanionCachedPage::empty();
    page.control = phoneControl(phoneD);
    state.setCache(page);

    // Identity, provider and control agree here, so the false flag alone accounts for the empty
    // answer.
    EXPECT_FALSE(CompanionSessionDeviceContext(state, false).current()) << "a session that stamps none";
    const CompanionSessionDeviceContext context(state, true);
    EXPECT_EQ(context.current(), deviceContextFor(phoneD));
    EXPECT_EQ(context.addressed(*jobOf(std::nullopt).input).targetMacID, page.control->activeMacID());
    // The identity changes after context was built and the next read throws, so the part looks at
    // the state on each call and keeps no earlier result.
    state.setClientIdentity(deviceContextFor(phoneE).client);
    EXPECT_THROW((void)context.current(), CompanionTransportFailure);
}

}  // namespace
}  // namespace pellora::test
