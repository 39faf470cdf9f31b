/*
 * Produces a summary, category and tags for an article, or just category and tags for a bulletin.
 * summarize() hands three operations to the retry ladder: one structured request, and two
 * free-text ones for the summary and its category. classify() makes a single structured request
 * without the ladder. Both build the schema first, then check availability, and both finish with
 * reclassifyOtherIfNeeded(). Errors pass through two mappings: attemptFailure() puts them in the
 * ladder's terms inside an operation, and summarizerError() puts them in the caller's terms at the
 * end.
 */
#include "PelloraKit/LibraryAI/SystemModelSummarizer.h"

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptor.h"
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptorError.h"
#include "PelloraKit/LibraryAI/SummarizationPromptBuilder.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Text.h"
#include "platform/languagemodel/LanguageModelSession.h"
#include "platform/languagemodel/SystemLanguageModel.h"

#include <QChar>

namespace pellora {

namespace {

using GenerationFailure = LanguageModelSession::GenerationError;
using FailureCase = SummarizationAttemptFailure::Case;
namespace Prompts = SummarizationPromptBuilder;

// Shared by the equality and the substring tests in matchCategory(), so both ignore the same
// differences: "CAFÉ" and "cafe" count as the same text.
constexpr auto folding = Text::Folding::CaseInsensitive | Text::Folding::DiacriticInsensitive;

// Used for the free-text requests only; the structured requests and the re-check take the default
// model.
std::shared_ptr<const SystemLanguageModel> permissiveModel()
{
    return std::make_shared<const SystemLanguageModel>(
        SystemLanguageModel::UseCase::general, SystemLanguageModel::Guardrails::permissiveContentTransformations);
}

AppContentLanguage answerLanguage()
{
    return ContentLanguage::fromPreferredLanguages(KitLocalization::localeProvider()->preferredLanguages());
}

QString invalidSchemaMessage(const QString& description)
{
    return QStringLiteral("Invalid runtime category schema: ") + description;
}

// The descriptor and schema of a run; a refused name list or schema is the run's generation failure.
struct RunSchema {
    CategoryGenerationSchemaDescriptor descriptor;
    GenerationSchema schema;
};

// summarize() asks for a schema with the summary field, classify() for one without it. Both
// construction steps sit in one try, so a failure in either reaches the caller as generationFailed
// with the same prefix.
RunSchema runSchema(const QStringList& categories, bool includesTLDR, const QString& rootName,
                    AppContentLanguage language)
{
    try {
        CategoryGenerationSchemaDescriptor descriptor(categories, includesTLDR);
        GenerationSchema schema = descriptor.makeSchema(rootName, language);
        return RunSchema{std::move(descriptor), std::move(schema)};
    } catch (const CategoryGenerationSchemaDescriptorError& error) {
        throw SummarizerError::generationFailed(invalidSchemaMessage(error.errorDescription()));
    } catch (const GenerationSchema::SchemaError& error) {
        throw SummarizerError::generationFailed(invalidSchemaMessage(KitLocalization::localizedDescription(error)));
    }
}

std::optional<BookmarkCategory> builtInCategory(const QString& name)
{
    return BuiltInCategory::fromMatchingName(name);
}

// Letters, digits and combining marks are not edge scalars, so trimming stops at the first one it
// meets from either side.
bool isEdgeScalar(char32_t scalar)
{
    if (Text::isWhitespaceOrNewline(scalar))
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other: return true;
    default: return false;
    }
}

// Without white space, punctuation and symbols at either end.
QString trimmedAnswer(const QString& answer)
{
    // Working on whole code points keeps a character outside the basic plane from being cut in
    // half. For "**News.**" begin moves from 0 to 2 and end from 9 to 6, which leaves the four
    // scalars of "News". An answer made only of punctuation ends with begin equal to end and gives
    // an empty string.
    const std::u32string scalars = Text::scalars(answer);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isEdgeScalar(scalars[begin]))
        ++begin;
    while (end > begin && isEdgeScalar(scalars[end - 1]))
        --end;
    return Text::fromScalars(scalars.substr(begin, end - begin));
}

