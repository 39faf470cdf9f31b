/*
 * Creates, checks and serialises a pairing challenge, which couples a random nonce with a code
 * that can be typed and expires after a limited time. make produces an unconsumed challenge;
 * isValid adds the time and consumption rules to isWellFormed, which itself relies on
 * normalizedCode. Decoding does not validate, so a challenge from fromJson still has to pass
 * isValid.
 */
#include "PelloraKit/CompanionPairingChallenge.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"
#include "platform/foundation/Uuid.h"

#include <nlohmann/json.hpp>
#include <unicode/ustring.h>

#include <QRandomGenerator>
#include <cmath>
#include <cstring>

namespace pellora {

namespace {

// sizeof counts the terminating zero of the string, hence the minus one.
constexpr quint64 alphabetSize = sizeof(CompanionPairingChallenge::codeAlphabet) - 1;
static_assert(alphabetSize == 32);

bool inAlphabet(QChar c)
{
    // strchr also matches the terminating zero, so a null character is excluded first. The limit
    // of 128 stops the cast from folding a wider character onto an ASCII one, as U+0141 would
    // become "A".
    return c.unicode() < 128 && c.unicode() != 0
        && std::strchr(CompanionPairingChallenge::codeAlphabet, char(c.unicode())) != nullptr;
}

// Full Unicode upper-casing without a locale's special rules.
QString upperCased(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto source = reinterpret_cast<const UChar*>(text.utf16());
    // The first call only measures. With no buffer, ICU reports an overflow as the normal outcome
    // and returns the length needed.
    const int32_t needed = u_strToUpper(nullptr, 0, source, int32_t(text.size()), "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text.toUpper();
    QString result(needed, Qt::Uninitialized);
    // ICU functions do nothing when handed a failed status, so the expected overflow has to be
    // cleared before the real call.
    status = U_ZERO_ERROR;
    u_strToUpper(reinterpret_cast<UChar*>(result.data()), needed, source, int32_t(text.size()), "", &status);
    return U_FAILURE(status) ? text.toUpper() : result;
}

}  // namespace

CompanionPairingChallenge CompanionPairingChallenge::make(Date issuedAt)
{
    return make(issuedAt, [] { return QRandomGenerator::system()->generate64(); });
}

// The caller supplies the randomness for the code, so a fixed sequence gives a fixed code; the
// nonce still comes from Uuid::random.
CompanionPairingChallenge CompanionPairingChallenge::make(Date issuedAt, const std::function<quint64()>& random64)
{
    QString code;
    code.reserve(codeLength);
    for (qsizetype i = 0; i < codeLength; ++i) {
        // Multiply-and-take-high: with 32 symbols no value needs redrawing.
        const auto index = quint64((static_cast<unsigned __int128>(random64()) * alphabetSize) >> 64);
        // The index is the top five bits of the draw and so stays within 0 to 31; a draw of 2^63
        // gives 16.
        code.append(QLatin1Char(codeAlphabet[index]));
    }
    return {Uuid::random(), code, issuedAt, issuedAt.addingSeconds(lifetime), std::nullopt};
}

bool CompanionPairingChallenge::isWellFormed() const
{
    if (!std::isfinite(issuedAt.unixTime()) || !std::isfinite(expiresAt.unixTime()))
        return false;
    // A lifetime shorter than the maximum is accepted, a longer, zero or negative one is not.
    if (!(expiresAt > issuedAt) || expiresAt.secondsSince(issuedAt) > lifetime)
        return false;
    // The stored code must already be canonical. Lower case or separators, which are accepted in
    // typed text, fail here.
    const std::optional<QString> canonical = normalizedCode(code);
    return canonical && *canonical == code;
}

bool CompanionPairingChallenge::isValid(Date now) const
{
    // The tolerance covers an issuer whose clock runs ahead and applies to the issue time alone.
    // At exactly expiresAt the challenge has already expired.
    return isWellFormed() && !consumedBy && issuedAt <= now.addingSeconds(clockTolerance) && now < expiresAt;
}

std::optional<QString> CompanionPairingChallenge::normalizedCode(const QString& typed)
{
    // The byte limit applies to what was typed, separators included.
    if (typed.toUtf8().size() > maximumTypedCodeBytes)
        return std::nullopt;
    // Upper-casing can lengthen text, as "ß" becomes "SS", so it comes before the length check.
    QString code = upperCased(typed);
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

nlohmann::json CompanionPairingChallenge::toJson() const
{
    nlohmann::json value{{"nonce", CompanionJson::uuid(nonce)},
                         {"code", CompanionJson::text(code)},
                         {"issuedAt", issuedAt.secondsSinceReferenceDate},
                         {"expiresAt", expiresAt.secondsSinceReferenceDate}};
    // An unconsumed challenge omits the key instead of writing null.
    if (consumedBy)
        value["consumedBy"] = CompanionJson::uuid(*consumedBy);
    return value;
}

CompanionPairingChallenge CompanionPairingChallenge::fromJson(const nlohmann::json& value,
                                                              const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.uuid("nonce"), reader.string("code"), reader.date("issuedAt"), reader.date("expiresAt"),
            reader.optionalUuid("consumedBy")};
}

bool operator==(const CompanionPairingChallenge& a, const CompanionPairingChallenge& b)
{
    return a.nonce == b.nonce && CompanionText::equal(a.code, b.code) && a.issuedAt == b.issuedAt
        && a.expiresAt == b.expiresAt && a.consumedBy == b.consumedBy;
}

}  // namespace pellora
