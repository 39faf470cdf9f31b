/*
 * Makes pairing challenges with a random code, checks them against the clock, and brings typed
 * codes to the one form in which codes are stored. Generation and checking share one alphabet, so
 * a generated code passes normalizedCode unchanged, which isWellFormed relies on.
 */
#include "PelloraKit/CompanionRecords/CompanionPairingChallenge.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <cmath>
#include <cstring>

namespace pellora {

namespace {

// The 1 taken off is the terminating zero that sizeof counts.
constexpr quint64 alphabetSize = sizeof(CompanionPairingChallenge::codeAlphabet) - 1;
static_assert(alphabetSize == 32);

// The limit of 128 keeps the cast to char from cutting a wider character down to a valid one, as
// U+0141 would become "A". Zero is excluded because strchr also finds the string's terminator.
bool inAlphabet(QChar c)
{
    return c.unicode() < 128 && c.unicode() != 0
        && std::strchr(CompanionPairingChallenge::codeAlphabet, char(c.unicode())) != nullptr;
}

}  // namespace

CompanionPairingChallenge CompanionPairingChallenge::make(Date issuedAt)
{
    return make(issuedAt, [] { return SecureRandom::uint64(); });
}

CompanionPairingChallenge CompanionPairingChallenge::make(Date issuedAt, const std::function<quint64()>& random64)
{
    QString code;
    code.reserve(codeLength);
    for (qsizetype i = 0; i < codeLength; ++i) {
        // Multiply-and-take-high: with 32 symbols no value needs redrawing.
        const auto index = quint64((static_cast<unsigned __int128>(random64()) * alphabetSize) >> 64);
        // The index is the top five bits of the random value, so it stays within 0 to 31: 2^63
        // gives 16, which is "S".
        code.append(QLatin1Char(codeAlphabet[index]));
    }
    return {Uuid::random(), code, issuedAt, issuedAt.addingSeconds(lifetime), std::nullopt};
}

bool CompanionPairingChallenge::isWellFormed() const
{
    if (!std::isfinite(issuedAt.unixTime()) || !std::isfinite(expiresAt.unixTime()))
        return false;
    if (!(expiresAt > issuedAt) || expiresAt.secondsSince(issuedAt) > lifetime)
        return false;
    // A stored code must already be canonical, so one with lower-case letters or hyphens is
    // refused here although a user may type it.
    const std::optional<QString> canonical = normalizedCode(code);
    return canonical && *canonical == code;
}

bool CompanionPairingChallenge::isValid(Date now) const
{
    // A challenge issued at second 1000 and expiring at 1300 is valid from 970 up to, but not
    // including, 1300, until it is consumed.
    return isWellFormed() && !consumedBy && issuedAt <= now.addingSeconds(clockTolerance) && now < expiresAt;
}

std::optional<QString> CompanionPairingChallenge::normalizedCode(const QString& typed)
{
    // The byte limit applies to what was typed, separators included.
    if (Text::utf8ByteCount(typed) > maximumTypedCodeBytes)
        return std::nullopt;
    // For example, "abcde-fgh23" becomes "ABCDEFGH23", which has the ten symbols required.
    QString code = Text::uppercased(typed);
    code.remove(QLatin1Char(' '));
    code.remove(QLatin1Char('-'));
    // Every alphabet symbol is one ASCII code unit, so counting code units counts characters here.
    if (code.size() != codeLength)
        return std::nullopt;
    for (const QChar c : code)
        if (!inAlphabet(c))
            return std::nullopt;
    return code;
}

JsonValue CompanionPairingChallenge::toJson() const
{
    return JsonObjectBuilder()
        .set("nonce", nonce)
        .set("code", code)
        .set("issuedAt", issuedAt)
        .set("expiresAt", expiresAt)
        .set("consumedBy", consumedBy)
        .build();
}

CompanionPairingChallenge CompanionPairingChallenge::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("nonce"), in.required<QString>("code"), in.required<Date>("issuedAt"),
            in.required<Date>("expiresAt"), in.optional<QUuid>("consumedBy")};
}

bool operator==(const CompanionPairingChallenge& a, const CompanionPairingChallenge& b)
{
    return a.nonce == b.nonce && CompanionText::equal(a.code, b.code) && a.issuedAt == b.issuedAt
        && a.expiresAt == b.expiresAt && a.consumedBy == b.consumedBy;
}

}  // namespace pellora
