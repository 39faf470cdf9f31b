#pragma once

#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangePage.h"
#include "platform/foundation/JsonFwd.h"
#include "tools/phone-simulator/OffsetClock.h"
#include "tools/phone-simulator/PhoneCommandLine.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>

namespace pellora {

class CloudContainer;
class CompanionCommand;
class CompanionRecord;
class CompanionCloudTransport;
class CompanionLocalStore;
class CompanionSyncService;
class SaveRecordingTransport;
class ShareCompanionCloudClient;
struct CompanionCachedPage;

// A phone on the cloud stand-in: does in the account's private database what the phone app does,
// through the same record model, codecs, stores and transports, with every file of its own below
// the state directory:
//   "phone.json"          the device context made by init
//   "CompanionDevice/"    the identity store, bound to the anchor in "device-secrets/"
//   "companion/"          the local store of the companion zone (snapshot with outbox and cache)
//   "intake/"             the shared request store with its share settings
// One command per process. Each prints its findings as one JSON object per line through `output`
// and ends with nothing thrown when done; see PhoneExitCode for what its errors mean.
// Main thread; the event loop must run while a command is awaited.
class PhoneSimulator {
public:
    using Output = std::function<void(const JsonValue&)>;

    static constexpr const char* contextFileName = "phone.json";
    static constexpr double defaultWaitSeconds = 60;

    PhoneSimulator(PhoneSimulatorOptions options, Output output);
    ~PhoneSimulator();
    PhoneSimulator(const PhoneSimulator&) = delete;
    PhoneSimulator& operator=(const PhoneSimulator&) = delete;

    const OffsetClock& clock() const { return clock_; }

    // Runs the command the line names; PhoneSimulatorError(usage) for anything it cannot make out.
    QCoro::Task<void> run(PhoneCommandLine line, std::stop_token stop);

private:
    struct Feed {
        std::vector<ShareCompanionIntake> intakes;
        std::vector<ShareCompanionTerminal> terminals;
        std::vector<ShareCompanionCapability> capabilities;
    };

    // --- Commands ---
    void initialize(const PhoneCommandLine& line);
    QCoro::Task<void> publishContext(std::stop_token stop);
    QCoro::Task<void> pair(PhoneCommandLine line, std::stop_token stop);
    QCoro::Task<void> syncCommand(std::stop_token stop);
    QCoro::Task<void> submit(PhoneCommandLine line, std::stop_token stop);
    QCoro::Task<void> cancel(QUuid bookmarkID, std::stop_token stop);
    QCoro::Task<void> setAutomatic(bool enabled, std::stop_token stop);
    QCoro::Task<void> setLanguage(QString language, std::stop_token stop);
    QCoro::Task<void> disconnect(std::stop_token stop);
    QCoro::Task<void> share(PhoneCommandLine line, std::stop_token stop);
    QCoro::Task<void> show(std::optional<QUuid> bookmarkID, std::stop_token stop);
    QCoro::Task<void> wait(QUuid bookmarkID, QString state, double timeoutSeconds, std::stop_token stop);
    QCoro::Task<void> inject(PhoneCommandLine line, std::stop_token stop);

    // --- Steps ---
    QString path(const QString& name) const;
    CompanionDeviceContext deviceContext() const;
    // Opens the container, learns the account scope and builds the transports and stores once.
    QCoro::Task<void> connect(std::stop_token stop);
    ShareCompanionCloudClient& shareClient();
    SharedCompanionStore shareStore() const;
    QCoro::Task<void> syncPass(std::stop_token stop);
    // Queues the command, runs a pass, and refuses with notWritten when no save of the pass
    // satisfies `written`.
    QCoro::Task<void> perform(CompanionCommand command, std::function<bool(const CompanionRecord&)> written,
                              std::stop_token stop);
    // Every page of the phone's share-intake feed from its start.
    QCoro::Task<Feed> readFeed(std::stop_token stop);
    // The same, or an empty feed after writing the refusal as a "feedError" line: a record the
    // readers refuse fails the whole feed, and show and wait still report the companion zone.
    QCoro::Task<Feed> readFeedOrReport(std::stop_token stop);
    std::vector<SharedCompanionStore::Entry> entries() const;
    JsonValue progress(const QUuid& bookmarkID, const CompanionCachedPage& cache, const Feed& feed) const;

    PhoneSimulatorOptions options_;
    Output output_;
    OffsetClock clock_;

    std::unique_ptr<CloudContainer> container_;
    QString scope_;
    std::unique_ptr<CompanionCloudTransport> transport_;
    std::unique_ptr<SaveRecordingTransport> recorder_;
    std::unique_ptr<CompanionLocalStore> store_;
    std::unique_ptr<CompanionSyncService> service_;
    std::shared_ptr<ShareCompanionCloudClient> shareClient_;
};

}  // namespace pellora
