/*
 * Reads the site-host file into a JSON object and supplies the checks with which section types
 * decode their hosts. Parsing errors are thrown by fromJson, while builtIn turns them into a
 * warning and an empty object. Sections are decoded on request, so an invalid one affects only its
 * own rule.
 */
#include "PelloraKit/Extraction/SiteHostConfiguration.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Text.h"

#include <QFile>

PELLORA_LOGGING_CATEGORY(lcSiteHosts, "SiteHosts")

namespace pellora {

namespace {
// The shipped file is a few hundred bytes; anything far larger is not it.
constexpr qint64 maximumFileBytes = 256 * 1024;
}  // namespace

// An empty object, the same shape fromJson insists on, so section lookups need no special case.
SiteHostConfiguration::SiteHostConfiguration() : document_(JsonValue::object()) {}

const SiteHostConfiguration& SiteHostConfiguration::builtIn()
{
    static const SiteHostConfiguration configuration = [] {
        QFile file(KitLocalization::kitBundlePath() + QStringLiteral("/SiteHosts.json"));
        // The size is tested before readAll(), so an oversized file is not loaded; exactly 262144
        // bytes still passes.
        if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes) {
            qCWarning(lcSiteHosts) << "The site-host resource cannot be read; no site rule applies";
            return SiteHostConfiguration();
        }
        try {
            return fromJson(file.readAll());
        } catch (const Error& error) {
            qCWarning(lcSiteHosts) << "The site-host resource is invalid; no site rule applies:"
                                   << error.debugDescription();
            return SiteHostConfiguration();
        }
    }();
    return configuration;
}

SiteHostConfiguration SiteHostConfiguration::fromJson(const QByteArray& text)
{
    JsonValue document = Json::parse(text);
    if (!document.is_object())
        JsonReader(document).failTypeMismatch("Dictionary<String, Any>");
    return SiteHostConfiguration(std::move(document));
}

QString SiteHostConfiguration::requiredHost(const JsonReader& in, std::string_view key)
{
    return host(in.member(key));
}

QString SiteHostConfiguration::host(const JsonReader& value)
{
    // Trimming comes before the blank test: " Example.COM " becomes "example.com", and a text of
    // spaces alone is rejected.
    const QString host = Text::trimmed(value.decode<QString>()).toLower();
    if (host.isEmpty())
        value.failDataCorrupted(QStringLiteral("A site host must not be blank."));
    return host;
}

bool SiteHostConfiguration::isPlaceholderHost(const QString& host)
{
    const QString lowered = host.toLower();
    // The leading dot makes it a whole label: "wiki.invalid" and "wiki.invalid." match,
    // "notinvalid" does not.
    return lowered == QLatin1String("invalid") || lowered.endsWith(QLatin1String(".invalid"))
        || lowered.endsWith(QLatin1String(".invalid."));
}

void SiteHostConfiguration::logInvalidSection(std::string_view key, const Error& error)
{
    // The length is passed because a string_view need not end in a null character.
    qCWarning(lcSiteHosts) << "Site-host section" << QLatin1String(key.data(), qsizetype(key.size()))
                           << "is invalid; its rule does not apply:" << error.debugDescription();
}

}  // namespace pellora