// The offered spelling comes first. A name that matches a built-in category also gets that
// category's name in each app language, so an answer in another language can be recognised; a
// custom name has only itself.
QStringList aliasesOf(const QString& name)
{
    QStringList aliases{name};
    if (const auto category = builtInCategory(name))
        for (AppContentLanguage language : allCases<AppContentLanguage>)
            aliases.push_back(BuiltInCategory::localizedName(*category, ContentLanguage::locale(language)));
    return aliases;
}

// Counts graphemes, so a letter written with a separate combining accent is one character and does
// not make a name look longer.
qsizetype longestAlias(const QStringList& aliases)
{
    qsizetype longest = 0;
    for (const QString& alias : aliases)
        longest = std::max(longest, Text::graphemeCount(alias));
    return longest;
}

// One request of its own session.
QCoro::Task<GeneratedContent> guidedAnswer(std::shared_ptr<const SystemLanguageModel> model, QString instructions,
                                           QString prompt, GenerationSchema schema, std::stop_token stop)
{
    // Declared before the task so that it is destroyed after it; the session has to last until the
    // answer has arrived.
    LanguageModelSession session(std::move(model), std::move(instructions));
    auto answering = session.respond(std::move(prompt), std::move(schema), true, GenerationOptions{}, stop);
    co_return co_await answering;
}

// The free-text counterpart of guidedAnswer(). Taking the parameters by value puts them in the
// coroutine frame, so the request does not depend on the caller's temporaries once it is
// suspended.
QCoro::Task<QString> textAnswer(std::shared_ptr<const SystemLanguageModel> model, QString instructions, QString prompt,
                                std::stop_token stop)
{
    LanguageModelSession session(std::move(model), std::move(instructions));
    auto answering = session.respond(std::move(prompt), GenerationOptions{}, stop);
    co_return co_await answering;
}

// Asks for nothing but a category, under a schema whose choices are the offered names. Errors are
// left to escape, because reclassifyOtherIfNeeded() decides what they mean.
QCoro::Task<QString> recheckCategory(QString title, QString summary, QStringList categories, std::stop_token stop)
{
    // The fallback name serves only the wording of the instructions and the property description;
    // the literal is used when the list yields none, and it is not added to the choices.
    const QString fallback = Prompts::fallbackName(categories).value_or(QStringLiteral("Other"));
    using Schema = DynamicGenerationSchema;
    GenerationSchema schema(
        Schema::object(QStringLiteral("CategoryRecheck"), std::nullopt,
                       {Schema::Property(QStringLiteral("category"), Prompts::recheckCategoryDescription(fallback),
                                         Schema::choice(QStringLiteral("Category"), std::nullopt,
                                                        std::vector<QString>(categories.begin(), categories.end())))}));
    auto answering = guidedAnswer(SystemLanguageModel::defaultModel(), Prompts::recheckInstructions(fallback),
                                  Prompts::recheckPrompt(title, summary), std::move(schema), stop);
    const GeneratedContent content = co_await answering;
    co_return content.string(QStringLiteral("category"));
}

}  // namespace

// The recorder goes into the ladder and nowhere else, so classify(), which bypasses the ladder,
// records nothing through it.
SystemModelSummarizer::SystemModelSummarizer(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics)
    : SystemModelSummarizer(SummarizationRetryLadder(minimumCharacters, std::move(diagnostics)),
                            CategoryPromptVersion::legacy, true)
{}

SystemModelSummarizer::SystemModelSummarizer(SummarizationRetryLadder ladder,
                                             CategoryPromptVersion categoryPromptVersion, bool reclassifiesOther)
    : ladder_(std::move(ladder)), categoryPromptVersion_(categoryPromptVersion), reclassifiesOther_(reclassifiesOther)
{}

bool SystemModelSummarizer::isAvailable() const
{
    return SystemLanguageModel::defaultModel()->isAvailable();
}

