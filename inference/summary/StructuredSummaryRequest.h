#pragma once

#include "inference/summary/CountRange.h"
#include "inference/summary/SummaryLanguage.h"

#include <QString>
#include <optional>
#include <vector>

namespace pellora {

// One article to summarise or classify, as the worker builds it per claimed job. Engines cut the
// title to 512 and the text to 8000 characters themselves (SummaryArticleMessage).
struct StructuredSummaryRequest {
    // What the model is asked for. Equal when the case and its flag are equal.
    class Task {
    public:
        // Summary paragraphs, a category and tags. `truncated`: the text is a cut of a longer
        // article, and the model is told not to complete or guess the rest.
        static constexpr Task summary(bool truncated) { return Task(true, truncated); }
        // A category and tags only; no summary is asked for or produced.
        static constexpr Task classification() { return Task(false, false); }

        constexpr bool isSummary() const { return summary_; }
        constexpr bool isClassification() const { return !summary_; }
        // The flag of `summary`; false for `classification`.
        constexpr bool isTruncated() const { return truncated_; }

        friend bool operator==(const Task&, const Task&) = default;

    private:
        constexpr Task(bool summary, bool truncated) : summary_(summary), truncated_(truncated) {}
        bool summary_;
        bool truncated_;
    };

    // From this many characters of `text` on, a summary has at least two paragraphs.
    static constexpr qsizetype multipleParagraphsTextLength = 500;
    static constexpr int maximumParagraphCount = 3;

    QString title;
    QString text;
    Task task = Task::summary(false);
    SummaryLanguage summaryLanguage = SummaryLanguage::article;  // `article`: the article's own language
    SummaryLanguage tagLanguage = SummaryLanguage::article;
    std::vector<QString> categories;  // the names offered, in order
    // May stand in on the final attempt when the model's choice matches none of `categories`.
    std::optional<QString> fallbackCategory;

    // The number of summary paragraphs expected: 1 to 3 when `text` (this request's own, uncut
    // text) has fewer than 500 characters, 2 to 3 otherwise.
    CountRange paragraphRange() const;

    friend bool operator==(const StructuredSummaryRequest&, const StructuredSummaryRequest&) = default;
};

}  // namespace pellora
