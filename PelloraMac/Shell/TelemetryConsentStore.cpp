/*
 * Settles the consent once, in the constructor: a stored Bool wins, else the region's default is
 * taken and written back, so a later change of region no longer alters it. From then on reads are
 * answered from the member, and setEnabled() updates it together with the stored value.
 */
#include "PelloraMac/Shell/TelemetryConsentStore.h"

#include "platform/foundation/TypedDefaults.h"

#include <array>
#include <string_view>

namespace pellora {

namespace {

constexpr std::array<std::string_view, 42> optInRegions{
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE",
    "IT", "LV", "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS",
    "LI", "NO", "GB", "GI", "IM", "JE", "GG", "CH", "AX", "GF", "GP", "MQ", "RE", "YT"};

}  // namespace

TelemetryConsentStore::TelemetryConsentStore(std::shared_ptr<TypedDefaults> defaults,
                                             const std::optional<QString>& region, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults))
{
    const QString key = QString::fromLatin1(enabledKey);
    if (const auto stored = defaults_->boolValue(key)) {
        isEnabled_ = *stored;
        return;
    }
    isEnabled_ = regionDefault(region);
    defaults_->set(key, DefaultsValue(isEnabled_));
}

bool TelemetryConsentStore::regionDefault(const std::optional<QString>& region)
{
    if (!region)
        return true;
    // Upper-casing lets "de" match "DE". The whole text is compared, so "DE-BY" matches no entry
    // and yields true.
    const QByteArray code = region->toUpper().toLatin1();
    for (const auto listed : optInRegions) {
        if (std::string_view(code.constData(), code.size()) == listed)
            return false;
    }
    return true;
}

void TelemetryConsentStore::setEnabled(bool enabled)
{
    // Compared before the member is overwritten, and announced only after storing, so a listener
    // finds the new value in both places.
    const bool changed = enabled != isEnabled_;
    isEnabled_ = enabled;
    defaults_->set(QString::fromLatin1(enabledKey), DefaultsValue(enabled));
    if (changed)
        emit isEnabledChanged(enabled);
}

}  // namespace pellora