// Each ladder operation ends its error path here, so the ladder sees one failure type. A failure
// already of that type, such as the refusal thrown for an empty summary, is returned unchanged.
SummarizationAttemptFailure SystemModelSummarizer::attemptFailure(const std::exception_ptr& error)
{
    if (const auto* failure = as<SummarizationAttemptFailure>(error))
        return *failure;
    if (const auto* failure = as<GenerationFailure>(error)) {
        switch (failure->errorCase()) {
        case GenerationFailure::Case::exceededContextWindowSize:
            return SummarizationAttemptFailure(FailureCase::inputTooLarge);
        case GenerationFailure::Case::unsupportedLanguageOrLocale:
            return SummarizationAttemptFailure(FailureCase::unsupportedLanguage);
        // A blocked request and a model that declines are the same to the ladder.
        case GenerationFailure::Case::guardrailViolation:
        case GenerationFailure::Case::refusal: return SummarizationAttemptFailure(FailureCase::refused);
        default: break;
        }
    }
    // Takes the remaining generation errors and everything foreign, cancellation included, and
    // passes the original exception along.
    return SummarizationAttemptFailure::other(error);
}

// Unlike attemptFailure(), this mapping singles out missing model assets as `unavailable`. An
// exceeded context window has no case of its own here and becomes generationFailed with its
// description.
SummarizerError SystemModelSummarizer::summarizerError(const std::exception_ptr& error)
{
    if (const auto* failure = as<GenerationFailure>(error)) {
        switch (failure->errorCase()) {
        case GenerationFailure::Case::assetsUnavailable: return SummarizerError(SummarizerError::Case::unavailable);
        case GenerationFailure::Case::guardrailViolation:
        case GenerationFailure::Case::refusal: return SummarizerError(SummarizerError::Case::safetyPolicyRefused);
        default: return SummarizerError::generationFailed(KitLocalization::localizedDescription(*failure));
        }
    }
    if (const auto* other = as<std::exception>(error))
        return SummarizerError::generationFailed(KitLocalization::localizedDescription(*other));
    // Reached for a thrown object that is not a std::exception, or for an empty pointer, neither
    // of which has a description to show.
    return SummarizerError::generationFailed(KitLocalization::localized(QStringLiteral("error.generic")));
}

