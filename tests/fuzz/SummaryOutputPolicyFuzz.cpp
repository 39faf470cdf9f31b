// Model replies through the output policy. The first byte chooses the request (task, summary
// language, final attempt, whether the fallback is offered); the rest is the reply as UTF-8
// (invalid sequences read as U+FFFD, as any decoded reply does). Whatever the reply, the policy
// gives a failure or an answer that keeps the policy's promises.

#include "FuzzCheck.h"
#include "inference/summary/SummaryOutputPolicy.h"
#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/Text.h"

#include <QSet>
#include <algorithm>
#include <cstdint>

using namespace pellora;

namespace {

// Builds a request from the first input byte, lets the policy parse the rest as a structured
// reply, and checks an answer against that same request and final-attempt flag, since both decide
// what is allowed. The reply then also goes through the plain summary cleaning and the category
// match, whether or not the structured parse gave an answer.
StructuredSummaryRequest requestFor(std::uint8_t choice)
{
    const StructuredSummaryRequest::Task tasks[]
        = {StructuredSummaryRequest::Task::summary(false), StructuredSummaryRequest::Task::summary(true),
           StructuredSummaryRequest::Task::classification()};
    // The language moves on once per round of three tasks: byte 7 gives task 7 % 3 = 1 and
    // language 7 / 3 % 6 = 2. The list of languages must hold at least six entries.
    const auto language = allCases<SummaryLanguage>[(choice / 3) % 6];
    // The flag bits are part of the same number, so they shift task and language too: byte 0x60
    // (96) sets the long text and the fallback, with task 0 and language 32 % 6 = 2.
    StructuredSummaryRequest request{
        .title = QStringLiteral("Title"),
        .text = (choice & 0x40) ? QString(600, u'x') : QStringLiteral("Short."),
        .task = tasks[choice % 3],
        .summaryLanguage = language,
        .tagLanguage = SummaryLanguage::article,
        .categories = {QStringLiteral("Technology"), QStringLiteral("Science"), QStringLiteral("AI News"),
                       QStringLiteral("AINews"), QStringLiteral("Other")},
        .fallbackCategory = (choice & 0x20) ? std::optional(QStringLiteral("Other")) : std::nullopt,
    };
    return request;
}

// Text counts as clean when the policy's own removal leaves it unchanged.
bool isClean(const QString& text)
{
    return SummaryPromptPolicy::removingInvisibleCharacters(text) == text;
}

bool isTagText(const QString& text)
{
    return !text.isEmpty() && Text::graphemeCount(text) <= SummaryOutputPolicy::maximumTagLength && isClean(text)
        && text == Text::trimmed(text);
}

void checkAnswer(const StructuredSummary& answer, const StructuredSummaryRequest& request, bool isFinalAttempt)
{
    PELLORA_FUZZ_CHECK(std::find(request.categories.begin(), request.categories.end(), answer.category)
                       != request.categories.end());
    // The check runs one way: an answer may name the fallback category without the flag being set.
    if (answer.usedCategoryFallback)
        PELLORA_FUZZ_CHECK(isFinalAttempt && request.fallbackCategory && answer.category == *request.fallbackCategory);

    PELLORA_FUZZ_CHECK(SummaryOutputPolicy::tagCountRange.contains(qsizetype(answer.tags.size())));
    QSet<QString> names;
    for (const StructuredTag& tag : answer.tags) {
        PELLORA_FUZZ_CHECK(isTagText(tag.name));
        // Names that differ only in case or in Unicode composition share a key, so "AI" and "ai"
        // count as duplicates.
        const QString key = Text::nfc(Text::lowercased(tag.name));
        PELLORA_FUZZ_CHECK(!names.contains(key));
        names.insert(key);
        PELLORA_FUZZ_CHECK(qsizetype(tag.aliases.size()) <= SummaryOutputPolicy::maximumAliasCount);
        // An alias is compared with its own tag's name only; it may repeat another alias or
        // another tag.
        for (const QString& alias : tag.aliases)
            PELLORA_FUZZ_CHECK(isTagText(alias) && Text::nfc(Text::lowercased(alias)) != key);
    }

    // Holds in both directions: a classification answer must carry no summary.
    PELLORA_FUZZ_CHECK(answer.tldr.has_value() == request.task.isSummary());
    if (answer.tldr) {
        PELLORA_FUZZ_CHECK(SummaryOutputPolicy::isAcceptableSummary(*answer.tldr, request.summaryLanguage));
        PELLORA_FUZZ_CHECK(isClean(*answer.tldr));
        // Three newlines in a row leave a paragraph that starts with one, and a trailing blank
        // line leaves an empty paragraph; both fail below.
        const auto paragraphs = answer.tldr->split(QStringLiteral("\n\n"));
        for (const QString& paragraph : paragraphs)
            PELLORA_FUZZ_CHECK(!paragraph.isEmpty() && !paragraph.contains(u'\n'));
        // On the final attempt the number of paragraphs is left open.
        if (!isFinalAttempt)
            PELLORA_FUZZ_CHECK(request.paragraphRange().contains(paragraphs.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const StructuredSummaryRequest request = requestFor(data[0]);
    const bool isFinalAttempt = (data[0] & 0x80) != 0;
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const auto result = SummaryOutputPolicy::parseStructured(reply, request, isFinalAttempt);
    if (const auto* answer = std::get_if<StructuredSummary>(&result))
        checkAnswer(*answer, request, isFinalAttempt);

    // The plain path and the category match take the same untrusted text.
    const QString cleaned = SummaryOutputPolicy::cleanedSummary(reply);
    PELLORA_FUZZ_CHECK(isClean(cleaned) && cleaned == Text::trimmed(cleaned));
    (void)SummaryOutputPolicy::isAcceptableSummary(cleaned, request.summaryLanguage);
    // The cut is at 256 UTF-16 units, so it can split a surrogate pair and hand the matcher half a
    // character.
    if (const auto category = SummaryOutputPolicy::matchCategory(reply.left(256), request.categories))
        PELLORA_FUZZ_CHECK(std::find(request.categories.begin(), request.categories.end(), *category)
                           != request.categories.end());
    return 0;
}
