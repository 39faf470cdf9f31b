/*
 * Turns a page into a document that shows nothing of it as markup: build reduces the page, checks
 * the reduced length and joins the escaped text between a fixed prefix and suffix. The length is
 * measured after reduction, so removed styles and scripts do not count, and before escaping, so
 * the longer character references do not count either. No state is kept between calls, and a page
 * over the limit leaves build as an exception before any wrapping.
 */
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilder.h"

#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilderError.h"
#include "PelloraKit/Extraction/ReadabilityHTMLPreprocessor.h"
#include "PelloraKit/Extraction/ReadabilityLimits.h"
#include "platform/foundation/Text.h"

namespace pellora::ReadabilityHTMLDocumentBuilder {

QString sourceTemplateID()
{
    return QStringLiteral("pellora-untrusted-source");
}

QString wrapperPrefix()
{
    return QStringLiteral("<!doctype html><html><head>"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'none'; "
                          "media-src 'none'; font-src 'none'; style-src 'none'; frame-src 'none'; object-src 'none'; "
                          "connect-src 'none'; base-uri 'none'; form-action 'none'\">"
                          "</head><body><template id=\"")
        + sourceTemplateID() + QStringLiteral("\">");
}

QString wrapperSuffix()
{
    return QStringLiteral("</template></body></html>");
}

void checkLength(const QString& reducedHTML)
{
    constexpr qsizetype maximum = qsizetype(ReadabilityLimits::maximumHTMLCharacters);
    // A character takes at least one UTF-16 unit, so a text of at most 2,000,000 units cannot
    // exceed the limit and skips the costlier cluster count.
    if (reducedHTML.size() <= maximum)
        return;
    if (Text::prefixGraphemes(reducedHTML, maximum).size() < reducedHTML.size())
        throw ReadabilityHTMLDocumentBuilderError::htmlTooLarge(ReadabilityLimits::maximumHTMLCharacters);
}

// By UTF-16 unit rather than by character: a "<" that begins a cluster with a combining mark is
// escaped too, which the template gives back as the same text.
QString escape(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + text.size() / 16);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        QLatin1String replacement;
        if (c == u'&')
            replacement = QLatin1String("&amp;");
        else if (c == u'<')
            replacement = QLatin1String("&lt;");
        else if (c == u'>')
            replacement = QLatin1String("&gt;");
        else
            continue;
        // Copies the plain run since the last replacement: for "a<b" the "<" at 1 appends "a" and
        // then "&lt;", and copied becomes 2, which leaves "b" for the append after the loop.
        escaped.append(QStringView(text).mid(copied, i - copied));
        escaped.append(replacement);
        copied = i + 1;
    }
    escaped.append(QStringView(text).mid(copied));
    return escaped;
}

QString build(const QString& html)
{
    const QString reduced = ReadabilityHTMLPreprocessor::preprocess(html);
    checkLength(reduced);
    return wrapperPrefix() + escape(reduced) + wrapperSuffix();
}

}  // namespace pellora::ReadabilityHTMLDocumentBuilder
