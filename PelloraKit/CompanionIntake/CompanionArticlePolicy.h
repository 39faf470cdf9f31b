#pragma once

#include "PelloraKit/CompanionRecords/CompanionInput.h"
#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"
#include "platform/foundation/LocaleProvider.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

class Bookmark;

// When a saved article is fit for the Mac's summariser, the input made of it, and which Mac result
// belongs to a bookmark. Character limits count user-perceived characters.
namespace CompanionArticlePolicy {

inline constexpr qint64 policyVersion = 7;
inline constexpr qsizetype maximumTitleLength = CompanionInput::maximumTitleLength;
inline constexpr qsizetype maximumTextLength = CompanionInput::maximumTextLength;
inline constexpr qsizetype minimumArticleLength = 300;  // standardArticle
inline constexpr qsizetype minimumShortLength = 80;     // conciseBulletin, incompleteBlurb

// The least trimmed source length a bookmark of `profile` needs (every profile qualifies here).
qsizetype minimumLength(ContentProcessingProfile profile);

// The input of a bookmark whose source text was extracted under this policy version and is long
// enough for its profile; none otherwise. The language is the Mac's own preference, read from
// `locale` at the call, never anything stored on the bookmark. Reads the bookmark's fields, so it
// runs where the bookmark's context lives.
std::optional<CompanionInput> makeInput(const Bookmark& bookmark, const LocaleProvider& locale);
// The input of an already qualified source: the title's first 512 characters (not trimmed), the
// trimmed text's first 8000, and their fingerprint under the URL's identity. No eligibility test.
CompanionInput makeInput(const QUuid& bookmarkID, const QString& urlString, const QString& title, const QString& text,
                         const QString& profile, const QString& language);
// Automatic sending is on and the bookmark was marked eligible for it.
bool isEligibleForAutomatic(const Bookmark& bookmark, bool automaticEnabled);
// The page's result that belongs to the bookmark now: its head's last result, unless that is a
// receipt or an intake's result, while its fingerprint is the bookmark's. Main thread.
std::optional<CompanionResult> macResult(const Bookmark& bookmark, const CompanionCachedPage& page);

}  // namespace CompanionArticlePolicy

}  // namespace pellora
