/*
 * Runs sessions against scripted backends and checks what reaches the backend and what comes back
 * to the reader. A session takes a model and instructions, the model leads to a backend, and the
 * backend yields growing texts that come out as snapshots or, through respond, as the last one.
 * Errors and cancellation travel the same way and surface where the caller awaits. The local
 * backend records its calls and can fail after its texts; the shared one from the test support
 * takes a queue of answers. The last test puts a backend in as the default and takes it away
 * again.
 */
#include "platform/languagemodel/LanguageModelSession.h"

#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Cancellation.h"
#include "platform/languagemodel/LanguageModelBackend.h"
#include "platform/languagemodel/SystemLanguageModel.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ScriptedLanguageModelBackend.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Yields the scripted texts, then fails with `failure` if given.
class ScriptedBackend final : public LanguageModelBackend {
public:
    LanguageModelAvailability availability() const override { return availability_; }
    // The request and stop token are taken by value, so the coroutine's frame owns them while it
    // is suspended between texts.
    QCoro::AsyncGenerator<QString> stream(LanguageModelRequest request, std::stop_token stop) override
    {
        // Recorded before the first cancellation check, so a call is counted even when it is
        // cancelled at once. The schema is dereferenced, so this backend suits guided requests and
        // not free text.
        calls.push_back(
            {request.instructions, request.prompt, *request.schema, request.includeSchemaInPrompt, request.options});
        for (QString text : texts) {
            // Checked before each text, so a stop requested between two snapshots ends the stream
            // at the next one.
            checkCancellation(stop);
            co_yield text;
        }
        // Comes after the loop, so the reader has had all the texts before the error arrives.
        if (failure)
            throw LanguageModelSession::GenerationError(*failure);
    }

    struct Call {
        QString instructions;
        QString prompt;
        GenerationSchema schema;
        bool includeSchemaInPrompt;
        GenerationOptions options;
    };
    std::vector<Call> calls;
    std::vector<QString> texts;
    std::optional<LanguageModelSession::GenerationError::Case> failure;
    LanguageModelAvailability availability_ = LanguageModelAvailability::available();
};

GenerationSchema schema()
{
    return GenerationSchema(DynamicGenerationSchema::choice(u"Category"_s, std::nullopt, {u"A"_s}));
}

// Holds the session by reference, so the session must outlive the task; the tests wait for the
// task while their session is in scope.
QCoro::Task<std::vector<QString>> collect(LanguageModelSession& session, std::stop_token stop = {})
{
    std::vector<QString> texts;
    GenerationOptions options;
    options.temperature = 0.0;
    auto snapshots = session.streamResponse(u"prompt"_s, schema(), true, options, stop);
    // Both begin() and ++it give something to await, and the iterator may be compared or read only
    // after that. An error from the stream leaves through one of these awaits, and the texts
    // gathered so far are then lost.
    auto first = snapshots.begin();
    auto it = co_await first;
    while (it != snapshots.end()) {
        texts.push_back((*it).content.jsonString());
        auto advance = ++it;
        co_await advance;
    }
    co_return texts;
}

}  // namespace

TEST(LanguageModelSessionTest, TheDefaultModelHasNoBackendAndAnswersNothing)
{
    const auto model = SystemLanguageModel::defaultModel();
    // Asking twice gives the same shared model, not two equal ones.
    EXPECT_EQ(model, SystemLanguageModel::defaultModel());
    EXPECT_FALSE(model->isAvailable());
    EXPECT_EQ(model->availability().unavailableReason(), LanguageModelAvailability::UnavailableReason::other);
    LanguageModelSession session(model, u"instructions"_s);
    try {
        blockingWait(collect(session));
        // Reached only if no exception came, so a model that answers is reported.
        ADD_FAILURE() << "a model without a backend answered";
    } catch (const LanguageModelSession::GenerationError& error) {
        EXPECT_EQ(error.errorCase(), LanguageModelSession::GenerationError::Case::assetsUnavailable);
        EXPECT_EQ(error.caseName(), u"assetsUnavailable"_s);
        EXPECT_EQ(error.typeName(), u"LanguageModelSession.GenerationError"_s);
    }
}

