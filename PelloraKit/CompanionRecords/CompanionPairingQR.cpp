/*
 * Builds the text of a pairing QR code and reads it back, with limits applied only on reading. The
 * size is checked before parsing, and the display name after decoding.
 */
#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

QString CompanionPairingQR::payloadString() const
{
    const JsonValue value
        = JsonObjectBuilder().set("displayName", displayName).set("macID", macID).set("nonce", nonce).build();
    return QString::fromUtf8(Json::write(value, {.sortedKeys = true}));
}

CompanionPairingQR CompanionPairingQR::fromPayloadString(const QString& payload)
{
    // The limit counts UTF-8 bytes, not characters: 600 two-byte characters make 1200 bytes and
    // are refused.
    const QByteArray bytes = payload.toUtf8();
    if (bytes.size() > maximumPayloadBytes)
        throw CompanionPairingFailure(CompanionPairingFailure::Case::invalidCode);
    const JsonValue document = Json::parse(bytes);
    const JsonReader in(document);
    CompanionPairingQR qr{in.required<QUuid>("macID"), in.required<QString>("displayName"),
                          in.required<QUuid>("nonce")};
    // Decoding proves only that the name is a string, so its length is checked separately before
    // the value is returned.
    if (!CompanionText::isNonEmptyWithin(qr.displayName, maximumDisplayNameLength))
        throw CompanionPairingFailure(CompanionPairingFailure::Case::invalidCode);
    return qr;
}

bool operator==(const CompanionPairingQR& a, const CompanionPairingQR& b)
{
    return a.macID == b.macID && CompanionText::equal(a.displayName, b.displayName) && a.nonce == b.nonce;
}

}  // namespace pellora
