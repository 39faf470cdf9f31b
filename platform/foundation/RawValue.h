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

}  // namespace pellora
