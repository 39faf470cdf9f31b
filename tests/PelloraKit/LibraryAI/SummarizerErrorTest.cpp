/*
 * Checks the texts shown to users for summarization errors, in two passes. The first asks the
 * catalog for each key in each content language; the second turns error values into text with
 * English as the preferred language and compares exact sentences.
 */
#include "PelloraKit/LibraryAI/SummarizerError.h"

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryAI/BookmarkQuerySanitizationError.h"
#include "PelloraKit/LibraryAI/SummarizationAttemptFailure.h"

#include "LibraryAITestSupport.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using FailureCase = SummarizationAttemptFailure::Case;

TEST(SummarizerErrorTest, DescriptionsComeFromTheKitCatalogInEveryLanguage)
{
    const QStringList keys = {u"error.summarizer.generationFailed %@"_s, u"error.summarizer.unavailable"_s,
                              u"error.summarizer.emptySource"_s,         u"error.summarizer.safety"_s,
                              u"error.summarization.inputTooLarge"_s,    u"error.summarization.unsupportedLanguage"_s,
                              u"error.summarization.refused"_s};
    for (AppContentLanguage language : allCases<AppContentLanguage>) {
        QStringList texts;
        for (const QString& key : keys) {
            const QString text
                = KitLocalization::localized(LocalizationValue{key, {u"M"_s}}, ContentLanguage::locale(language));
            EXPECT_NE(text, key) << toRaw(language).toStdString();
            // Within one language the seven texts must differ, so two keys that share a
            // translation fail here.
            EXPECT_FALSE(texts.contains(text)) << text.toStdString();
            texts.push_back(text);
        }
        // Index 0 is the generationFailed key, the one with a placeholder, so it must stay first
        // in the list.
        EXPECT_TRUE(texts[0].contains(u"M"_s)) << texts[0].toStdString();
    }

    test::PreferredLanguages english({u"en"_s});
    struct Case {
        // Held as a function so that the text is looked up in the loop below, while the English
        // preference is in force.
        std::function<QString()> description;
        QString expected;
    };
    const std::vector<Case> cases = {
        {[] { return KitLocalization::localizedDescription(SummarizerError::generationFailed(u"m"_s)); },
         u"The summary could not be generated: m"_s},
        {[] { return KitLocalization::localizedDescription(SummarizerError(SummarizerError::Case::unavailable)); },
         u"The on-device language model is not available right now."_s},
        {[] { return KitLocalization::localizedDescription(SummarizationAttemptFailure(FailureCase::refused)); },
         u"The language model refused to process the article."_s},
        {[] {
             // A wrapped error keeps its own text: the result is the safety sentence of the inner
             // SummarizerError, not a general one.
             return KitLocalization::localizedDescription(SummarizationAttemptFailure::other(
                 std::make_exception_ptr(SummarizerError(SummarizerError::Case::safetyPolicyRefused))));
         },
         u"The language model declined to summarize this article."_s},
        {[] { return KitLocalization::localizedDescription(BookmarkQuerySanitizationError()); },
         u"Something went wrong."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.description(), c.expected);
}
