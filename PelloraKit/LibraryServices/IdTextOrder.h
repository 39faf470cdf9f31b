#pragma once

#include "platform/foundation/Uuid.h"

#include <QList>
#include <QUuid>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace pellora::IdTextOrder {

// Records with an `id()` in ascending (or descending) order of the id's text, compared as text,
// stably. Never QUuid's own order, which compares the variant first.
// The key is the id's big-endian bytes: the text is those bytes as upper-case hex digits (with
// hyphens at fixed places), and '0'-'9' sort before 'A'-'F', so both orders agree, without
// making a text per record.
template <class R>
QList<std::shared_ptr<R>> sorted(QList<std::shared_ptr<R>> records, bool descending = false)
{
    std::vector<std::pair<std::array<quint8, 16>, std::shared_ptr<R>>> keyed;
    keyed.reserve(size_t(records.size()));
    for (auto& record : records) {
        keyed.emplace_back(Uuid::bytes(record->id()), std::move(record));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        return descending ? b.first < a.first : a.first < b.first;
    });
    QList<std::shared_ptr<R>> result;
    result.reserve(records.size());
    for (auto& entry : keyed)
        result.append(std::move(entry.second));
    return result;
}

}  // namespace pellora::IdTextOrder
