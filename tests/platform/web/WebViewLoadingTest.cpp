// How the offline web view loads its one document and refuses everything else, as measured on
// Qt 6.4.
#include "tests/fixtures/platform/WebViewTestSupport.h"

#include <QElapsedTimer>

using namespace pellora;
using namespace pellora::test;

// Qt WebEngine needs custom URL schemes registered before the application object is created, so
// the registration is handed over during static initialisation. The bool just gives that call a
// place to happen.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

TEST(WebViewLoadingTest, ServesTheDocumentAsUtf8)
{
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    // Mixes three-byte characters, surrogate pairs, a joined emoji sequence and an accented
    // letter, so a wrong charset anywhere on the way would change the text.
    const QString text = QStringLiteral("日本語のテキスト 🇯🇵👩‍👩‍👧 café");
    ASSERT_TRUE(loadDocument(view, delegate, QStringLiteral("<!doctype html><p id=\"t\">") + text));
    EXPECT_EQ(runScript(view, QStringLiteral("document.getElementById('t').textContent")).toString(), text);
    // The document declares no charset itself, so UTF-8 has to come from the way it is served.
    EXPECT_EQ(runScript(view, QStringLiteral("document.characterSet")).toString(), QStringLiteral("UTF-8"));
    EXPECT_EQ(delegate.actions.size(), 1u);
    EXPECT_EQ(delegate.actions[0].url, view.documentUrl());
}

TEST(WebViewLoadingTest, ATenMegabyteDocumentLoadsWhole)
{
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    // That is 10,485,760 characters of one UTF-8 byte each, far past the 2 MB at which Qt's own
    // setHtml() stops showing content.
    const QString filler(10 * 1024 * 1024, u'x');
    QElapsedTimer timer;
    timer.start();
    // A template's content is parsed but not rendered, so the whole text can be counted without
    // laying out one enormous word.
    ASSERT_TRUE(loadDocument(view, delegate, QStringLiteral("<!doctype html><template id=\"t\">") + filler));
    EXPECT_EQ(runScript(view, QStringLiteral("document.getElementById('t').content.textContent.length")).toInt(),
              filler.size());
    RecordProperty("loadMilliseconds", int(timer.elapsed()));
}

TEST(WebViewLoadingTest, ARefusedNavigationReportsLoadEventsForItsOwnUrl)
{
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    ASSERT_TRUE(loadDocument(view, delegate, QStringLiteral("<!doctype html><p>first</p>")));
    const QUrl other = WebDocumentScheme::makeDocumentUrl();
    // The trailing 0 becomes the script's value in place of the assigned URL.
    runScript(view, QStringLiteral("location.href = '%1'; 0").arg(other.toString()));
    // The first load used up the delegate's single allowance, so this second main-frame navigation
    // is recorded and then cancelled.
    ASSERT_TRUE(spinUntil([&] { return delegate.actions.size() == 2; }, webLimit));
    EXPECT_EQ(delegate.actions[1].url, other);
    EXPECT_EQ(delegate.actions[1].target, WebNavigationTarget::mainFrame);
    ASSERT_TRUE(spinUntil([&] { return !delegate.failed.empty(); }, webLimit));
    // The failure carries the refused URL, not that of the document still showing, so a listener
    // has to compare URLs to know which load failed.
    EXPECT_EQ(delegate.failed.back(), other);
    // The first document is still there.
    EXPECT_EQ(runScript(view, QStringLiteral("document.body.textContent")).toString(), QStringLiteral("first"));
    EXPECT_EQ(delegate.finished, std::vector<QUrl>{view.documentUrl()});
}

