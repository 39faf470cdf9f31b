#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace pellora {

// Finds the best short summary ("summary", "description", "dek", …) in the JSON that a page carries
// in its "application/json" script elements. Stateless and pure; safe on any thread.
struct EmbeddedJSONBlurbExtractor {
    static constexpr qsizetype maximumBodyCharacters = 1048576;
    static constexpr int maximumDepth = 12;

    // The normalised text of the best candidate: a summary key beats a description key beats the
    // other keys, then the shorter text, then the earlier one. Absent when none qualifies.
    static std::optional<QString> blurb(QStringView html, const std::optional<QString>& title);

    // Whether a script's attribute text declares the type "application/json" (any case, parameters
    // after ";" ignored).
    static bool isJSONScript(QStringView attributes);
};

}  // namespace pellora
