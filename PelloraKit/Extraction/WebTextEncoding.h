#pragma once

#include "platform/foundation/TextEncoding.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace pellora {

// An encoding as browsers name it: one entry of the web's table of encoding labels, shipped as the
// kit resource "EncodingLabels.json" (every label a page may declare and the encoding it names),
// read once per process on first use. Each encoding converts with the converter of the same
// repertoire: "GBK" and "gb18030" with GB 18030, "EUC-KR" with code page 949, "Big5" with
// Big5-HKSCS, "Shift_JIS" with code page 932, "windows-1252" (the latin1 and ASCII labels) with
// code page 1252, and so on. Conversions refuse invalid input, as TextEncoding's do.
class WebTextEncoding {
public:
    // The encoding a label names: the label, trimmed of ASCII white space and lower-cased, is looked
    // up in the table. Absent for a label the table does not list (quoted labels included).
    static std::optional<WebTextEncoding> forLabel(QStringView label);
    // Every encoding of the table, in the table's order.
    static std::vector<WebTextEncoding> all();
    static WebTextEncoding utf8();
    static WebTextEncoding windows1252();

    // The table's name of the encoding: "UTF-8", "GBK", "EUC-KR", "replacement", ...
    const QString& name() const;
    // Whether this machine converts it. ISO-8859-16 is the one encoding of the table that the
    // converters lack.
    bool canConvert() const;
    // The text of `bytes`; absent when a byte sequence is invalid in the encoding or it cannot be
    // converted here. "replacement" (the labels of encodings that browsers refuse to read) converts
    // no bytes at all, "x-user-defined" maps bytes 0x80 to 0xFF to U+F780 to U+F7FF. No byte-order
    // mark is removed.
    std::optional<QString> decode(const QByteArray& bytes) const;
    // What a meta element declaring this encoding stands for, as browsers read it: UTF-8 for
    // UTF-16BE and UTF-16LE (a page that could declare itself in a meta element is not UTF-16),
    // windows-1252 for x-user-defined, otherwise this encoding.
    WebTextEncoding declaredInMeta() const;

    friend bool operator==(WebTextEncoding a, WebTextEncoding b) { return a.index_ == b.index_; }

private:
    explicit WebTextEncoding(std::size_t index) : index_(index) {}
    std::size_t index_;
};

}  // namespace pellora