TEST(WebViewLoadingTest, TheDenyAllPolicyRefusesImagesAndFramesBeforeAnyRequest)
{
    ConnectionCounter server;
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    int refused = 0;
    // Counts refusals by the view's own request filter. It staying at zero shows that the content
    // policy stopped the requests earlier.
    QObject::connect(&view, &WebView::requestRefused, [&] { ++refused; });
    ASSERT_TRUE(loadDocument(view, delegate, denyAllDocumentHead() + QStringLiteral("<body></body></html>")));
    // The listener is added before the elements, so neither violation can be missed. The names are
    // sorted when read because the two events may come in either order.
    runScript(view,
              QStringLiteral("window.violations = [];"
                             "document.addEventListener('securitypolicyviolation',"
                             "  e => violations.push(e.effectiveDirective));"
                             "var img = document.createElement('img'); img.src = '%1';"
                             "document.body.appendChild(img);"
                             "var frame = document.createElement('iframe'); frame.src = '%2';"
                             "document.body.appendChild(frame); 0")
                  .arg(server.url(QStringLiteral("/image")), server.url(QStringLiteral("/frame"))));
    ASSERT_TRUE(spinUntil([&] { return runScript(view, QStringLiteral("violations.length")).toInt() == 2; }, webLimit));
    EXPECT_EQ(runScript(view, QStringLiteral("violations.sort().join(',')")).toString(),
              QStringLiteral("frame-src,img-src"));
    // The violations are already in, so these extra turns give a stray request time to reach the
    // server before the counts are checked.
    spinTurns(20);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(server.connections(), 0);
    // Only the document itself was put to the delegate: the blocked frame never became a
    // navigation, unlike in the next test.
    EXPECT_EQ(delegate.actions.size(), 1u);
}

TEST(WebViewLoadingTest, WithoutThePolicyNoSubresourceLeavesTheDocumentScheme)
{
    ConnectionCounter server;
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    ASSERT_TRUE(loadDocument(view, delegate, QStringLiteral("<!doctype html><body></body>")));
    const QUrl frameUrl(server.url(QStringLiteral("/frame")));
    // Both fetch and XMLHttpRequest report their own failure, which makes the two awaited below;
    // the frame adds none and is checked through the delegate. The placeholder %2 occurs twice and
    // both places are filled.
    runScript(view,
              QStringLiteral("window.failures = [];"
                             "var frame = document.createElement('iframe'); frame.src = '%1';"
                             "document.body.appendChild(frame);"
                             "fetch('%2').catch(e => failures.push('fetch'));"
                             "var xhr = new XMLHttpRequest(); xhr.onerror = () => failures.push('xhr');"
                             "xhr.open('GET', '%2'); xhr.send(); 0")
                  .arg(frameUrl.toString(), server.url(QStringLiteral("/fetch"))));
    ASSERT_TRUE(spinUntil([&] { return runScript(view, QStringLiteral("failures.length")).toInt() == 2; }, webLimit));
    // The frame is a navigation the delegate refuses; the rest is refused as local content.
    ASSERT_EQ(delegate.actions.size(), 2u);
    EXPECT_EQ(delegate.actions[1].url, frameUrl);
    EXPECT_EQ(delegate.actions[1].target, WebNavigationTarget::subFrame);
    EXPECT_EQ(server.connections(), 0);
}

TEST(WebViewLoadingTest, TheInterceptorRefusesEveryRequestButTheDocumentsOwn)
{
    ConnectionCounter server;
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    // With the delegate allowing everything, the interceptor is the one barrier left. Otherwise
    // the delegate would cancel the load first and nothing would be reported as refused.
    delegate.allowAll = true;
    std::vector<QUrl> refused;
    QObject::connect(&view, &WebView::requestRefused, [&](const QUrl& url) { refused.push_back(url); });
    ASSERT_TRUE(loadDocument(view, delegate, QStringLiteral("<!doctype html><body>first</body>")));
    // Content-initiated navigations and requests never get this far (see above); a load asked of
    // the page directly does, and even one the delegate allows is refused.
    const QUrl elsewhere(server.url(QStringLiteral("/elsewhere")));
    view.page()->load(elsewhere);
    // The refusal and the failed navigation are reported separately, so both are awaited.
    ASSERT_TRUE(spinUntil([&] { return !refused.empty() && !delegate.failed.empty(); }, webLimit));
    // The handler was connected before the document loaded, so a single entry also proves that the
    // document's own request passed.
    EXPECT_EQ(refused, std::vector<QUrl>{elsewhere});
    EXPECT_EQ(delegate.failed.back(), elsewhere);
    EXPECT_EQ(server.connections(), 0);
}

