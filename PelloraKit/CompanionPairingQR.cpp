/*
 * Packs a Mac's identifier, display name and nonce into a JSON string and unpacks it again. The
 * limits on size and name are enforced when reading, not when writing, so payloadString can
 * produce text that fromPayloadString refuses.
 */
#include "PelloraKit/CompanionPairingQR.h"

#include "PelloraKit/CompanionPairingFailure.h"
#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

namespace pellora {

QString CompanionPairingQR::payloadString() const
{
    const nlohmann::json value{{"macID", CompanionJson::uuid(macID)},
                               {"displayName", CompanionJson::text(displayName)},
                               {"nonce", CompanionJson::uuid(nonce)}};
    return QString::fromUtf8(CompanionJson::write(value));
}

CompanionPairingQR CompanionPairingQR::fromPayloadString(const QString& payload)
{
    const QByteArray bytes = payload.toUtf8();
    // The size is measured in UTF-8 bytes and checked before parsing, so an oversized payload
    // never reaches the parser.
    if (bytes.size() > maximumPayloadBytes)
        throw CompanionPairingFailure(CompanionPairingFailure::Kind::invalidCode);
    // Errors from the parser and the reader leave this method unchanged; invalidCode stands for
    // the size and name limits.
    const nlohmann::json value = CompanionJson::parse(bytes);
    const CompanionJsonReader reader(value, {});
    CompanionPairingQR qr{reader.uuid("macID"), reader.string("displayName"), reader.uuid("nonce")};
    if (!CompanionText::isNonEmptyWithin(qr.displayName, maximumDisplayNameLength))
        throw CompanionPairingFailure(CompanionPairingFailure::Kind::invalidCode);
    return qr;
}

bool operator==(const CompanionPairingQR& a, const CompanionPairingQR& b)
{
    return a.macID == b.macID && CompanionText::equal(a.displayName, b.displayName) && a.nonce == b.nonce;
}

}  // namespace pellora
