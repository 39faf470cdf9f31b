#pragma once

#include "platform/foundation/JsonReader.h"

#include <QByteArray>
#include <QString>
#include <concepts>
#include <optional>
#include <string_view>

namespace pellora {

// A section of the site-host file: the hosts one site rule compares against. A rule declares its
// own section type, so adding a rule adds a type and a member of the file, nothing here:
//
//     struct SocialNetworkHosts {
//         static constexpr std::string_view sectionKey = "socialNetwork";
//         static SocialNetworkHosts fromJson(const JsonReader& in);
//     };
template <typename T>
concept SiteHostSection = requires(const JsonReader& in)
{
    {
        T::sectionKey
        } -> std::convertible_to<std::string_view>;
    {
        T::fromJson(in)
        } -> std::same_as<T>;
};

// The host names of the site rules, one JSON object per rule under the rule's key. The shipped file
// is the kit resource "SiteHosts.json"; its placeholder hosts lie under ".invalid" and match no real
// page until real hosts are put there. Tests build configurations of their own from JSON text.
class SiteHostConfiguration {
public:
    // An empty configuration: every section is absent.
    SiteHostConfiguration();

    // The kit resource, read and parsed once per process on first use. A resource that cannot be
    // read or parsed is logged and gives the empty configuration, so no site rule fires.
    static const SiteHostConfiguration& builtIn();

    // The document must be a JSON object. Throws DecodingError otherwise.
    static SiteHostConfiguration fromJson(const QByteArray& text);

    // The section of T, decoded with T::fromJson; absent when the file has no such member (or it is
    // null). A member that does not decode throws DecodingError.
    template <SiteHostSection T>
    std::optional<T> section() const
    {
        const JsonReader reader(document_);
        return reader.optional<T>(std::string_view(T::sectionKey));
    }

    // The same, absent also when the member does not decode (the failure is logged): for the rules'
    // defaults, which must never stop a fetch or an extraction.
    template <SiteHostSection T>
    std::optional<T> sectionIfValid() const
    {
        try {
            return section<T>();
        } catch (const Error& error) {
            logInvalidSection(std::string_view(T::sectionKey), error);
            return std::nullopt;
        }
    }

    // For section decoders: the non-empty host name of `key`, lower-cased. A missing key, another
    // type or a blank text throws DecodingError.
    static QString requiredHost(const JsonReader& in, std::string_view key);
    // The same for a host that is a value of its own (an element of an array of hosts).
    static QString host(const JsonReader& value);

    // Whether `host` is one of the shipped placeholders (".invalid", RFC 6761): such a host never
    // matches a real page.
    static bool isPlaceholderHost(const QString& host);

private:
    explicit SiteHostConfiguration(JsonValue document) : document_(std::move(document)) {}
    static void logInvalidSection(std::string_view key, const Error& error);

    JsonValue document_;
};

}  // namespace pellora
