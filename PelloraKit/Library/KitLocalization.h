#pragma once

#include "platform/foundation/Locale.h"
#include "platform/foundation/LocaleProvider.h"

#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace pellora {

// A key of the kit's string catalog with the values interpolated into it, as handed to the platform
// lookup. The key carries one format specifier per argument, as interpolated texts form their
// keys: "%lld" for an integer, "%@" for a text ("error.pageFetch.tooLarge %lld %lld"). The text
// found is filled with the arguments: specifiers in order take them in order, a positional one
// ("%2$lld") takes that argument, "%%" is a percent sign; a specifier without an argument stays as
// written.
struct LocalizationValue {
    using Argument = std::variant<qint64, QString>;

    QString key;
    std::vector<Argument> arguments{};
};

// Texts of the library module's string catalog in a language the caller chooses.
namespace KitLocalization {

// The platform lookup: the catalog text for the given locale (the current locale when none is
// given), falling back through its script and bare language; the key itself when there is none.
// Either is filled with the value's arguments.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale = std::nullopt);
// The kit text of a key: the platform lookup, then the raw catalog (whose default language is
// the first preferred one, then its source language), then the key itself. Never fails.
QString localized(const QString& key, const std::optional<Locale>& locale = std::nullopt);

// Both lookups against another bundle directory, for callers and tests with a catalog of their own.
QString localized(const LocalizationValue& value, const std::optional<Locale>& locale, const QString& bundlePath);
QString localized(const QString& key, const std::optional<Locale>& locale, const QString& bundlePath);

// `format` filled with `arguments` as described at LocalizationValue. With `groupingLocale`, an
// integer under a decimal specifier ("%lld", "%d", "%u") is written with that locale's grouping
// ("1,234" in en_US), as a locale-aware format does; hexadecimal stays plain.
QString formatted(const QString& format, const std::vector<LocalizationValue::Argument>& arguments,
                  const std::optional<Locale>& groupingLocale = std::nullopt);

// The user-facing text of an error, in the current locale: the description of a LocalizedError
// (the page fetch, enrichment, readability, summarizer, summarization-attempt, category-schema and
// summarization-service errors word themselves), a transport failure's text by its case
// ("error.transport.<case>"), one generic text otherwise.
QString localizedDescription(const std::exception& error);

// The kit resource bundle (embedded resources), resolved once per process.
const QString& kitBundlePath();

// The process-wide locale provider (processLocaleProvider), which every catalog of the process reads.
std::shared_ptr<const LocaleProvider> localeProvider();
void setLocaleProvider(std::shared_ptr<const LocaleProvider> provider);

}  // namespace KitLocalization

}  // namespace pellora