TEST(WebViewLoadingTest, DomParserDocumentsRunNoScriptOrHandler)
{
    ConnectionCounter server;
    WebViewConfiguration configuration;
    // Page scripts are switched on, so that the silence of the parsed document can't be explained
    // by JavaScript being off.
    configuration.allowsContentJavaScript = true;
    WebView view{configuration};
    RecordingNavigationDelegate delegate;
    ASSERT_TRUE(loadDocument(view, delegate, QStringLiteral("<!doctype html><body></body>")));
    // The C++ literal gives the script <\/script>, which JavaScript reads as </script>. The global
    // "parsed" stays available to the later calls.
    runScript(view,
              QStringLiteral("var parsed = new DOMParser().parseFromString("
                             "  '<img src=\"%1\" onerror=\"document.title=1\">"
                             "<script>document.title = 2<\\/script><p>kept</p>', 'text/html');"
                             "0")
                  .arg(server.url(QStringLiteral("/image"))));
    spinTurns(20);
    EXPECT_EQ(runScript(view, QStringLiteral("parsed.querySelector('p').textContent")).toString(),
              QStringLiteral("kept"));
    // The handler would set the title to 1 and the script to 2. Neither document has a title of
    // its own, so a bare separator means that neither ran.
    EXPECT_EQ(runScript(view, QStringLiteral("document.title + '|' + parsed.title")).toString(), QStringLiteral("|"));
    EXPECT_EQ(server.connections(), 0);
}

TEST(WebViewLoadingTest, NewWindowsReachTheUIDelegateAndDownloadLinksThePolicy)
{
    WebViewConfiguration configuration;
    configuration.allowsContentJavaScript = true;
    // Lets window.open() work without a user gesture, which a script run from a test doesn't have.
    configuration.javaScriptCanOpenWindowsAutomatically = true;
    WebView view{configuration};
    RecordingNavigationDelegate delegate;
    ASSERT_TRUE(loadDocument(view, delegate,
                             QStringLiteral("<!doctype html><body>"
                                            "<a id=\"w\" href=\"%1\" target=\"_blank\">window</a></body>")
                                 .arg(WebDocumentScheme::makeDocumentUrl().toString())));
    // The delegate counts the request and returns no view, so no window comes of it.
    runScript(view, QStringLiteral("window.open('about:blank'); 0"));
    ASSERT_TRUE(spinUntil([&] { return delegate.windowRequests >= 1; }, webLimit));
    runScript(view,
              QStringLiteral("var a = document.createElement('a'); a.href = location.href; a.download = 'x.html';"
                             "document.body.appendChild(a); a.click(); 0"));
    // Qt cannot tell at policy time that it would download: the delegate sees a navigation.
    ASSERT_TRUE(spinUntil([&] { return delegate.actions.size() == 2; }, webLimit));
    // Entry 0 is the initial load and entry 1 the click on the download link, so window.open()
    // added no policy decision of its own.
    EXPECT_EQ(delegate.actions[1].url, view.documentUrl());
    EXPECT_EQ(delegate.actions[1].target, WebNavigationTarget::mainFrame);
    EXPECT_FALSE(delegate.actions[1].shouldPerformDownload);
    // The delegate cancels the click because its one allowance is spent; the extra turns would let
    // a download show up if one started anyway.
    spinTurns(20);
    EXPECT_TRUE(delegate.downloads.empty());
}

}  // namespace
