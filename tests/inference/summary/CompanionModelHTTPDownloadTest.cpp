/*
 * Runs the blocking model download against a local HTTPS server and checks the progress it
 * reports, the error it throws and what it leaves on disk. A test sets a handler on the server,
 * starts a download on a worker thread while its own thread serves the requests, and then examines
 * the returned Outcome, the scratch folder and the server's request log. Errors cross the thread
 * boundary as exception pointers and are told apart by type: a refused response or wrong size, a
 * transport error, or a file system error. Downloads within a test share one destination path, and
 * a file already there changes the next request, so tests that download again after keeping a file
 * remove it first unless they want a continuation.
 */
#include "inference/summary/CompanionModelHTTPDownload.h"

#include "ModelTestFiles.h"
#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/network/TransportError.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace pellora;
using namespace pellora::test;
using Case = CompanionModelInstallerFailure::Case;

namespace {

// The hub is "social.test" with the alias "b.test"; every name reaches the test server.
class CompanionModelHTTPDownloadTest : public testing::Test {
protected:
    CompanionModelHTTPDownloadTest() : hub(QStringLiteral("social.test"), QStringLiteral("b.test"))
    {
        // The server listens before a test body runs because transport() builds its options from
        // the port. A constructor cannot use the fatal ASSERT macros, hence EXPECT.
        EXPECT_TRUE(server.listen());
    }

    // The total limit defaults to a day (86400 seconds), so it plays no part unless a test lowers
    // it. A timeout test shortens just one of the two limits, which shows which of them ended the
    // transfer.
    CompanionModelHTTPDownload transport(std::chrono::seconds stall = std::chrono::seconds(60),
                                         std::chrono::seconds total = std::chrono::seconds(86400)) const
    {
        CompanionModelHTTPDownload::Options options = loopbackOptions(server.port());
        options.stallTimeout = stall;
        options.totalTimeout = total;
        return CompanionModelHTTPDownload(hub, options);
    }

    static QUrl address(const QString& host, const QString& path = QStringLiteral("/file"))
    {
        return QUrl(QStringLiteral("https://") + host + path);
    }

    struct Outcome {
        // Null when the download returned normally.
        std::exception_ptr error;
        // The byte counts handed to the progress callback, in the order of the calls.
        std::vector<qint64> reports;
    };

    // Runs the blocking download on its own thread while this thread serves.
    Outcome download(const CompanionModelHTTPDownload& loader, const QUrl& from, qint64 expected,
                     std::stop_source* stop = nullptr)
    {
        Outcome outcome;
        std::mutex mutex;
        std::atomic<bool> done = false;
        // A default token has no stop state, so without a source the download can never be asked
        // to stop.
        const std::stop_token token = stop ? stop->get_token() : std::stop_token();
        std::thread worker([&] {
            try {
                loader.download(
                    from, destination(), expected,
                    [&](qint64 bytes) {
                        // The lock orders the callbacks among themselves. The test thread takes no
                        // lock because it reads the reports only after the join.
                        const std::lock_guard lock(mutex);
                        outcome.reports.push_back(bytes);
                    },
                    token);
            } catch (...) {
                // An exception that leaves a thread function ends the process, so it is stored
                // here and sorted later by errorOf().
                outcome.error = std::current_exception();
            }
            // Set last on both paths, so whoever sees the flag also sees a finished outcome.
            done = true;
        });
        const bool ended = spinUntil([&] { return done.load(); }, std::chrono::seconds(60));
        // The worker holds references to locals of this frame, so it is joined even when the wait
        // ran out. The failed wait is reported only afterwards.
        worker.join();
        EXPECT_TRUE(ended);
        return outcome;
    }

