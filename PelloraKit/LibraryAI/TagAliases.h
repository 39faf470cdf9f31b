#pragma once

#include "platform/foundation/TextKey.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace pellora {

// Aliases by tag name, in the order the names were first given. Names are keys by their NFC form;
// two maps are equal when they hold the same names with the same lists, whatever their order.
class TagAliases {
public:
    using Entry = std::pair<TextKey, QStringList>;

    TagAliases() = default;
    TagAliases(std::initializer_list<std::pair<QString, QStringList>> entries)
    {
        for (const auto& [name, aliases] : entries)
            set(name, aliases);
    }

    // Null when the name has no entry.
    const QStringList* find(const QString& name) const
    {
        const TextKey key(name);
        for (const auto& entry : entries_)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    // Replaces the name's list, or appends a new entry.
    void set(const QString& name, QStringList aliases)
    {
        const TextKey key(name);
        for (auto& entry : entries_)
            if (entry.first == key) {
                entry.second = std::move(aliases);
                return;
            }
        entries_.emplace_back(key, std::move(aliases));
    }

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    friend bool operator==(const TagAliases& a, const TagAliases& b)
    {
        if (a.entries_.size() != b.entries_.size())
            return false;
        for (const auto& [key, aliases] : a.entries_) {
            const QStringList* other = b.find(key.text());
            if (!other || *other != aliases)
                return false;
        }
        return true;
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace pellora