TEST(LanguageModelSessionTest, SnapshotsCarryTheBackendsTextsInOrder)
{
    auto backend = std::make_shared<ScriptedBackend>();
    // The first two texts are incomplete JSON. They still come back unchanged, so a snapshot can
    // be passed on before its content can be parsed.
    backend->texts = {u"{"_s, u"{\"a\""_s, u"{\"a\":1}"_s};
    const auto model = std::make_shared<const SystemLanguageModel>(backend);
    LanguageModelSession session(model, u"Be brief."_s);
    EXPECT_EQ(blockingWait(collect(session)), backend->texts);
    ASSERT_EQ(backend->calls.size(), 1u);
    EXPECT_EQ(backend->calls[0].instructions, u"Be brief."_s);
    EXPECT_EQ(backend->calls[0].prompt, u"prompt"_s);
    EXPECT_EQ(backend->calls[0].schema, schema());
    EXPECT_TRUE(backend->calls[0].includeSchemaInPrompt);
    EXPECT_EQ(backend->calls[0].options.temperature, 0.0);
    EXPECT_FALSE(backend->calls[0].options.sampling);

    // The model was made while the backend was available. It now reports the change, so
    // availability is asked for afresh and not kept from construction.
    backend->availability_
        = LanguageModelAvailability::unavailable(LanguageModelAvailability::UnavailableReason::modelNotReady);
    EXPECT_FALSE(model->isAvailable());
}

TEST(LanguageModelSessionTest, ErrorsAndCancellationReachTheReader)
{
    auto backend = std::make_shared<ScriptedBackend>();
    // One text comes before the failure, so the error has to get through a stream that has already
    // started.
    backend->texts = {u"{"_s};
    backend->failure = LanguageModelSession::GenerationError::Case::exceededContextWindowSize;
    LanguageModelSession session(std::make_shared<const SystemLanguageModel>(backend), QString());
    try {
        blockingWait(collect(session));
        ADD_FAILURE() << "the failure was lost";
    } catch (const LanguageModelSession::GenerationError& error) {
        EXPECT_EQ(error.errorCase(), LanguageModelSession::GenerationError::Case::exceededContextWindowSize);
    }
    std::stop_source stop;
    // The stop is requested before the task is created, so there is no race with the stream.
    stop.request_stop();
    EXPECT_THROW(blockingWait(collect(session, stop.get_token())), CancellationError);
    // The one call is from the failing run above. As the backend records before it checks for a
    // stop, an unchanged count shows that the cancelled run ended before the backend's body began.
    EXPECT_EQ(backend->calls.size(), 1u);
}

TEST(LanguageModelSessionTest, RespondGivesTheLastSnapshotOfFreeTextOrGuidedAnswers)
{
    auto backend = std::make_shared<test::ScriptedLanguageModelBackend>();
    // Answers are used in the order they are queued: the plain one for the first respond, the JSON
    // one for the second.
    backend->answer(u"A plain answer."_s);
    backend->answer(u"{\"a\":\"b\"}"_s);
    const auto model = std::make_shared<const SystemLanguageModel>(backend);
    LanguageModelSession session(model, u"Be brief."_s);
    GenerationOptions options;
    options.maximumResponseTokens = 7;
    EXPECT_EQ(test::awaitTask(session.respond(u"first"_s, options, {})), u"A plain answer."_s);
    const GeneratedContent content = test::awaitTask(session.respond(u"second"_s, schema(), true, {}, {}));
    EXPECT_EQ(content.string(u"a"_s), u"b"_s);
    ASSERT_EQ(backend->requests.size(), 2u);
    // Free text reaches the backend without a schema, which is how it differs from the guided
    // request after it.
    EXPECT_FALSE(backend->requests[0].schema);
    EXPECT_EQ(backend->requests[0].options.maximumResponseTokens, 7);
    EXPECT_EQ(backend->requests[1].schema, schema());
    EXPECT_TRUE(backend->requests[1].includeSchemaInPrompt);
    EXPECT_EQ(backend->requests[1].prompt, u"second"_s);
}

TEST(LanguageModelSessionTest, AModelForAUseCaseRunsTheDefaultBackendOfTheMoment)
{
    // No backend is given here, just a use case and guardrails, so the model depends on whichever
    // default is installed when it is used.
    const auto permissive = std::make_shared<const SystemLanguageModel>(
        SystemLanguageModel::UseCase::general, SystemLanguageModel::Guardrails::permissiveContentTransformations);
    EXPECT_FALSE(permissive->isAvailable());
    auto backend = std::make_shared<test::ScriptedLanguageModelBackend>();
    backend->answer(u"Fine."_s);
    {
        // Installs the backend for this block; leaving the block takes it away again, and the last
        // check relies on that.
        test::InstalledDefaultBackend installed(backend);
        EXPECT_TRUE(permissive->isAvailable());
        LanguageModelSession session(permissive, u"Summarise."_s);
        EXPECT_EQ(test::awaitTask(session.respond(u"text"_s, {}, {})), u"Fine."_s);
    }
    ASSERT_EQ(backend->requests.size(), 1u);
    EXPECT_EQ(backend->requests[0].guardrails, SystemLanguageModel::Guardrails::permissiveContentTransformations);
    EXPECT_EQ(backend->requests[0].useCase, SystemLanguageModel::UseCase::general);
    // The same object has gone from unavailable to available and back, so it can't have kept the
    // backend it used.
    EXPECT_FALSE(permissive->isAvailable());
}
