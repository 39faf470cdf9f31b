/*
 * Turns a shared item into one exact byte sequence and back. Encoding runs validate, writes the
 * JSON with fixed options and checks the size; digest hashes that result. decode parses a payload,
 * encodes the intake again and accepts it only if the bytes match. The setters and fromJson check
 * nothing, so broken rules show up at the next encodedPayload or digest call.
 */
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"

#include "PelloraShareCore/Identity/ShareCompanionDigest.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/Text.h"

#include <cmath>

namespace pellora {

namespace {

// These options fix the payload's bytes. Changing one changes the digests, and decode then refuses
// payloads written with the former options.
constexpr JsonWriteOptions payloadOptions{.pretty = false, .sortedKeys = true, .escapeSlashes = false};
// The URL and account scope limits count UTF-8 bytes, the title limit counts characters: a
// precomposed "é" takes two of the 16384 but one of the 500.
constexpr qsizetype maximumURLBytes = 16384;
constexpr qsizetype maximumAccountScopeBytes = 1024;
constexpr qsizetype maximumTitleLength = 500;

[[noreturn]] void invalid()
{
    throw ShareCompanionIntakeError(ShareCompanionIntakeError::Case::invalidPayload);
}

bool parsesWithoutCredentials(const QString& text)
{
    const auto components = UrlComponents::parse(text);
    return components && !components->userInfo;
}

// The scheme is compared in lower case, so "HTTPS" passes. A missing scheme becomes an empty
// string and fails, as do a missing host and any user info.
bool isWebURL(const QString& text)
{
    const auto components = UrlComponents::parse(text);
    if (!components || components->userInfo || !components->hasNonEmptyHost())
        return false;
    const QString scheme = Text::lowercased(components->scheme.value_or(QString()));
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Builds a new capture from the fields instead of copying the object, so they go through
// SharedPageCapture's constructor again.
std::optional<SharedPageCapture> sanitized(const std::optional<SharedPageCapture>& capture)
{
    if (!capture)
        return std::nullopt;
    const SharedPageCapture& c = *capture;
    return SharedPageCapture(c.urlString(), c.canonicalURLString(), c.title(), c.pageDescription(), c.siteName(),
                             c.imageURLString(), c.faviconURLString(), c.publishedTime(), c.text(), c.textBlocks());
}

}  // namespace

ShareCompanionIntake::ShareCompanionIntake(const QUuid& id, const QUuid& bookmarkID, const QString& urlString,
                                           const QString& title, const std::optional<SharedPageCapture>& capture,
                                           Date createdAt, const QString& accountScope, Date automaticSince,
                                           qint64 controlRevision)
    : id_(id), bookmarkID_(bookmarkID), urlString_(urlString), title_(title), capture_(sanitized(capture)),
      createdAt_(createdAt), accountScope_(accountScope), automaticSince_(automaticSince),
      controlRevision_(controlRevision)
{
    if (capture_ && Json::write(capture_->toJson(), payloadOptions).size() > maximumPayloadBytes)
        capture_.reset();
    // A capture can fit alone and still be too much with the other fields: one of 127950 bytes
    // passes the first test, but the ids, keys and URL push the whole above 128000 and it is
    // dropped. canonicalBytes is used because encodedPayload would throw at that point.
    if (capture_ && canonicalBytes().size() > maximumPayloadBytes)
        capture_.reset();
    // The bytes are discarded; the call is there to throw if a field breaks a rule or the intake
    // is too large even without a capture.
    encodedPayload();
}

void ShareCompanionIntake::validate() const
{
    // A device context needs both a target and a generation of 0 or more. An intake fresh from the
    // constructor has no context and skips this rule.
    if (deviceContext_ && (!deviceContext_->isValid() || !targetMacID_ || !ownerGeneration_ || *ownerGeneration_ < 0))
        invalid();
    if (!isWebURL(urlString_))
        invalid();
    if (Text::trimmed(accountScope_).isEmpty() || Text::utf8ByteCount(accountScope_) > maximumAccountScopeBytes)
        invalid();
    if (Text::utf8ByteCount(urlString_) > maximumURLBytes || Text::graphemeCount(title_) > maximumTitleLength)
        invalid();
    if (controlRevision_ < 0)
        invalid();
    const double created = createdAt_.secondsSinceReferenceDate;
    const double since = automaticSince_.secondsSinceReferenceDate;
    // Finiteness is tested first because comparisons with NaN are false, so created < since alone
    // would let NaN through. Equal dates are accepted.
    if (!std::isfinite(created) || !std::isfinite(since) || created < since)
        invalid();
    if (capture_) {
        // Absent links are skipped. Those present must parse and carry no user info, but unlike
        // the main URL they need no web scheme or host.
        for (const auto* field : {&capture_->urlString(), &capture_->canonicalURLString(), &capture_->imageURLString(),
                                  &capture_->faviconURLString()})
            if (*field && !parsesWithoutCredentials(**field))
                invalid();
    }
}

QByteArray ShareCompanionIntake::canonicalBytes() const
{
    return Json::write(toJson(), payloadOptions);
}

QByteArray ShareCompanionIntake::encodedPayload() const
{
    validate();
    QByteArray bytes = canonicalBytes();
    if (bytes.size() > maximumPayloadBytes)
        throw ShareCompanionIntakeError(ShareCompanionIntakeError::Case::payloadTooLarge);
    return bytes;
}

QString ShareCompanionIntake::digest() const
{
    return sha256HexString(Sha256::hash(encodedPayload()));
}

ShareCompanionIntake ShareCompanionIntake::decode(const QByteArray& payload)
{
    if (payload.size() > maximumPayloadBytes)
        throw ShareCompanionIntakeError(ShareCompanionIntakeError::Case::payloadTooLarge);
    try {
        const JsonValue document = Json::parse(payload);
        ShareCompanionIntake intake = JsonReader(document).decode<ShareCompanionIntake>();
        // Encoding again also runs validate. An added space or keys in another order would decode
        // to the same intake but give different bytes, so such a payload is refused.
        if (intake.encodedPayload() != payload)
            invalid();
        return intake;
    } catch (const ShareCompanionIntakeError&) {
        // Rethrown first so that the intake's own error keeps its case; parsing and decoding
        // errors become invalidPayload below.
        throw;
    } catch (const std::exception&) {
        invalid();
    }
}

JsonValue ShareCompanionIntake::toJson() const
{
    // The order of the calls does not affect the payload, since canonicalBytes sorts the keys.
    return JsonObjectBuilder()
        .set("deviceContext", deviceContext_)
        .set("targetMacID", targetMacID_)
        .set("ownerGeneration", ownerGeneration_)
        .set("id", id_)
        .set("bookmarkID", bookmarkID_)
        .set("urlString", urlString_)
        .set("title", title_)
        .set("capture", capture_)
        .set("createdAt", createdAt_)
        .set("accountScope", accountScope_)
        .set("automaticSince", automaticSince_)
        .set("controlRevision", controlRevision_)
        .build();
}

ShareCompanionIntake ShareCompanionIntake::fromJson(const JsonReader& in)
{
    ShareCompanionIntake intake;
    intake.deviceContext_ = in.optional<CompanionDeviceContext>("deviceContext");
    intake.targetMacID_ = in.optional<QUuid>("targetMacID");
    intake.ownerGeneration_ = in.optional<qint64>("ownerGeneration");
    intake.id_ = in.required<QUuid>("id");
    intake.bookmarkID_ = in.required<QUuid>("bookmarkID");
    intake.urlString_ = in.required<QString>("urlString");
    intake.title_ = in.required<QString>("title");
    intake.capture_ = in.optional<SharedPageCapture>("capture");
    intake.createdAt_ = in.required<Date>("createdAt");
    intake.accountScope_ = in.required<QString>("accountScope");
    intake.automaticSince_ = in.required<Date>("automaticSince");
    intake.controlRevision_ = in.required<qint64>("controlRevision");
    return intake;
}

// Texts match by canonical equivalence, so "é" as one code point equals "e" with a combining
// accent. Compare payloads where the exact bytes matter.
bool operator==(const ShareCompanionIntake& a, const ShareCompanionIntake& b)
{
    return a.deviceContext_ == b.deviceContext_ && a.targetMacID_ == b.targetMacID_
        && a.ownerGeneration_ == b.ownerGeneration_ && a.id_ == b.id_ && a.bookmarkID_ == b.bookmarkID_
        && Text::canonicallyEqual(a.urlString_, b.urlString_) && Text::canonicallyEqual(a.title_, b.title_)
        && a.capture_ == b.capture_ && a.createdAt_ == b.createdAt_
        && Text::canonicallyEqual(a.accountScope_, b.accountScope_) && a.automaticSince_ == b.automaticSince_
        && a.controlRevision_ == b.controlRevision_;
}

}  // namespace pellora
