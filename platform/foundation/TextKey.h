#pragma once

#include <QHash>
#include <QString>
#include <compare>
#include <cstddef>
#include <functional>

namespace pellora {

// A text as a key of maps and sets: holds the NFC form, so canonically equivalent texts are one
// key (composed and decomposed "ガ" alike). Ordered by NFC scalars, hashed by the NFC form.
class TextKey {
public:
    TextKey() = default;
    explicit TextKey(QStringView text);
    explicit TextKey(const QString& text) : TextKey(QStringView(text)) {}

    // The NFC form.
    const QString& text() const { return text_; }

    friend bool operator==(const TextKey& a, const TextKey& b) { return a.text_ == b.text_; }
    friend std::strong_ordering operator<=>(const TextKey& a, const TextKey& b);

private:
    QString text_;
};

inline size_t qHash(const TextKey& key, size_t seed = 0) noexcept
{
    return qHash(key.text(), seed);
}

}  // namespace pellora

template <>
struct std::hash<pellora::TextKey> {
    size_t operator()(const pellora::TextKey& key) const noexcept { return qHash(key.text()); }
};
