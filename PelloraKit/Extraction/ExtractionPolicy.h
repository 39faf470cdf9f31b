#pragma once

#include "PelloraKit/Diagnostics/ExtractionQuality.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace pellora {

// How much real prose the text blocks of a page hold. Lengths are weighted lengths.
struct StructuredProseEvidence {
    qint64 distinctBlockCount = 0;
    // Distinct blocks of weighted length 80 or more with at least 20 letters, marks or digits.
    qint64 substantiveBlockCount = 0;
    qint64 substantiveCharacters = 0;
    qint64 longestBlockCharacters = 0;

    friend bool operator==(const StructuredProseEvidence&, const StructuredProseEvidence&) = default;
};

struct ExtractionDecision {
    std::optional<QString> sourceText{};
    ExtractionQuality quality = ExtractionQuality::insufficient;
    StructuredProseEvidence evidence{};
    ContentProcessingProfile processingProfile = ContentProcessingProfile::standardArticle;

    friend bool operator==(const ExtractionDecision&, const ExtractionDecision&) = default;
};

// Decides whether extracted text is an article, a short bulletin whose excerpt says it all, or only
// a teaser. Pure and thread-safe. Lengths count characters (grapheme clusters) unless said otherwise;
// every text handed on is normalised: each run of white space, separators and NEL becomes one space,
// and the ends are trimmed.
struct ExtractionPolicy {
    // Identifies these rules; stored with every bookmark extracted under them.
    static constexpr qint64 version = 7;

    static constexpr qsizetype maximumBlocks = 1000;
    static constexpr qsizetype maximumGroupCharacters = 2000;

    struct Blurb {
        QString text;
        ContentProcessingProfile profile;
        friend bool operator==(const Blurb&, const Blurb&) = default;
    };

    // First match wins: a structured article of 300 characters or more; the excerpt as a bulletin;
    // the description as a blurb; else the article text (possibly absent or short), insufficient.
    // `textBlockStarts` is used only when it has one flag per block.
    static ExtractionDecision decide(const std::optional<QString>& textContent, const std::optional<QString>& excerpt,
                                     const std::optional<QString>& description, const std::vector<QString>& textBlocks,
                                     const std::optional<std::vector<bool>>& textBlockStarts);

    static QString normalized(QStringView text);
    static QString normalized(const QString& text) { return normalized(QStringView(text)); }
    static QString normalized(const std::optional<QString>& text);

    // Scalars, those of the CJK, kana, Hangul and full-width ranges counting 2.
    static qint64 weightedLength(QStringView text);
    // Scalars that are Unicode letters, marks or numbers.
    static qint64 alphanumericCount(QStringView text);

    // The first 1000 blocks glued into groups: a block whose start flag is false joins the group
    // before it without a separator; a group keeps at most 2000 characters. Empty groups stay.
    static std::vector<QString> mergedBlocks(const std::vector<QString>& blocks,
                                             const std::optional<std::vector<bool>>& starts);
    static StructuredProseEvidence evidence(const std::vector<QString>& groups);
    // Whether the evidence shows prose for a text content of weighted length `textWeightedLength`.
    static bool passesStructureTest(const StructuredProseEvidence& evidence, qint64 textWeightedLength);
    // The normalised inputs without repeats (a text containing another replaces it), joined with a
    // blank line; stops growing once past 299 characters. Absent when nothing is left.
    static std::optional<QString> articleText(const std::optional<QString>& textContent,
                                              const std::optional<QString>& excerpt,
                                              const std::optional<QString>& description);
    // The normalised excerpt (80 to 600 characters) when two of its sentences occur among at least
    // three distinct groups, not both only within one same group.
    static std::optional<QString> conciseBulletinText(const std::optional<QString>& excerpt,
                                                      const std::vector<QString>& groups);
    // The normalised description of 80 to 600 characters with 20 letters or digits at least.
    static std::optional<Blurb> blurbText(const std::optional<QString>& description);
    // Ends in an ellipsis once closing marks are removed, or is 120 characters or more and does
    // not end in a sentence mark.
    static bool looksTruncated(QStringView text);
};

}  // namespace pellora
