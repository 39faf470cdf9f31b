#pragma once

#include "platform/foundation/RawName.h"
#include "platform/foundation/Text.h"

#include <QAnyStringView>
#include <QString>
#include <optional>
#include <string_view>

namespace pellora {

// `toRaw` and `fromRaw` of an enumeration declared with a table (see RawName.h).

// The raw text of `value`; empty for a value outside the table.
template <RawEnum E>
QString toRaw(E value)
{
    const std::string_view name = rawName(value);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// The case whose raw text is canonically equivalent to `raw` (compared after NFC, case-sensitive);
// absent for any other text.
template <RawEnum E>
std::optional<E> fromRaw(const QString& raw)
{
    const QString normalized = Text::nfc(raw);
    for (const RawName<E>& entry : rawNameTable<E>) {
        if (QAnyStringView::equal(normalized, QUtf8StringView(entry.name.data(), qsizetype(entry.name.size()))))
            return entry.value;
    }
    return std::nullopt;
}

// Legacy form, for enumerations not yet declared with a table: each such header specialises
// `fromRaw` and overloads `toRaw`.
template <typename E>
requires(!RawEnum<E>) std::optional<E> fromRaw(const QString& raw);

// For enumerations whose cases are 0..N-1 in the order of their raw texts (legacy form).
template <typename E, size_t N>
std::optional<E> lookUpRaw(const QString& raw, const std::array<const char*, N>& names)
{
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}

}  // namespace pellora
