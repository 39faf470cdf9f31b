#pragma once

#include "PelloraKit/Extraction/WebTextEncoding.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <string_view>

namespace pellora {

// A page body to text. The encoding candidates, in order and without repeats: the response
// header's charset, the charset a meta element declares in the first 8192 bytes
// (MetaCharsetScanner), UTF-8. Labels resolve as browsers resolve them (WebTextEncoding), and a
// meta declaration of UTF-16 stands for UTF-8. The first candidate that converts the whole body
// decides; no byte-order mark is looked at or removed.
namespace PageTextDecoding {

// The labels of windows-1252 in the table of labels. That encoding is ICU's windows-1252, which
// maps the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1
// controls of the same value, so no byte fails to convert in it.
inline constexpr std::array<std::string_view, 17> windows1252Labels{
    "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
    "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
    "us-ascii",       "windows-1252", "x-cp1252",
};

// The text of `body`. Throws PageFetchError::emptyBody for no bytes or for a first successful
// conversion that is blank (white space and line breaks only), PageFetchError::decodingFailed when
// no candidate converts it. The text is returned untrimmed.
QString decode(const QByteArray& body, const std::optional<QString>& headerCharset);

// A label trimmed of ASCII white space and lower-cased: the encoding the table of labels gives it
// when that converts here, else none. Quotes are not removed, so a quoted label resolves to
// nothing.
std::optional<WebTextEncoding> encoding(QStringView label);

}  // namespace PageTextDecoding

}  // namespace pellora
