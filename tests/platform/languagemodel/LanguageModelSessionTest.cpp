#include "platform/languagemodel/LanguageModelSession.h"

#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Cancellation.h"
#include "platform/languagemodel/LanguageModelBackend.h"
#include "platform/languagemodel/SystemLanguageModel.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Yields the scripted texts, then fails with `failure` if given.
class ScriptedBackend final : public LanguageModelBackend {
public:
    LanguageModelAvailability availability() const override { return availability_; }
    QCoro::AsyncGenerator<QString> streamJson(QString instructions, QString prompt, GenerationSchema schema,
                                              bool includeSchemaInPrompt, GenerationOptions options,
                                              std::stop_token stop) override
    {
        calls.push_back({instructions, prompt, schema, includeSchemaInPrompt, options});
        for (QString text : texts) {
            checkCancellation(stop);
            co_yield text;
        }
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

QCoro::Task<std::vector<QString>> collect(LanguageModelSession& session, std::stop_token stop = {})
{
    std::vector<QString> texts;
    GenerationOptions options;
    options.temperature = 0.0;
    auto snapshots = session.streamResponse(u"prompt"_s, schema(), true, options, stop);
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
    EXPECT_EQ(model, SystemLanguageModel::defaultModel());
    EXPECT_FALSE(model->isAvailable());
    EXPECT_EQ(model->availability().unavailableReason(), LanguageModelAvailability::UnavailableReason::other);
    LanguageModelSession session(model, u"instructions"_s);
    try {
        blockingWait(collect(session));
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

    backend->availability_
        = LanguageModelAvailability::unavailable(LanguageModelAvailability::UnavailableReason::modelNotReady);
    EXPECT_FALSE(model->isAvailable());
}

TEST(LanguageModelSessionTest, ErrorsAndCancellationReachTheReader)
{
    auto backend = std::make_shared<ScriptedBackend>();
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
    stop.request_stop();
    EXPECT_THROW(blockingWait(collect(session, stop.get_token())), CancellationError);
    EXPECT_EQ(backend->calls.size(), 1u);
}
