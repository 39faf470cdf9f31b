/*
 * Builds the download addresses of model files and decides which URLs belong to the primary or
 * alias host. Each configured name is trimmed, lower-cased and checked once, at construction, and
 * falls back to its own default if it does not pass. The URL check relies on those stored
 * lower-case forms.
 */
#include "inference/summary/ModelHubHosts.h"

#include "inference/summary/ModelInstallationManifest.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TypedDefaults.h"

#include <QStringList>

namespace pellora {

namespace {

bool isLabelCharacter(QChar character)
{
    return (character >= u'a' && character <= u'z') || (character >= u'0' && character <= u'9') || character == u'-';
}

bool isPlainHostName(const QString& name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    // split keeps empty parts, so a doubled, leading or trailing dot gives an empty label and the
    // name is refused.
    for (const QString& label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar character : label) {
            if (!isLabelCharacter(character))
                return false;
        }
    }
    return true;
}

// The added dot keeps matches on label borders: for the name a.b, x.a.b matches but xa.b does not.
bool matchesHost(const QString& host, const QString& name)
{
    return host == name || host.endsWith(u'.' + name);
}

}  // namespace

ModelHubHosts::ModelHubHosts()
    : primaryHost_(QString::fromLatin1(defaultPrimaryHost)), aliasHost_(QString::fromLatin1(defaultAliasHost))
{}

ModelHubHosts::ModelHubHosts(const QString& primaryHost, const QString& aliasHost)
    : primaryHost_(normalizedHost(primaryHost).value_or(QString::fromLatin1(defaultPrimaryHost))),
      aliasHost_(normalizedHost(aliasHost).value_or(QString::fromLatin1(defaultAliasHost)))
{}

ModelHubHosts ModelHubHosts::fromDefaults(const TypedDefaults& defaults)
{
    // A missing setting becomes an empty name, which fails the host check, so the constructor uses
    // that host's default.
    return ModelHubHosts(defaults.stringValue(QString::fromLatin1(primaryHostKey)).value_or(QString()),
                         defaults.stringValue(QString::fromLatin1(aliasHostKey)).value_or(QString()));
}

std::optional<QString> ModelHubHosts::normalizedHost(const QString& name)
{
    const QString host = Text::lowercased(Text::trimmed(name));
    if (!isPlainHostName(host))
        return std::nullopt;
    return host;
}

QString ModelHubHosts::baseAddress() const
{
    return QStringLiteral("https://") + primaryHost_ + u'/';
}

QUrl ModelHubHosts::downloadAddress(const ModelInstallationManifest& manifest, const QString& path) const
{
    // Strict mode yields an invalid URL for characters that are not allowed, instead of repairing
    // them.
    return QUrl(baseAddress() + manifest.repository() + QStringLiteral("/resolve/") + manifest.revision() + u'/' + path,
                QUrl::StrictMode);
}

bool ModelHubHosts::isAcceptable(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    // A user name or password in the URL is refused even when the host would match.
    if (!url.userInfo().isEmpty())
        return false;
    // The ASCII form, so that a look-alike international name matches nothing.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return false;
    return matchesHost(host, primaryHost_) || matchesHost(host, aliasHost_);
}

}  // namespace pellora
