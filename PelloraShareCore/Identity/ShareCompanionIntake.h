#pragma once

#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "PelloraShareCore/Identity/ShareCompanionIntakeError.h"
#include "PelloraShareCore/SharedItems/SharedPageCapture.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// One item shared on the phone for one chosen Mac. Its canonical JSON text, the payload, is the
// only form in which it leaves the device:
//   - keys of every object in ascending order of their UTF-8 bytes, no white space, "/" not
//     escaped (Json::write with sortedKeys and escapeSlashes off), absent optionals left out;
//   - dates as seconds since 2001 (shortest round-trip double), UUIDs in upper-case text;
//   - at most 128000 bytes.
// A payload is accepted only when it is byte for byte what encodedPayload() gives for the intake it
// decodes to. The digest is the lower-case SHA-256 hex of the payload.
class ShareCompanionIntake {
public:
    static constexpr qsizetype maximumPayloadBytes = 128000;
    static constexpr double lifetime = 604800;  // seconds

    // A valid intake without device context, target or generation. The capture is sanitised and
    // given up when it alone, or the whole intake, would not fit in the payload limit; the other
    // fields are never cut. Throws ShareCompanionIntakeError, or EncodingError from the writer.
    ShareCompanionIntake(const QUuid& id, const QUuid& bookmarkID, const QString& urlString, const QString& title,
                         const std::optional<SharedPageCapture>& capture, Date createdAt, const QString& accountScope,
                         Date automaticSince, qint64 controlRevision);

    const std::optional<CompanionDeviceContext>& deviceContext() const { return deviceContext_; }
    const std::optional<QUuid>& targetMacID() const { return targetMacID_; }
    const std::optional<qint64>& ownerGeneration() const { return ownerGeneration_; }
    void setDeviceContext(std::optional<CompanionDeviceContext> value) { deviceContext_ = std::move(value); }
    void setTargetMacID(std::optional<QUuid> value) { targetMacID_ = value; }
    void setOwnerGeneration(std::optional<qint64> value) { ownerGeneration_ = value; }

    const QUuid& id() const { return id_; }
    const QUuid& bookmarkID() const { return bookmarkID_; }
    const QString& urlString() const { return urlString_; }
    const QString& title() const { return title_; }
    const std::optional<SharedPageCapture>& capture() const { return capture_; }
    Date createdAt() const { return createdAt_; }
    const QString& accountScope() const { return accountScope_; }
    Date automaticSince() const { return automaticSince_; }
    qint64 controlRevision() const { return controlRevision_; }
    Date expiresAt() const { return Date{createdAt_.secondsSinceReferenceDate + lifetime}; }

    // Validates, then gives the canonical payload. Throws ShareCompanionIntakeError (the first
    // broken rule, or payloadTooLarge from 128001 bytes) or the writer's EncodingError.
    QByteArray encodedPayload() const;
    QString digest() const;
    // Only ShareCompanionIntakeError: payloadTooLarge (checked before parsing) or invalidPayload.
    static ShareCompanionIntake decode(const QByteArray& payload);

    // Keyed form, as nested in store entries and drafts (no validation either way).
    JsonValue toJson() const;
    static ShareCompanionIntake fromJson(const JsonReader& in);

    friend bool operator==(const ShareCompanionIntake& a, const ShareCompanionIntake& b);

private:
    ShareCompanionIntake() = default;
    void validate() const;
    QByteArray canonicalBytes() const;

    std::optional<CompanionDeviceContext> deviceContext_;
    std::optional<QUuid> targetMacID_;
    std::optional<qint64> ownerGeneration_;
    QUuid id_;
    QUuid bookmarkID_;
    QString urlString_;
    QString title_;
    std::optional<SharedPageCapture> capture_;
    Date createdAt_;
    QString accountScope_;
    Date automaticSince_;
    qint64 controlRevision_ = 0;
};

}  // namespace pellora
