/*
 * Assembles JavaScript source as text. make writes a head of constants, appends the embedded body
 * and closes a parenthesised function expression, and call adds the argument list that invokes it.
 * The body sits inside the same function as the head, so it can use the constants and pageURL
 * directly. Hosts, the template ID and the page URL go through literal, which keeps quotes and
 * backslashes in them from ending the string.
 */
#include "PelloraKit/Extraction/ReadabilityInvocationScript.h"

#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilder.h"
#include "PelloraKit/Extraction/ReadabilityLimits.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Json.h"

#include <QFile>

namespace pellora::ReadabilityInvocationScript {

namespace {

// Writes the text as a JSON string, quotes included, which serves as a JavaScript string literal.
QString literal(const QString& text)
{
    return QString::fromUtf8(Json::write(JsonValue(text.toStdString())));
}

std::optional<QString> usableHost(const QString& host)
{
    const QString lowered = host.trimmed().toLower();
    if (lowered.isEmpty() || SiteHostConfiguration::isPlaceholderHost(lowered))
        return std::nullopt;
    return lowered;
}

QString hostLiteral(const QString& host)
{
    const auto usable = usableHost(host);
    return usable ? literal(*usable) : QStringLiteral("null");
}

QString siteHosts(const ReadabilitySiteHosts& hosts)
{
    QStringList broadcaster;
    // Unusable hosts are skipped here rather than written as null, so the list may be shorter than
    // the input or empty.
    for (const QString& host : hosts.broadcaster)
        if (const auto usable = usableHost(host))
            broadcaster << literal(*usable);
    // The values are passed in one arg call, which substitutes them in a single pass; with chained
    // calls a "%3" inside a host would be replaced by a later value.
    return QStringLiteral("{wiki: %1, broadcaster: [%2], scienceNews: %3, recipe: %4, techNewsJa: %5, "
                          "techNewsJa2: %6, lifestyleMagazineJa: %7}")
        .arg(hostLiteral(hosts.wiki), broadcaster.join(QStringLiteral(", ")), hostLiteral(hosts.scienceNews),
             hostLiteral(hosts.recipe), hostLiteral(hosts.techNewsJa), hostLiteral(hosts.techNewsJa2),
             hostLiteral(hosts.lifestyleMagazineJa));
}

const QString& body()
{
    // The file is read on the first call and the text kept for the rest of the process. A failed
    // open ends the process through qFatal.
    static const QString text = [] {
        QFile file(KitLocalization::kitBundlePath() + QStringLiteral("/ReadabilityInvocation.js"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("the embedded ReadabilityInvocation.js is missing");
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

}  // namespace

QString make(const ReadabilitySiteHosts& hosts)
{
    QString head;
    // "use strict" has to be the first statement of the function to act as a directive, so the
    // constants come after it.
    head += QStringLiteral("(function (pageURL) {\n\"use strict\";\n");
    head += QStringLiteral("const SOURCE_TEMPLATE_ID = %1;\n")
                .arg(literal(ReadabilityHTMLDocumentBuilder::sourceTemplateID()));
    head += QStringLiteral("const MAX_DOM_ELEMENTS = %1;\n").arg(ReadabilityLimits::maximumDOMElements);
    head += QStringLiteral("const MAX_TEXT_BLOCKS = %1;\n").arg(ReadabilityLimits::maximumTextBlocks);
    head
        += QStringLiteral("const MAX_TEXT_BLOCK_CHARACTERS = %1;\n").arg(ReadabilityLimits::maximumTextBlockCharacters);
    head += QStringLiteral("const MAX_JSON_LD_CHARACTERS = %1;\n").arg(ReadabilityLimits::maximumJSONLDCharacters);
    head += QStringLiteral("const MAX_FIELD_CHARACTERS = %1;\n").arg(ReadabilityLimits::maximumFieldCharacters);
    head += QStringLiteral("const MAX_EXCERPT_CHARACTERS = %1;\n").arg(ReadabilityLimits::maximumExcerptCharacters);
    head += QStringLiteral("const MAX_URL_CHARACTERS = %1;\n").arg(ReadabilityLimits::maximumURLCharacters);
    head += QStringLiteral(
        "const URL_ATTRIBUTES = new Set([\"href\", \"src\", \"srcset\", \"imagesrcset\", \"action\", \"formaction\", "
        "\"xlink:href\", \"poster\", \"data\", \"background\", \"ping\", \"cite\", \"longdesc\", \"usemap\", "
        "\"manifest\", \"profile\", \"archive\", \"codebase\", \"classid\"]);\n");
    head += QStringLiteral("const BLOCK_SELECTOR = \"p, li, blockquote, pre, td\";\n");
    head += QStringLiteral("const SITE_HOSTS = %1;\n").arg(siteHosts(hosts));
    // The body is concatenated, not passed through arg, so "%" sequences in it stay intact. The
    // newline keeps a trailing line comment in the body from swallowing the closing "})".
    return head + body() + QStringLiteral("\n})");
}

QString call(const QString& script, const QUrl& pageURL)
{
    return script + QLatin1Char('(') + literal(pageURL.toString(QUrl::FullyEncoded)) + QLatin1Char(')');
}

}  // namespace pellora::ReadabilityInvocationScript
