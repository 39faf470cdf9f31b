#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pellora {

// A character encoding that this machine can convert, with conversions that refuse invalid input
// instead of replacing it.
class TextEncoding {
public:
    // Resolves a charset name (IANA names and the converter's other aliases, any case); absent when
    // the name is unknown or its encoding cannot be converted here. Names are not trimmed.
    static std::optional<TextEncoding> fromName(QStringView name);
    static TextEncoding utf8();
    static TextEncoding windows1252();
    // GB 18030 as browsers read it: a lone byte 0x80 is the euro sign, as in code page 936, where
    // the standard itself leaves that byte undefined.
    static TextEncoding gb18030WithLoneEuroByte();

    // The converter's canonical name ("UTF-8", "ibm-5348_P100-1997", ...).
    const QString& name() const { return name_; }
    // The preferred MIME name ("ISO-8859-1"), else the IANA registered name, else the canonical name.
    QString ianaName() const;

    // The text of `bytes`; absent when a byte sequence is invalid or unmapped in this encoding,
    // including a sequence cut off at the end. No byte-order mark is removed.
    std::optional<QString> decode(const QByteArray& bytes) const;
    // The bytes of `text`; absent when a character has no mapping in this encoding.
    std::optional<QByteArray> encode(QStringView text) const;

    friend bool operator==(const TextEncoding& a, const TextEncoding& b)
    {
        return a.name_ == b.name_ && a.loneEuroByte_ == b.loneEuroByte_;
    }

private:
    explicit TextEncoding(QString canonicalName) : name_(std::move(canonicalName)) {}
    QString name_;
    bool loneEuroByte_ = false;
};

}  // namespace pellora
