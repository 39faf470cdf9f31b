#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeAcquirer.h"
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"
#include "tests/support/HttpsTestServer.h"

#include <memory>

namespace pellora::test {

// The article host of an end-to-end test: HTTPS on 127.0.0.1 with the test certificate, reached by
// name through a fake resolver and the test address policy, as the intake's acquire seam fetches.
// Records every request, and holds them while told to.
class ArticleServer {
public:
    static constexpr const char* host = "a.test";
    static constexpr const char* articlePath = "/news/battery";

    ArticleServer();

    bool listen() { return server_.listen(); }
    // "https://a.test:<port>/news/battery"
    QString articleURL() const;
    // The article's own paragraphs, as its page carries them.
    static QString articleText();

    // While holding, requests wait unanswered; release() answers them.
    void hold() { server_.setHolding(true); }
    void release() { server_.releaseHeld(); }
    std::size_t heldCount() const { return server_.heldCount(); }
    const std::vector<HttpTestRequest>& requests() const { return server_.requests(); }
    void clearRequests() { server_.clearRecords(); }

    // A page fetcher of the product's rules with the test kit in place of the system's resolver,
    // address policy and trust store.
    HttpPageFetcher::Configuration fetcherConfiguration(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
                                                        MonotonicClock& clock) const;

    // The intake's acquire seam as the app builds it (this fetcher, the readability extractor on a
    // 5 s web view), for the companion of the test. Needs the web scheme registered.
    CompanionIntakeAcquirer acquirer(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
                                     MonotonicClock& clock) const;

private:
    HttpsTestServer server_;
    std::shared_ptr<FakeHostAddressResolver> resolver_ = std::make_shared<FakeHostAddressResolver>();
};

}  // namespace pellora::test
