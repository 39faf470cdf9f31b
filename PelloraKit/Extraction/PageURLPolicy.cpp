/*
 * Turns a URL string into a normalised https target, or refuses it by throwing. The host takes one
 * of two paths, bracketed IPv6 literal or name; a name is percent-decoded, converted to ASCII if
 * needed, read back through the URL parser and only then checked label by label. Each step relies
 * on the one before, so their order matters. The host and the URL of the target both come from the
 * normalised parts, not from the input text.
 */
#include "PelloraKit/Extraction/PageURLPolicy.h"

#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/network/IpAddress.h"

#include <QList>
#include <unicode/uidna.h>

namespace pellora::PageURLPolicy {

namespace {

// Does not return, so code after a failed check may rely on that check, for instance when it
// dereferences an optional.
[[noreturn]] void refuse(PageFetchError::Case kind = PageFetchError::Case::invalidURL)
{
    throw PageFetchError(kind);
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// Expects decoded text, so that an escaped delimiter is seen: "a%2Fb" arrives as "a/b" and is
// refused. Working on whole code points gives characters outside the basic plane their real
// category.
bool hasForbiddenCharacter(const QString& host)
{
    for (char32_t code : host.toUcs4()) {
        const auto category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
        // The bound must come first, because the cast to char could fold a larger code point onto
        // a delimiter: U+012F would become "/".
        if (code < 0x80 && QByteArrayView("@:/\\?#[]").contains(char(code)))
            return true;
    }
    return false;
}

// UTS #46 to ASCII; absent when the conversion reports any error.
std::optional<QString> toAsciiHost(const QString& host)
{
    UErrorCode status = U_ZERO_ERROR;
    // Opened once, on the first call, and kept; if that fails, the null pointer stays and later
    // non-ASCII hosts are refused as well.
    static UIDNA* const idna
        = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (!idna)
        return std::nullopt;
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    char16_t output[512];
    const int32_t length = uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(host.utf16()), int32_t(host.size()),
                                             reinterpret_cast<UChar*>(output), 512, &info, &status);
    // Problems with the name itself are reported in info.errors while status may still read as
    // success, so both are needed.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length > 512)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar*>(output), length);
}

// The host as a fresh https URL reads it back, percent-decoded.
std::optional<QString> readBackHost(const QString& host)
{
    UrlComponents fresh;
    fresh.scheme = QStringLiteral("https");
    fresh.host = host;
    fresh.percentEncodedPath = QStringLiteral("/");
    const auto text = fresh.string();
    if (!text)
        return std::nullopt;
    const auto parsed = UrlComponents::parse(*text);
    if (!parsed || !parsed->hasNonEmptyHost())
        return std::nullopt;
    return UrlComponents::percentDecoded(*parsed->host);
}

}  // namespace

// Expects the host already lower-cased and without a final dot: "Example.com" fails on the capital
// and "example.com." on the empty last label. Underscores are refused too.
bool isValidHostName(QStringView host)
{
    const QByteArray bytes = host.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 253)
        return false;
    for (const QByteArray& label : bytes.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
            return false;
        for (char c : label) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        }
    }
    return true;
}

ValidatedPageTarget validate(const QString& url)
{
    auto components = UrlComponents::parse(url);
    if (!components || !components->scheme)
        refuse();
    const QString scheme = components->scheme->toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        refuse();
    // Tests presence, not content, so user info that is present but empty is refused as well.
    if (components->userInfo)
        refuse();
    if (!components->hasNonEmptyHost())
        refuse();
    const auto decodedHost = UrlComponents::percentDecoded(*components->host);
    if (!decodedHost || decodedHost->isEmpty())
        refuse();
    components->scheme = QStringLiteral("https");

    ValidatedPageTarget target;
    // This is a reference, so it changes once components->host is assigned below; read it only
    // before that.
    const QString& rawHost = *components->host;
    if (rawHost.startsWith(u'[') && rawHost.endsWith(u']')) {
        const QString literal = decodedHost->mid(1, decodedHost->size() - 2);
        // Admits hex digits, colons and dots only, so a zone suffix such as "%eth0" is refused.
        for (QChar c : literal) {
            if (!(isxdigit(c.toLatin1()) && c.unicode() < 0x80) && c != u':' && c != u'.')
                refuse();
        }
        const auto address = IpAddress::parseLiteral(literal);
        if (!address || address->isIPv4())
            refuse();
        target.host = literal.toLower();
        components->host = u'[' + target.host + u']';
    } else {
        if (hasForbiddenCharacter(*decodedHost))
            refuse();
        QString host = *decodedHost;
        if (!isAscii(host)) {
            auto ascii = toAsciiHost(host);
            if (!ascii)
                refuse();
            host = *ascii;
        }
        const auto readBack = readBackHost(host);
        if (!readBack || !isAscii(*readBack))
            refuse();
        host = readBack->toLower();
        // One final dot is tolerated and removed below, so "example.com." becomes "example.com",
        // while "example.com.." is refused.
        if (host.startsWith(u'.') || host.contains(QLatin1String("..")))
            refuse();
        if (host.endsWith(u'.'))
            host.chop(1);
        if (!isValidHostName(host))
            refuse();
        target.host = host;
        components->host = host;
    }
    // Compared after normalising, so "LOCALHOST." is caught as well.
    if (target.host == QLatin1String("localhost") || target.host.endsWith(QLatin1String(".localhost")))
        refuse(PageFetchError::Case::addressNotPublic);

    if (components->port && !components->port->isEmpty()) {
        // More than five characters become an empty string, which toInt rejects; "000443" is
        // refused although its value would fit. A colon without digits skips this block and leaves
        // target.port at its default.
        const QString digits = components->port->size() > 5 ? QString() : *components->port;
        bool ok = false;
        const int port = digits.toInt(&ok);
        if (!ok || port > 65535)
            refuse();
        target.port = port;
    }
    const auto text = components->string();
    if (!text)
        refuse();
    target.url = *text;
    return target;
}

// Runs the whole validation, so it throws for a bad scheme or port too, not just for a bad host.
QString validatedHost(const QString& url)
{
    return validate(url).host;
}

}  // namespace pellora::PageURLPolicy
