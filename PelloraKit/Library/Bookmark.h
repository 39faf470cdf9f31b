#pragma once

#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/Library/CategoryAssignmentSource.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"
#include "PelloraKit/Library/ProcessingStatus.h"
#include "PelloraShareCore/SharedItems/DiagnosticCountBucket.h"
#include "PelloraShareCore/SharedItems/DiagnosticSizeBucket.h"
#include "PelloraShareCore/SharedItems/PageCaptureDisposition.h"
#include "PelloraShareCore/SharedItems/SharedCaptureFeatures.h"
#include "PelloraShareCore/SharedItems/SharedInputOrigin.h"
#include "platform/records/Record.h"

namespace pellora {

class BookmarkNote;
class Tag;

// One saved link of the library. Enumerations are stored as raw text (a text that names no case
// stays as it is) and structured values as JSON text; the typed views below read them with fixed
// fallbacks.
class Bookmark : public Record {
    PELLORA_RECORD(Bookmark)
public:
    // The constructor's values, in the order it writes them.
    struct Values {
        QUuid id = QUuid();  // null: a new random identifier
        QString urlString{};
        QString title{};
        std::optional<QString> sourceText{};
        std::optional<QString> tldr{};
        std::optional<QString> category{};
        std::optional<QUuid> categoryID{};
        std::optional<CategoryAssignmentSource> categoryAssignmentSource{};
        std::optional<Date> categoryAssignmentUpdatedAt{};
        std::optional<QUuid> categoryAssignmentOriginBookmarkID{};
        std::optional<QString> faviconURL{};
        std::optional<QString> imageURL{};
        bool isRead = false;
        std::optional<Date> readAt{};
        ProcessingStatus processingStatus = ProcessingStatus::pending;
        std::optional<QString> failureReason{};
        std::optional<qint64> extractionPolicyVersion{};
        ContentProcessingProfile processingProfile = ContentProcessingProfile::standardArticle;
        std::optional<Date> arrivedAt{};
        std::optional<Date> createdAt{};  // absent: now
        std::optional<Date> updatedAt{};  // absent: now
        std::optional<QList<std::shared_ptr<Tag>>> tags{};
        std::optional<QString> createdTimeZoneIdentifier{};
    };

    // A new bookmark in no context; the caller inserts it.
    static std::shared_ptr<Bookmark> make(const Values& values);

