#pragma once

#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilder.h"
#include "PelloraKit/Extraction/ReadabilityInvocationScript.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Json.h"
#include "tests/fixtures/platform/WebViewTestSupport.h"

#include <QFile>

namespace pellora::test {

// Hosts of the site rules in tests.
inline ReadabilitySiteHosts testSiteHosts()
{
    ReadabilitySiteHosts hosts;
    hosts.wiki = QStringLiteral("wiki.test");
    hosts.broadcaster = {QStringLiteral("broadcaster.test"), QStringLiteral("broadcaster-world.test")};
    hosts.scienceNews = QStringLiteral("science.test");
    hosts.recipe = QStringLiteral("recipes.test");
    hosts.techNewsJa = QStringLiteral("tech-ja.test");
    hosts.techNewsJa2 = QStringLiteral("tech-ja-2.test");
    hosts.lifestyleMagazineJa = QStringLiteral("magazine-ja.test");
    return hosts;
}

inline QString bundledReadability()
{
    QFile file(KitLocalization::kitBundlePath() + QStringLiteral("/Readability.js"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// A Readability stand-in that keeps the working document's body as the script left it and finds no
// article, for checking what the script did before Readability runs.
inline QString capturingReadability()
{
    return QStringLiteral("function Readability(doc) { this.doc = doc; }"
                          "Readability.prototype.parse = function () {"
                          "  window.capturedBody = this.doc.body.innerHTML; return null; };");
}

// Runs the invocation script the way the engine does, in a web view the test keeps, and gives its
// raw JSON text.
class ReadabilityScriptHarness {
public:
    QString run(const QString& html, const QString& pageURL, const QString& library = bundledReadability(),
                const ReadabilitySiteHosts& hosts = testSiteHosts(), const QString& prelude = QString())
    {
        view_ = std::make_unique<WebView>(WebViewConfiguration{});
        delegate_ = RecordingNavigationDelegate{};
        if (!loadDocument(*view_, delegate_, ReadabilityHTMLDocumentBuilder::build(html)))
            return QStringLiteral("<no load>");
        if (!prelude.isEmpty())
            runScript(*view_, prelude);
        runScript(*view_, library + QStringLiteral("\n;0"));
        const QVariant answer = runScript(
            *view_, ReadabilityInvocationScript::call(ReadabilityInvocationScript::make(hosts), QUrl(pageURL)));
        return answer.toString();
    }

    JsonValue runJson(const QString& html, const QString& pageURL, const QString& library = bundledReadability(),
                      const ReadabilitySiteHosts& hosts = testSiteHosts(), const QString& prelude = QString())
    {
        return Json::parse(run(html, pageURL, library, hosts, prelude).toUtf8(), true);
    }

    // The body as the capturing stand-in kept it.
    QString capturedBody(const QString& html, const QString& pageURL)
    {
        run(html, pageURL, capturingReadability());
        return runScript(*view_, QStringLiteral("window.capturedBody")).toString();
    }

    WebView& view() { return *view_; }

private:
    std::unique_ptr<WebView> view_;
    RecordingNavigationDelegate delegate_;
};

}  // namespace pellora::test
