#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace pellora {

class ModelInstallationManifest;
class TypedDefaults;

// The model hub's two host names and the address policy built on them. Model files are fetched
// from https://<primary>/<repository>/resolve/<revision>/<path>; a response or a redirect is
// acceptable only on https, without user information, at one of the two hosts or a subdomain of
// one.
class ModelHubHosts {
public:
    static constexpr const char* primaryHostKey = "modelHubHost";
    static constexpr const char* aliasHostKey = "modelHubAliasHost";
    static constexpr const char* defaultPrimaryHost = "huggingface.co";
    static constexpr const char* defaultAliasHost = "hf.co";

    // The defaults.
    ModelHubHosts();
    // Each name trimmed and lower-cased; one that is empty or not a plain host name (with a
    // scheme, a port, a path, a "@" or anything but letters, digits, "-" and dots between labels)
    // is replaced by its default.
    ModelHubHosts(const QString& primaryHost, const QString& aliasHost);
    // From the settings "modelHubHost" and "modelHubAliasHost" of `defaults` (a missing value or
    // one that is not a string counts as empty).
    static ModelHubHosts fromDefaults(const TypedDefaults& defaults);

    const QString& primaryHost() const { return primaryHost_; }
    const QString& aliasHost() const { return aliasHost_; }

    // "https://<primary>/"
    QString baseAddress() const;
    // The address of one manifest file; never needs escaping under the manifest's rules.
    QUrl downloadAddress(const ModelInstallationManifest& manifest, const QString& path) const;
    // The hub address policy.
    bool isAcceptable(const QUrl& url) const;

    // The name as a host setting keeps it: trimmed and lower-cased, or absent when it is not a
    // plain host name.
    static std::optional<QString> normalizedHost(const QString& name);

private:
    QString primaryHost_;
    QString aliasHost_;
};

}  // namespace pellora
