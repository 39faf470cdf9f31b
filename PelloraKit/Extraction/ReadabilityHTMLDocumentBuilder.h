#pragma once

#include <QString>

namespace pellora {

// Wraps a page for the offline web view: the reduced page (ReadabilityHTMLPreprocessor), escaped
// so that it cannot form markup, as the text of an inert template inside a document whose
// Content-Security-Policy forbids every load.
namespace ReadabilityHTMLDocumentBuilder {

// "pellora-untrusted-source"
QString sourceTemplateID();
// Everything before the escaped page (315 characters) and after it (25).
QString wrapperPrefix();
QString wrapperSuffix();

// Throws ReadabilityHTMLDocumentBuilderError::htmlTooLarge when the reduced HTML has more than
// ReadabilityLimits::maximumHTMLCharacters characters (counting stops just past the limit).
void checkLength(const QString& reducedHTML);
// "&", "<" and ">" as character references; everything else as it is.
QString escape(const QString& text);
// The three steps: preprocess, length check, wrap.
QString build(const QString& html);

}  // namespace ReadabilityHTMLDocumentBuilder

}  // namespace pellora
