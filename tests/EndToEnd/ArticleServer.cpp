/*
 * Serves one generated article over the HTTPS test server and builds the fetcher and acquirer that
 * can reach it. The page and the tests take their text from the same articleText(), so the two
 * cannot drift apart. acquirer() builds on fetcherConfiguration(), which starts from the standard
 * configuration and replaces the parts that would keep a fetch from a loopback host.
 */
#include "ArticleServer.h"

#include "PelloraKit/Extraction/ReadabilityContentExtractor.h"
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "platform/network/HostAddressResolutionTiming.h"
#include "tests/support/LoopbackAddressPolicy.h"

namespace pellora::test {

ArticleServer::ArticleServer()
{
    resolver_->answers[QString::fromLatin1(host)] = {ip("127.0.0.1")};
    server_.setHandler([](const HttpTestRequest& request) {
        HttpTestResponse response;
        if (request.target != articlePath) {
            response.status = 404;
            return response;
        }
        QByteArray body = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<title>A lasting battery</title></head><body><article><h1>A lasting battery</h1>";
        // Splits at the same blank line articleText() joins with, giving six <p> elements. The
        // text goes in unescaped, so it must stay free of '<' and '&'.
        for (const QString& paragraph : articleText().split(QStringLiteral("\n\n")))
            body += "<p>" + paragraph.toUtf8() + "</p>";
        body += "</article></body></html>";
        return HttpTestResponse::html(body);
    });
}

QString ArticleServer::articleURL() const
{
    return QString::fromLatin1(server_.url(host, articlePath));
}

QString ArticleServer::articleText()
{
    QStringList paragraphs;
    // The number makes each paragraph distinct, so a test can look for "cell number 6" to see that
    // the last one came through.
    for (int i = 1; i <= 6; ++i) {
        paragraphs.append(QStringLiteral("Engineers at the laboratory tested cell number %1 for a full year. It kept "
                                         "nine tenths of its charge after a thousand cycles, and its makers expect "
                                         "phones to carry it within two years.")
                              .arg(i));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

HttpPageFetcher::Configuration ArticleServer::fetcherConfiguration(
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, MonotonicClock& clock) const
{
    HttpPageFetcher::Configuration configuration = HttpPageFetcher::Configuration::standard(std::move(diagnostics));
    configuration.resolver = resolver_;
    configuration.resolutionTiming = std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5));
    configuration.addressPolicy = std::make_shared<LoopbackAddressPolicy>();
    configuration.loadingOptions.caBundlePath = testCaBundlePath();
    // Kept as a bare pointer: the clock must outlive the configuration and the fetchers made from
    // it.
    configuration.clock = &clock;
    return configuration;
}

CompanionIntakeAcquirer ArticleServer::acquirer(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
                                                MonotonicClock& clock) const
{
    auto engine = std::make_shared<WebViewReadabilityEngine>(std::chrono::seconds(5));
    // The fetcher and the extractor record to the same diagnostics, so the pointer is copied for
    // both, while the engine has one user and is moved.
    return CompanionIntakeAcquirer{
        std::make_shared<HttpPageFetcher>(fetcherConfiguration(diagnostics, clock)),
        std::make_shared<ReadabilityContentExtractor>(std::move(engine), diagnostics),
    };
}

}  // namespace pellora::test
