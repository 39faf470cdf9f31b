/*
 * Describes the bookmark record to the storage layer, builds new bookmarks and translates between
 * stored raw fields and typed values. Enum views go through one text lookup and structured views
 * through a pair of JSON helpers, so unreadable data turns into a fallback instead of an error.
 * The saved companion result is additionally tied to the fingerprint and address it was stored
 * under, and is withheld once either has changed.
 */
#include "PelloraKit/Library/Bookmark.h"

#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

namespace pellora {

// The stored shape of a bookmark, built on the first call and shared afterwards. The names here
// must agree with the fields declared in the class. Deleting a bookmark deletes its notes with it,
// while its tags survive and merely lose the link.
const RecordType& Bookmark::recordType()
{
    namespace f = pellora::field;
    using T = FieldType;
    static const auto type
        = RecordType::of<Bookmark>("Bookmark",
                                   {
                                       f::uuid("id"),
                                       f::text("urlString"),
                                       f::text("title"),
                                       f::optional(T::text, "companionInputFingerprint"),
                                       f::optional(T::boolean, "companionAutomaticEligible"),
                                       f::optional(T::jsonText, "savedCompanionResultRaw"),
                                       f::optional(T::text, "savedCompanionFingerprint"),
                                       f::optional(T::text, "savedCompanionURLIdentity"),
                                       f::optional(T::boolean, "savedCompanionPrefersRegular"),
                                       f::optional(T::text, "sourceText"),
                                       f::optional(T::text, "tldr"),
                                       f::optional(T::text, "category"),
                                       f::optional(T::uuid, "categoryID"),
                                       f::optional(T::text, "categoryAssignmentSourceRaw"),
                                       f::optional(T::date, "categoryAssignmentUpdatedAt"),
                                       f::optional(T::uuid, "categoryAssignmentOriginBookmarkID"),
                                       f::optional(T::text, "faviconURL"),
                                       f::optional(T::text, "imageURL"),
                                       f::boolean("isRead"),
                                       f::optional(T::date, "readAt"),
                                       f::text("processingStatusRaw", QStringLiteral("pending")),
                                       f::optional(T::text, "failureReason"),
                                       f::optional(T::jsonText, "processingFailureRaw"),
                                       f::optional(T::int64, "extractionPolicyVersion"),
                                       f::optional(T::text, "processingProfileRaw"),
                                       f::optional(T::text, "inputOriginRaw"),
                                       f::optional(T::text, "captureDispositionRaw"),
                                       f::optional(T::text, "captureTextSizeRaw"),
                                       f::optional(T::text, "captureBlockCountRaw"),
                                       f::optional(T::int64, "captureFeatureFlagsRaw"),
                                       f::optional(T::date, "arrivedAt"),
                                       f::date("createdAt"),
                                       f::optional(T::text, "createdTimeZoneIdentifier"),
                                       f::date("updatedAt"),
                                       f::toMany("tags", &Tag::recordType, "bookmarks", DeleteRule::nullify),
                                       f::toMany("notes", &BookmarkNote::recordType, "bookmark", DeleteRule::cascade),
                                       f::optional(T::textList, "noteMergedBookmarkIDs"),
                                   });
    return type;
}

// Writes the given values onto a fresh record through its setters. Companion fields, the
// structured processing failure and notes have no counterpart in Values, so a caller that needs
// them sets them afterwards.
std::shared_ptr<Bookmark> Bookmark::make(const Values& values)
{
    auto bookmark = std::make_shared<Bookmark>();
    // A null id leaves the identifier the new record already has.
    if (!values.id.isNull())
        bookmark->setId(values.id);
    bookmark->setUrlString(values.urlString);
    bookmark->setTitle(values.title);
    bookmark->setSourceText(values.sourceText);
    bookmark->setTldr(values.tldr);
    bookmark->setCategory(values.category);
    bookmark->setCategoryID(values.categoryID);
    bookmark->setCategoryAssignmentSource(values.categoryAssignmentSource);
    bookmark->setCategoryAssignmentUpdatedAt(values.categoryAssignmentUpdatedAt);
    bookmark->setCategoryAssignmentOriginBookmarkID(values.categoryAssignmentOriginBookmarkID);
    bookmark->setFaviconURL(values.faviconURL);
    bookmark->setImageURL(values.imageURL);
    bookmark->setIsRead(values.isRead);
    bookmark->setReadAt(values.readAt);
    bookmark->setProcessingStatus(values.processingStatus);
    bookmark->setFailureReason(values.failureReason);
    bookmark->setExtractionPolicyVersion(values.extractionPolicyVersion);
    // Written even when the caller chose nothing, so the raw field holds the standardArticle text;
    // a caller that wants it absent must clear it afterwards.
    bookmark->setProcessingProfile(values.processingProfile);
    // The five capture fields start absent, which their typed views read as unknown, absent, none,
    // none and no features. Whoever knows the capture context fills them in later.
    bookmark->setInputOriginRaw(std::nullopt);
    bookmark->setCaptureDispositionRaw(std::nullopt);
    bookmark->setCaptureTextSizeRaw(std::nullopt);
    bookmark->setCaptureBlockCountRaw(std::nullopt);
    bookmark->setCaptureFeatureFlagsRaw(std::nullopt);
    bookmark->setArrivedAt(values.arrivedAt);
    // The fallback reads the system time, not an injected Clock, so callers that need controlled
    // dates must pass both. When both dates are absent they come from two separate readings and
    // may differ slightly.
    bookmark->setCreatedAt(values.createdAt.value_or(Date::now()));
    bookmark->setCreatedTimeZoneIdentifier(values.createdTimeZoneIdentifier);
    bookmark->setUpdatedAt(values.updatedAt.value_or(Date::now()));
    bookmark->setTags(values.tags);
    return bookmark;
}

namespace {

// A stored raw text as its case: exact text up to canonical equivalence, no trimming or folding.
template <class E>
std::optional<E> storedCase(const std::optional<QString>& raw)
{
    if (!raw)
        return std::nullopt;
    // Composing first lets a decomposed spelling match its composed case name. Differences of case
    // or spacing still count: "Pending" does not match "pending" and yields nothing, leaving the
    // fallback to the caller.
    return fromRaw<E>(Text::nfc(*raw));
}

// Stored JSON values: the default coder's compact text; what does not decode reads as absent and
// what cannot be encoded is stored as absent.
template <class T>
std::optional<T> decodedValue(const std::optional<QString>& raw)
{
    if (!raw)
        return std::nullopt;
    // Only the platform's Error is turned into an absent value; other exceptions pass through. The
    // undecodable text itself stays in the record.
    try {
        return Json::decode<T>(raw->toUtf8());
    } catch (const Error&) {
        return std::nullopt;
    }
}

template <class T>
std::optional<QString> encodedText(const std::optional<T>& value)
{
    if (!value)
        return std::nullopt;
    // A failed encoding looks the same to the caller as an absent value, so storing it replaces
    // whatever the field held before.
    try {
        return QString::fromUtf8(Json::encode(*value));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

// The fallback is only a view: a record with an unrecognized status counts as pending here, while
// processingStatusRaw still returns the original text.
ProcessingStatus Bookmark::processingStatus() const
{
    return storedCase<ProcessingStatus>(processingStatusRaw()).value_or(ProcessingStatus::pending);
}

void Bookmark::setProcessingStatus(ProcessingStatus value)
{
    setProcessingStatusRaw(toRaw(value));
}

std::optional<CategoryAssignmentSource> Bookmark::categoryAssignmentSource() const
{
    return storedCase<CategoryAssignmentSource>(categoryAssignmentSourceRaw());
}

// An absent source clears the raw field, which reads back as absent, just as unrecognized text
// does.
void Bookmark::setCategoryAssignmentSource(std::optional<CategoryAssignmentSource> value)
{
    setCategoryAssignmentSourceRaw(value ? std::optional<QString>(toRaw(*value)) : std::nullopt);
}

// Absent text and standardArticle text look alike here; code that must tell them apart has to read
// processingProfileRaw.
ContentProcessingProfile Bookmark::processingProfile() const
{
    return storedCase<ContentProcessingProfile>(processingProfileRaw())
        .value_or(ContentProcessingProfile::standardArticle);
}

void Bookmark::setProcessingProfile(ContentProcessingProfile value)
{
    setProcessingProfileRaw(toRaw(value));
}

SharedInputOrigin Bookmark::inputOrigin() const
{
    return storedCase<SharedInputOrigin>(inputOriginRaw()).value_or(SharedInputOrigin::unknown);
}

// Writes explicit text even for unknown, so the raw field then differs from one that was left
// absent, although both read as unknown.
void Bookmark::setInputOrigin(SharedInputOrigin value)
{
    setInputOriginRaw(toRaw(value));
}

PageCaptureDisposition Bookmark::captureDisposition() const
{
    return storedCase<PageCaptureDisposition>(captureDispositionRaw()).value_or(PageCaptureDisposition::absent);
}

void Bookmark::setCaptureDisposition(PageCaptureDisposition value)
{
    setCaptureDispositionRaw(toRaw(value));
}

DiagnosticSizeBucket Bookmark::captureTextSize() const
{
    return storedCase<DiagnosticSizeBucket>(captureTextSizeRaw()).value_or(DiagnosticSizeBucket::none);
}

void Bookmark::setCaptureTextSize(DiagnosticSizeBucket value)
{
    setCaptureTextSizeRaw(toRaw(value));
}

DiagnosticCountBucket Bookmark::captureBlockCount() const
{
    return storedCase<DiagnosticCountBucket>(captureBlockCountRaw()).value_or(DiagnosticCountBucket::none);
}

void Bookmark::setCaptureBlockCount(DiagnosticCountBucket value)
{
    setCaptureBlockCountRaw(toRaw(value));
}

// An absent field is read as raw value 0, meaning no features.
SharedCaptureFeatures Bookmark::captureFeatures() const
{
    return SharedCaptureFeatures::fromRawValue(captureFeatureFlagsRaw().value_or(0));
}

// Validity is checked on the whole number: one bit outside the known features drops the valid ones
// with it, and the field is cleared.
void Bookmark::setCaptureFeatures(SharedCaptureFeatures value)
{
    if (SharedCaptureFeatures::isValidRawValue(value.rawValue))
        setCaptureFeatureFlagsRaw(value.rawValue);
    else
        setCaptureFeatureFlagsRaw(std::nullopt);
}

std::optional<BookmarkProcessingFailure> Bookmark::processingFailure() const
{
    return decodedValue<BookmarkProcessingFailure>(processingFailureRaw());
}

// Passing an absent failure clears the stored one. The separate failureReason text is not touched,
// so a caller that resets a bookmark must handle both.
void Bookmark::setProcessingFailure(const std::optional<BookmarkProcessingFailure>& value)
{
    setProcessingFailureRaw(encodedText(value));
}

// Checks both stamps before decoding. A mismatch hides the result without deleting it, so
// restoring the earlier fingerprint and address makes it readable again.
std::optional<CompanionResult> Bookmark::savedCompanionResult() const
{
    if (!Text::sameOptionalText(savedCompanionFingerprint(), companionInputFingerprint()))
        return std::nullopt;
    const std::optional<QString> identity = savedCompanionURLIdentity();
    // Identities are compared, not raw addresses, so an edit that normalizes to the same identity
    // keeps the result. A missing identity stamp counts as a mismatch.
    if (!identity || !Text::canonicallyEqual(*identity, BookmarkURLIdentity::normalize(urlString())))
        return std::nullopt;
    return decodedValue<CompanionResult>(savedCompanionResultRaw());
}

// The stamps come from the bookmark's current state, so the address and companionInputFingerprint
// must be set before this call. Changing either afterwards makes the getter return nothing.
void Bookmark::setSavedCompanionResult(const std::optional<CompanionResult>& value)
{
    setSavedCompanionResultRaw(encodedText(value));
    // Both stamps are written even when the result is absent; the getter still returns nothing
    // then, as there is no text to decode.
    setSavedCompanionFingerprint(companionInputFingerprint());
    setSavedCompanionURLIdentity(BookmarkURLIdentity::normalize(urlString()));
}

// The identifier decides first and the stored name is only a fallback.
BookmarkCategory Bookmark::builtInCategory() const
{
    const std::optional<QUuid> assigned = categoryID();
    // Without an identifier the name is not consulted: a bookmark that has only category text
    // counts as other.
    if (!assigned)
        return BookmarkCategory::other;
    for (BookmarkCategory candidate : allCases<BookmarkCategory>)
        if (BuiltInCategory::id(candidate) == *assigned)
            return candidate;
    // Reached when the identifier belongs to none of the built-in categories.
    return BuiltInCategory::fromLegacyName(category());
}

}  // namespace pellora