    QString destination() const { return scratch.file("model.bin"); }
    static QByteArray contentOf(const QString& path)
    {
        // A file that is absent or cannot be opened reads as empty, so callers cannot tell it from
        // an empty file. The cancellation test counts on this when no byte arrived.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Hidden and system entries are included, so a temporary file with a leading dot would show up
    // too.
    QStringList leftovers() const
    {
        return QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Rethrows the stored exception to find its type, and returns a copy if it is an E or derived
    // from it. The result is empty both for success and for an error of another type, so an empty
    // result does not prove that the download succeeded.
    template <typename E>
    static std::optional<E> errorOf(const Outcome& outcome)
    {
        if (!outcome.error)
            return std::nullopt;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const E& error) {
            return error;
        } catch (...) {}
        return std::nullopt;
    }
    // Text for assertion messages: type, case and debug description for an Error, what() for a
    // standard exception.
    static std::string describe(const Outcome& outcome)
    {
        if (!outcome.error)
            return "no error";
        try {
            std::rethrow_exception(outcome.error);
        } catch (const Error& error) {
            return (error.typeName() + "." + error.caseName() + " " + error.debugDescription()).toStdString();
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    // Comparing the result with a case checks the type as well: a TransportError gives an empty
    // optional, which equals no case.
    static std::optional<Case> failureOf(const Outcome& outcome)
    {
        const auto failure = errorOf<CompanionModelInstallerFailure>(outcome);
        return failure ? std::optional(failure->errorCase()) : std::nullopt;
    }
    static std::optional<TransportError::Case> transportCaseOf(const Outcome& outcome)
    {
        const auto error = errorOf<TransportError>(outcome);
        return error ? std::optional(error->errorCase()) : std::nullopt;
    }

    // Members are destroyed in reverse order, so the server is gone before the folder.
    ScratchDirectory scratch;
    ModelHubHosts hub;
    HttpsTestServer server;
};

// Leaves the status at its default. With chunked set, the body goes out without an announced
// length, so the client learns the size only from the end of the transfer.
HttpTestResponse ok(QByteArray body, bool chunked = false)
{
    HttpTestResponse response;
    response.body = std::move(body);
    response.chunked = chunked;
    return response;
}

}  // namespace

TEST_F(CompanionModelHTTPDownloadTest, CompleteFileWithAndWithoutALength)
{
    const QByteArray body = sampleBytes(70000);
    for (const bool chunked : {false, true}) {
        // Without this the second round would find the first round's file and ask for a
        // continuation instead of the whole file.
        QFile::remove(destination());
        server.setHandler([&](const HttpTestRequest&) { return ok(body, chunked); });
        const Outcome outcome = download(transport(), address("social.test"), body.size());
        ASSERT_FALSE(outcome.error) << "chunked " << chunked;
        QFile file(destination());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), body);
        // 70000 bytes stay below the first progress step of 1048576, so the final size is the only
        // report.
        EXPECT_EQ(outcome.reports, std::vector<qint64>{body.size()});
        EXPECT_EQ(leftovers(), QStringList{"model.bin"});
    }

