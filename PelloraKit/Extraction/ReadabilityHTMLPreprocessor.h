#pragma once

#include <QString>

namespace pellora {

// Removes every style element and every script element that is not JSON-LD from a page, in one
// forward pass over its UTF-8 bytes, leaving every other byte as it was. Comments, CDATA sections
// inside svg or math, declarations and the content of the other raw-text elements are passed over
// without reading tags in them; inside svg or math nothing is removed; after an opening plaintext
// tag everything stays. Malformed markup never fails: whatever is unterminated runs to the end.
namespace ReadabilityHTMLPreprocessor {

QString preprocess(const QString& html);

}  // namespace ReadabilityHTMLPreprocessor

}  // namespace pellora