QCoro::Task<SummaryResult> SystemModelSummarizer::summarize(QString title, QString text, QStringList categories,
                                                            ProcessingDiagnosticsContext context, std::stop_token stop)
{
    const AppContentLanguage language = answerLanguage();
    // Comes before the availability check on purpose of order: with a refused name list and the
    // model switched off, the caller gets generationFailed, not `unavailable`.
    const RunSchema run = runSchema(categories, true, QStringLiteral("BookmarkSummary"), language);
    if (!isAvailable())
        throw SummarizerError(SummarizerError::Case::unavailable);

    const QString summaryInstructions = Prompts::summaryInstructions(language, categories, categoryPromptVersion_);
    // The operation keeps its own copy, and each call copies it again into guidedAnswer(), so the
    // same operation can be run more than once with different input.
    const GenerationSchema schema = run.schema;
    // The captures live in the closure object and not in the coroutine frame, so the closure must
    // outlive every task it starts. The same holds for the two operations below.
    const SummarizationRetryLadder::StructuredOperation structured
        = [title, summaryInstructions, schema, stop](QString input) -> QCoro::Task<SummaryResult> {
        std::exception_ptr failure;
        try {
            auto answering = guidedAnswer(SystemLanguageModel::defaultModel(), summaryInstructions,
                                          Prompts::prompt(title, QStringLiteral("Article body"), input), schema, stop);
            const GeneratedContent content = co_await answering;
            SummaryResult result = CategoryGenerationSchemaDescriptor::readSummary(content);
            // Guided decoding can close the string at once; an empty summary is no answer.
            if (Text::trimmed(result.tldr).isEmpty())
                throw SummarizationAttemptFailure(FailureCase::refused);
            co_return result;
        } catch (...) {
            // The exception is only stored here and is mapped after the handler has ended.
            failure = std::current_exception();
        }
        throw attemptFailure(failure);
    };
    // The free-text route for the summary: no schema is sent, so the answer is the summary itself
    // and brings no category or tags.
    const SummarizationRetryLadder::TextOperation plain
        = [title, language, stop](QString input) -> QCoro::Task<QString> {
        std::exception_ptr failure;
        try {
            auto answering = textAnswer(permissiveModel(), Prompts::plainSummaryInstructions(language),
                                        Prompts::prompt(title, QStringLiteral("Article body"), input), stop);
            co_return co_await answering;
        } catch (...) {
            failure = std::current_exception();
        }
        throw attemptFailure(failure);
    };
    // Its input is a summary, not the article. The answer is free text, so matchCategory() settles
    // it on an offered name, and an oddly worded answer is not an error.
    const SummarizationRetryLadder::TextOperation plainCategory
        = [title, categories, stop](QString summary) -> QCoro::Task<QString> {
        std::exception_ptr failure;
        try {
            auto answering = textAnswer(permissiveModel(), Prompts::plainCategoryInstructions(categories),
                                        Prompts::prompt(title, QStringLiteral("Summary"), summary), stop);
            const QString answer = co_await answering;
            co_return matchCategory(answer, categories);
        } catch (...) {
            failure = std::current_exception();
        }
        throw attemptFailure(failure);
    };

    std::exception_ptr failure;
    try {
        // The ladder is not given the stop token; each operation carries its own copy and passes
        // it to its request.
        auto laddering = ladder_.run(text, structured, plain, plainCategory, context);
        SummaryResult result = co_await laddering;
        // Runs on whatever result the ladder settled on, and replaces the category alone; summary
        // and tags stay as they are.
        auto rechecking = reclassifyOtherIfNeeded(result.category, title, result.tldr, categories, stop);
        result.category = co_await rechecking;
        co_return result;
    } catch (const SummarizationAttemptFailure& attempt) {
        // summarizerError() singles out refusals only in the model's own error type, so one
        // expressed in the ladder's type has to be translated here or it would lose its meaning as
        // a policy refusal.
        if (attempt.errorCase() == FailureCase::refused)
            throw SummarizerError(SummarizerError::Case::safetyPolicyRefused);
        failure = std::current_exception();
    } catch (const CancellationError&) {
        // Rethrown unchanged, so that the catch-all below does not turn a cancelled run into a
        // SummarizerError.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    throw summarizerError(failure);
}

// Makes one request with the whole text and no shorter second try, so text too long for the model
// ends as generationFailed. The diagnostics context is left unnamed because nothing here records
// an attempt.
QCoro::Task<BookmarkClassificationResult> SystemModelSummarizer::classify(QString title, QString text,
                                                                          QStringList categories,
                                                                          ProcessingDiagnosticsContext,
                                                                          std::stop_token stop)
{
    const AppContentLanguage language = answerLanguage();
    const RunSchema run = runSchema(categories, false, QStringLiteral("BookmarkClassification"), language);
    if (!isAvailable())
        throw SummarizerError(SummarizerError::Case::unavailable);

    std::exception_ptr failure;
    try {
        // The errors of this request go straight to summarizerError(), with no ladder in between.
        auto answering = guidedAnswer(SystemLanguageModel::defaultModel(),
                                      Prompts::classificationInstructions(language, categories, categoryPromptVersion_),
                                      Prompts::prompt(title, QStringLiteral("Bulletin body"), text), run.schema, stop);
        const GeneratedContent content = co_await answering;
        auto tags = CategoryGenerationSchemaDescriptor::readTags(content);
        const QString category = content.string(QStringLiteral("category"));
        // There is no summary in this mode, so the full bulletin text takes its place in the
        // re-check. The tags were read from the first answer and are not asked for again.
        auto rechecking = reclassifyOtherIfNeeded(category, title, text, categories, stop);
        BookmarkClassificationResult result;
        result.category = co_await rechecking;
        result.tags = std::move(tags.names);
        result.tagAliases = std::move(tags.aliases);
        co_return result;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    throw summarizerError(failure);
}

// Returns the category it was given unless a second request names another offered one. That
// request is an improvement and not a requirement: apart from cancellation, no failure of it
// reaches the caller.
QCoro::Task<QString> SystemModelSummarizer::reclassifyOtherIfNeeded(QString category, QString title, QString summary,
                                                                    QStringList categories, std::stop_token stop) const
{
    if (!reclassifiesOther_)
        co_return category;
    // Throws for a stop that arrived during the main request, even when the category would need no
    // re-check.
    checkCancellation(stop);
    // With nothing but fallback names on offer, a second request could not lead to a different
    // category.
    const bool hasOtherNames = std::any_of(categories.begin(), categories.end(), [](const QString& name) {
        return !BuiltInCategory::matchesName(BookmarkCategory::other, name);
    });
    // With the names "Tech" and "Other", an answer of "Tech" returns here at once, while "Other"
    // goes on to the re-check. The category must also appear in the list exactly as spelled, and
    // there must be some text to judge by.
    if (!BuiltInCategory::matchesName(BookmarkCategory::other, category) || !categories.contains(category)
        || !hasOtherNames || Text::trimmed(summary).isEmpty())
        co_return category;
    // Stays empty when the request fails, which the test at the end reads as "keep the first
    // category".
    std::optional<QString> answer;
    try {
        auto rechecking = recheckCategory(title, summary, categories, stop);
        answer = co_await rechecking;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // A failed re-check keeps the first answer.
    }
    // The catch-all above also swallows a stop that surfaced as some other error, so the token is
    // read again before a result is returned.
    checkCancellation(stop);
    // Only an exact name from the list is accepted. The model may choose the fallback again, in
    // which case nothing changes.
    if (answer && categories.contains(*answer))
        co_return *answer;
    co_return category;
}

// Goes from the strictest test to the loosest and stops at the first that succeeds. Each hit
// returns the list's own spelling and not the model's.
QString SystemModelSummarizer::matchCategory(const QString& answer, const QStringList& categories)
{
    // Removes the quotes, full stops or emphasis marks a model may put around a bare name, so the
    // equality test can succeed.
    const QString trimmed = trimmedAnswer(answer);
    for (const QString& name : categories)
        if (Text::equal(name, trimmed, folding))
            return name;
    // Compares by category instead of by text, so the answer and the list entry may be different
    // names of the same built-in category.
    if (const auto named = builtInCategory(trimmed))
        for (const QString& name : categories)
            if (BuiltInCategory::matchesName(*named, name))
                return name;
    std::optional<QString> chosen;
    qsizetype chosenLength = 0;
    // An answer with nothing left after trimming skips the search and goes to the fallback.
    if (!trimmed.isEmpty()) {
        const QString haystack = Text::folded(trimmed, folding);
        for (const QString& name : categories) {
            const QStringList aliases = aliasesOf(name);
            const bool found = std::any_of(aliases.begin(), aliases.end(), [&](const QString& alias) {
                const QString needle = Text::folded(alias, folding);
                // An empty string is contained in every text, so without the first test an alias
                // that folds to nothing would match any answer.
                return !needle.isEmpty() && haystack.contains(needle);
            });
            if (!found)
                continue;
            const qsizetype length = longestAlias(aliases);
            // For custom names "Art" and "Martial Arts", the answer "probably martial arts"
            // contains both; 12 characters beat 3, so the longer one is chosen in either list
            // order. The length is that of the entry's longest alias, not of the alias that was
            // found. The strict comparison keeps the earlier name on a tie.
            if (!chosen || length > chosenLength) {
                chosen = name;
                chosenLength = length;
            }
        }
    }
    if (chosen)
        return *chosen;
    // value(0) yields an empty string for an empty list, where indexing would be out of range.
    return Prompts::fallbackName(categories).value_or(categories.value(0));
}

}  // namespace pellora
