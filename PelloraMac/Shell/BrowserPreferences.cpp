/*
 * Reads the open mode and the prewarming switch from the defaults when constructed, so a later
 * change to the defaults does not reach an existing object.
 */
#include "PelloraMac/Shell/BrowserPreferences.h"

#include "platform/foundation/TypedDefaults.h"

namespace pellora {

namespace {

// The defaults' Boolean reading of a stored value.
bool booleanReading(const DefaultsValue& value)
{
    if (const auto flag = value.toBool())
        return *flag;
    if (const auto integer = value.toInteger())
        return *integer != 0;
    if (const auto number = value.toDouble())
        return *number != 0.0;
    return false;
}

}  // namespace

BrowserPreferences::BrowserPreferences(std::shared_ptr<TypedDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults))
{
    openMode_ = defaults_->stringValue(QString::fromLatin1(openModeKey)) == QStringLiteral("safari")
        ? BrowserOpenMode::safari
        : BrowserOpenMode::inApp;
    // Looked up as a raw value so that a missing entry, which means true, stays apart from a
    // stored false.
    const auto stored = defaults_->value(QString::fromLatin1(prewarmingKey));
    isPrewarmingEnabled_ = stored ? booleanReading(*stored) : true;
}

}  // namespace pellora