    PELLORA_FIELD(QUuid, id, setId)
    PELLORA_FIELD(QString, urlString, setUrlString)
    PELLORA_FIELD(QString, title, setTitle)
    PELLORA_FIELD(std::optional<QString>, companionInputFingerprint, setCompanionInputFingerprint)
    PELLORA_FIELD(std::optional<bool>, companionAutomaticEligible, setCompanionAutomaticEligible)
    PELLORA_FIELD(std::optional<QString>, savedCompanionResultRaw, setSavedCompanionResultRaw)
    PELLORA_FIELD(std::optional<QString>, savedCompanionFingerprint, setSavedCompanionFingerprint)
    PELLORA_FIELD(std::optional<QString>, savedCompanionURLIdentity, setSavedCompanionURLIdentity)
    PELLORA_FIELD(std::optional<bool>, savedCompanionPrefersRegular, setSavedCompanionPrefersRegular)
    PELLORA_FIELD(std::optional<QString>, sourceText, setSourceText)
    PELLORA_FIELD(std::optional<QString>, tldr, setTldr)
    PELLORA_FIELD(std::optional<QString>, category, setCategory)
    PELLORA_FIELD(std::optional<QUuid>, categoryID, setCategoryID)
    PELLORA_FIELD(std::optional<QString>, categoryAssignmentSourceRaw, setCategoryAssignmentSourceRaw)
    PELLORA_FIELD(std::optional<Date>, categoryAssignmentUpdatedAt, setCategoryAssignmentUpdatedAt)
    PELLORA_FIELD(std::optional<QUuid>, categoryAssignmentOriginBookmarkID, setCategoryAssignmentOriginBookmarkID)
    PELLORA_FIELD(std::optional<QString>, faviconURL, setFaviconURL)
    PELLORA_FIELD(std::optional<QString>, imageURL, setImageURL)
    PELLORA_FIELD(bool, isRead, setIsRead)
    PELLORA_FIELD(std::optional<Date>, readAt, setReadAt)
    PELLORA_FIELD(QString, processingStatusRaw, setProcessingStatusRaw)
    PELLORA_FIELD(std::optional<QString>, failureReason, setFailureReason)
    PELLORA_FIELD(std::optional<QString>, processingFailureRaw, setProcessingFailureRaw)
    PELLORA_FIELD(std::optional<qint64>, extractionPolicyVersion, setExtractionPolicyVersion)
    PELLORA_FIELD(std::optional<QString>, processingProfileRaw, setProcessingProfileRaw)
    PELLORA_FIELD(std::optional<QString>, inputOriginRaw, setInputOriginRaw)
    PELLORA_FIELD(std::optional<QString>, captureDispositionRaw, setCaptureDispositionRaw)
    PELLORA_FIELD(std::optional<QString>, captureTextSizeRaw, setCaptureTextSizeRaw)
    PELLORA_FIELD(std::optional<QString>, captureBlockCountRaw, setCaptureBlockCountRaw)
    PELLORA_FIELD(std::optional<qint64>, captureFeatureFlagsRaw, setCaptureFeatureFlagsRaw)
    PELLORA_FIELD(std::optional<Date>, arrivedAt, setArrivedAt)
    PELLORA_FIELD(Date, createdAt, setCreatedAt)
    PELLORA_FIELD(std::optional<QString>, createdTimeZoneIdentifier, setCreatedTimeZoneIdentifier)
    PELLORA_FIELD(Date, updatedAt, setUpdatedAt)
    PELLORA_TO_MANY(Tag, tags, setTags)
    PELLORA_TO_MANY(BookmarkNote, notes, setNotes)
    PELLORA_FIELD(std::optional<QStringList>, noteMergedBookmarkIDs, setNoteMergedBookmarkIDs)

    // Typed views over the raw fields. Reads never rewrite the store.
    ProcessingStatus processingStatus() const;  // unknown text: pending
    void setProcessingStatus(ProcessingStatus value);
    std::optional<CategoryAssignmentSource> categoryAssignmentSource() const;  // unknown text: absent
    void setCategoryAssignmentSource(std::optional<CategoryAssignmentSource> value);
    ContentProcessingProfile processingProfile() const;  // absent or unknown: standardArticle
    void setProcessingProfile(ContentProcessingProfile value);
    SharedInputOrigin inputOrigin() const;  // absent or unknown: unknown
    void setInputOrigin(SharedInputOrigin value);
    PageCaptureDisposition captureDisposition() const;  // absent or unknown: absent
    void setCaptureDisposition(PageCaptureDisposition value);
    DiagnosticSizeBucket captureTextSize() const;  // absent or unknown: none
    void setCaptureTextSize(DiagnosticSizeBucket value);
    DiagnosticCountBucket captureBlockCount() const;  // absent or unknown: none
    void setCaptureBlockCount(DiagnosticCountBucket value);
    // Bits outside the five features read as the empty set and are written as absent.
    SharedCaptureFeatures captureFeatures() const;
    void setCaptureFeatures(SharedCaptureFeatures value);
    // Absent when the stored JSON is absent or does not decode.
    std::optional<BookmarkProcessingFailure> processingFailure() const;
    void setProcessingFailure(const std::optional<BookmarkProcessingFailure>& value);
    // The Mac's result kept with the bookmark, only while the companion input fingerprint and the
    // address's identity key are those it was saved under.
    std::optional<CompanionResult> savedCompanionResult() const;
    // Stores the result (absent clears it) stamped with the current fingerprint and address key.
    void setSavedCompanionResult(const std::optional<CompanionResult>& value);
    // By category identifier; a user category falls back to the legacy category name.
    BookmarkCategory builtInCategory() const;
};

}  // namespace pellora