    // A plain GET: nothing but what a fresh client sends.
    const HttpTestRequest& request = server.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/file");
    // This is the request of the second round. Range is absent because the destination was cleared
    // before it.
    for (const char* header : {"Cookie", "Authorization", "Range", "Accept-Encoding", "Proxy-Authorization"})
        EXPECT_FALSE(request.header(header).has_value()) << header;
}

TEST_F(CompanionModelHTTPDownloadTest, ProgressOfALargeFile)
{
    const QByteArray body = sampleBytes(5'000'000);
    server.setHandler([&](const HttpTestRequest&) { return ok(body); });
    const Outcome outcome = download(transport(), address("social.test"), body.size());
    ASSERT_FALSE(outcome.error);
    // 5,000,000 bytes pass four steps of 1048576, the last at 4,194,304, and the end adds a fifth
    // report. If the piece that passes the fourth step also ends the file, the two fall together
    // and four remain.
    ASSERT_GE(outcome.reports.size(), 4u);
    ASSERT_LE(outcome.reports.size(), 5u);
    // Report i lies in its own step: the first from 1048576 to 2097151, the second from 2097152
    // on, and so forth. No step is skipped or reported twice. The last report is left out because
    // it is the total.
    for (size_t i = 0; i + 1 < outcome.reports.size(); ++i) {
        EXPECT_GE(outcome.reports[i], qint64(i + 1) * 1048576);
        EXPECT_LT(outcome.reports[i], qint64(i + 2) * 1048576);
        EXPECT_LT(outcome.reports[i], outcome.reports[i + 1]);
    }
    EXPECT_EQ(outcome.reports.back(), 5'000'000);
}

TEST_F(CompanionModelHTTPDownloadTest, SizeGuard)
{
    // Announced one byte too many: stopped at once, and it is the model that is wrong.
    server.setHandler([&](const HttpTestRequest&) { return ok(sampleBytes(1001)); });
    Outcome outcome = download(transport(), address("social.test"), 1000);
    EXPECT_EQ(failureOf(outcome), Case::invalidModel);
    // The announced 1001 bytes are compared with the expected 1000 before progress is reported.
    EXPECT_TRUE(outcome.reports.empty());
    EXPECT_TRUE(leftovers().isEmpty());

    // Too many without a length: stopped when the body passes the size.
    server.setHandler([&](const HttpTestRequest&) { return ok(sampleBytes(200000), true); });
    outcome = download(transport(), address("social.test"), 100000);
    EXPECT_EQ(failureOf(outcome), Case::invalidModel);
    // A body of the wrong size is deleted, whereas one cut short by a stall or a stop is kept:
    // only the latter can be the start of the right file.
    EXPECT_TRUE(leftovers().isEmpty());

    // One byte short without a length: complete transfer, wrong size.
    server.setHandler([&](const HttpTestRequest&) { return ok(sampleBytes(999), true); });
    outcome = download(transport(), address("social.test"), 1000);
    EXPECT_EQ(failureOf(outcome), Case::invalidModel);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(CompanionModelHTTPDownloadTest, UnacceptableResponsesAreNetwork)
{
    // Each response must end as a network failure and leave no file. The redirects fail for
    // different reasons: the first leaves the hub, while the next two name a hub host but use
    // plain http or carry a user and password.
    const struct {
        const char* name;
        HttpTestResponse response;
    } cases[] = {
        {"206",
         [] {
             // The body has exactly the expected 100 bytes, so the status alone is the reason: no
             // range was asked for, and a partial answer is not accepted.
             HttpTestResponse response = ok(sampleBytes(100));
             response.status = 206;
             return response;
         }()},
        {"404",
         [] {
             // The text of an error page must not end up at the destination.
             HttpTestResponse response = ok("not here");
             response.status = 404;
             return response;
         }()},
        {"302 elsewhere", HttpTestResponse::redirect(302, "https://elsewhere.test/file")},
        {"302 to plain http", HttpTestResponse::redirect(302, "http://redirect.social.test/file")},
        {"302 with user", HttpTestResponse::redirect(302, "https://user:pw@redirect.social.test/file")},
        {"302 without location",
         [] {
             HttpTestResponse response;
             response.status = 302;
             return response;
         }()},
    };
    for (const auto& testCase : cases) {
        server.setHandler([&](const HttpTestRequest&) { return testCase.response; });
        const Outcome outcome = download(transport(), address("social.test"), 100);
        EXPECT_EQ(failureOf(outcome), Case::network) << testCase.name;
        EXPECT_TRUE(leftovers().isEmpty()) << testCase.name;
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));  // a refused redirect is never requested

    // The source itself is judged by where the transfer ended.
    server.setHandler([&](const HttpTestRequest&) { return ok(sampleBytes(100)); });
    // The answer is a complete body of the right size, so only the host can cause the refusal.
    EXPECT_EQ(failureOf(download(transport(), address("elsewhere.test"), 100)), Case::network);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(CompanionModelHTTPDownloadTest, RedirectsWithinTheHub)
{
    const QByteArray body = sampleBytes(500);
    // The chain is social.test/file, redirect.social.test/cdn/file?sig=1,
    // redirect.social.test/moved, b.test/final. The query is part of the comparison: if the client
    // dropped it, the handler would answer with the body at once and the log would hold two
    // requests instead of four.
    server.setHandler([&](const HttpTestRequest& request) {
        if (request.host() == "social.test")
            return HttpTestResponse::redirect(302, "https://redirect.social.test/cdn/file?sig=1");
        if (request.target == "/cdn/file?sig=1")
            return HttpTestResponse::redirect(307, "/moved");
        if (request.target == "/moved")
            return HttpTestResponse::redirect(301, "https://b.test/final");
        return ok(body);
    });
    const Outcome outcome = download(transport(), address("social.test"), body.size());
    ASSERT_FALSE(outcome.error) << describe(outcome);
    ASSERT_EQ(server.requests().size(), 4u);
    // The relative location "/moved" is resolved against the host that sent it, not against the
    // address the download began with.
    EXPECT_EQ(server.requests()[2].host(), "redirect.social.test");
    EXPECT_EQ(server.requests()[2].target, "/moved");
    EXPECT_EQ(server.requests()[3].host(), "b.test");
    EXPECT_EQ(leftovers(), QStringList{"model.bin"});
}

TEST_F(CompanionModelHTTPDownloadTest, AtMostSixteenRedirects)
{
    for (const int hops : {16, 17}) {
        QFile::remove(destination());
        int served = 0;
        server.setHandler([&](const HttpTestRequest&) {
            // With 16 hops, requests 1 to 16 are redirected and request 17 gets the body. With 17
            // hops, request 17 is redirected once more, and that redirect is one too many.
            return served++ < hops ? HttpTestResponse::redirect(302, "/next") : ok("x");
        });
        const Outcome outcome = download(transport(), address("social.test"), 1);
        if (hops == 16) {
            EXPECT_FALSE(outcome.error) << describe(outcome);
        } else {
            // Running over the limit is a transport error, unlike a redirect to a refused address,
            // which becomes Case::network.
            EXPECT_EQ(transportCaseOf(outcome), TransportError::Case::httpTooManyRedirects);
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(CompanionModelHTTPDownloadTest, StallEndsWithTimedOut)
{
    server.setHandler([&](const HttpTestRequest&) {
        HttpTestResponse response = ok(sampleBytes(100000));
        // The head announces 100000 bytes but only 1000 follow, so the connection stays open with
        // nothing arriving.
        response.stallAfterBodyBytes = 1000;
        return response;
    });
    const Outcome outcome = download(transport(std::chrono::seconds(1)), address("social.test"), 100000);
    EXPECT_EQ(transportCaseOf(outcome), TransportError::Case::timedOut);
    // What arrived stays for a ranged continuation.
    EXPECT_EQ(contentOf(destination()), sampleBytes(100000).first(1000));
    // Otherwise the next download would start as a continuation of these 1000 bytes.
    QFile::remove(destination());

    // Not even a response head arrives. The stall limit stays at 60 seconds here, so the total
    // limit of one second is what ends the transfer.
    server.setHandler([&](const HttpTestRequest&) {
        HttpTestResponse response;
        response.stallBeforeHead = true;
        return response;
    });
    EXPECT_EQ(transportCaseOf(
                  download(transport(std::chrono::seconds(60), std::chrono::seconds(1)), address("social.test"), 10)),
              TransportError::Case::timedOut);
}

TEST_F(CompanionModelHTTPDownloadTest, CancellationDuringTheTransfer)
{
    // The stop comes while the server holds the body back: only the transfer can notice it.
    std::stop_source stop;
    server.setHandler([&](const HttpTestRequest&) {
        // The handler runs once the request has arrived, so the stop always falls into a running
        // transfer and never before its start.
        stop.request_stop();
        HttpTestResponse response = ok(sampleBytes(100000));
        response.stallAfterBodyBytes = 1000;
        return response;
    });
    const Outcome outcome = download(transport(), address("social.test"), 100000, &stop);
    EXPECT_EQ(transportCaseOf(outcome), TransportError::Case::cancelled) << describe(outcome);
    // Whatever arrived before the stop stays for a continuation; nothing else is left.
    const QByteArray kept = contentOf(destination());
    // How much arrived before the stop depends on timing, from nothing to 1000 bytes. The test
    // therefore checks an upper limit and that the bytes are a true beginning of the body.
    EXPECT_LE(kept.size(), 1000);
    EXPECT_EQ(kept, sampleBytes(100000).first(kept.size()));
    EXPECT_LE(leftovers().size(), 1);
}

TEST_F(CompanionModelHTTPDownloadTest, FailuresOutsideTheTransfer)
{
    // Not https: refused by the transport itself.
    EXPECT_EQ(transportCaseOf(download(transport(), QUrl("http://social.test/file"), 1)),
              TransportError::Case::unsupportedURL);

    // What lies at the destination is the start of an earlier transfer: continued with a range,
    // and replaced when the server sends the whole file instead.
    server.setHandler([&](const HttpTestRequest&) { return ok("new"); });
    // Two bytes are present, so the request asks for everything from offset 2. The server ignores
    // the range and sends all three bytes; appending them would give "nenew".
    writeBytes(destination(), "ne");
    Outcome outcome = download(transport(), address("social.test"), 3);
    EXPECT_FALSE(outcome.error) << describe(outcome);
    EXPECT_EQ(server.requests().back().header("Range"), QByteArray("bytes=2-"));
    EXPECT_EQ(contentOf(destination()), "new");
    // A destination that is not a regular file is refused and stays.
    QFile::remove(destination());
    // A directory now occupies the name of the destination file.
    ASSERT_TRUE(QDir(scratch.path()).mkdir("model.bin"));
    outcome = download(transport(), address("social.test"), 3);
    EXPECT_TRUE(errorOf<FileSystemError>(outcome).has_value()) << describe(outcome);
    EXPECT_TRUE(QFileInfo(destination()).isDir());
    QDir(scratch.path()).rmdir("model.bin");

    // An untrusted certificate.
    CompanionModelHTTPDownload::Options systemRoots;
    // Only the connection target is taken over, so the host name still reaches the test server
    // while the remaining options keep their defaults, which do not accept its certificate.
    systemRoots.loadingOptions.connectTo = loopbackOptions(server.port()).loadingOptions.connectTo;
    const CompanionModelHTTPDownload untrusted(hub, systemRoots);
    QFile::remove(destination());
    // The test fixes only that the error comes from the transport, not which case it is.
    EXPECT_TRUE(transportCaseOf(download(untrusted, address("social.test"), 3)).has_value());
    EXPECT_TRUE(leftovers().isEmpty());
}
