/*
 * Builds a companion session without windows in a private home and drives it on the harness's
 * clocks. Construction lays out the home and signs the account in on disk, then creates the
 * container, the defaults and the repository, and last the session, which is given all of them. A
 * test then hands over model and engine, starts the session, and waits by moving harness time and
 * spinning the event loop in turn. Destruction halts the session and gives its tasks turns to end
 * before the members they use go away.
 */
#include "HeadlessCompanion.h"

#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "inference/summary/SystemModelAvailability.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/CloudServerPasswords.h"
#include "tests/support/AsyncTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <stdexcept>

namespace pellora::test {

QProcessEnvironment machineEnvironment(const QString& home)
{
    // Starts from this process's variables, so that a child still gets PATH and the like; just the
    // home locations are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    for (const char* name : {"data", "config", "cache", "state", "tmp"})
        QDir().mkpath(home + u'/' + QString::fromLatin1(name));
    return environment;
}

HeadlessCompanion::HeadlessCompanion(QString home, HarnessClock& clock, CompanionIntakeService::Acquire acquire,
                                     std::optional<Server> server)
    : home_(std::move(home)), clock_(clock), environment_(machineEnvironment(home_)),
      paths_(StandardPaths::fromEnvironment(environment_)), macID_(Uuid::random()),
      locale_(Locale::fromIdentifier(QStringLiteral("en_US")), {QStringLiteral("en-US")})
{
    // The account's directory and file are written before the container is created over the same
    // root, so it finds a signed-in account from the start.
    const QString directory = CloudContainer::directory(containerIdentifier(), cloudRoot());
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    CloudContainerOptions cloud{cloudRoot(), std::chrono::milliseconds(60000), std::chrono::milliseconds(0)};
    CloudServerPasswords passwords = CloudServerPasswords::standard(paths_);
    if (server) {
        if (!passwords.store(server->address, server->password))
            throw std::runtime_error("the server password could not be stored");
        cloud.serverPassword = passwords.source();
    }
    CloudAccount::write(directory + u'/' + CloudAccount::fileName(),
                        {CloudAccountStatus::available, QString::fromLatin1(accountName),
                         server ? std::optional(server->address) : std::nullopt});
    container_ = std::make_unique<CloudContainer>(containerIdentifier(), std::move(cloud));
    // A server's round trips take more real time than the embedded store's, the more so on a
    // loaded machine.
    if (server)
        realTimePerStep_ = std::chrono::milliseconds(250);

    defaults_ = std::make_shared<TypedDefaults>(paths_.configuration() + QStringLiteral("/defaults.json"));
    // Stored before the session is created, so that the worker and macID() name the same Mac.
    defaults_->set(QString::fromLatin1(CompanionMacWorker::macIDKey), Uuid::text(macID_));
    repository_ = std::make_shared<SqliteBookmarkRepository>(context_, clock_.wall());

    auto connector = std::make_shared<CompanionSessionConnector>(*container_, clock_.wall(), clock_.monotonic());
    sessionEnvironment_ = std::shared_ptr<const CompanionSessionEnvironment>(new CompanionSessionEnvironment{
        clock_.wall(), clock_.monotonic(), paths_, defaults_, *container_, locale_, power_, thermal_,
        [] { return SystemModelAvailability::unavailable; }, std::move(acquire), connector,
        std::make_shared<FixedHostNameProvider>(QString::fromLatin1(macName))});
    CompanionSession::Options options;
    options.repository = repository_;
    session_ = CompanionSession::create(sessionEnvironment_, std::move(options));
}

HeadlessCompanion::~HeadlessCompanion()
{
    // The session is halted first and kept until its tasks have had turns to finish; the turns
    // after the reset take what its destruction queued. The harness clock belongs to the caller
    // and must outlive this object.
    session_->halt();
    // Halted tasks end on later turns, on the clocks they slept on.
    spinTurns(20);
    session_.reset();
    spinTurns(10);
}

QString HeadlessCompanion::cloudRoot() const
{
    return paths_.bases().dataHome + QStringLiteral("/pellora-cloud");
}

QString HeadlessCompanion::containerIdentifier() const
{
    return AppGroupConstants::cloudContainerIdentifier();
}

void HeadlessCompanion::prepare(const CompanionSummaryModel& model, std::shared_ptr<LocalSummaryEngine> engine)
{
    CompanionMacWorker& target = worker();
    target.setModel(model);
    target.setEngine(std::move(engine));
    target.setModelReady(true);
    target.setPaused(false);
    target.setSummaryLanguage(SummaryLanguage::english);
}

CompanionStatus HeadlessCompanion::renewPairing()
{
    advanceUntil([&] { return session_->connectionState() == CompanionConnectionState::connected; }, 60);
    awaitTask(session_->renewPairingStatus());
    const std::optional<CompanionStatus> status = session_->pairingStatus();
    // A status without a challenge is refused here, so callers may read pairingChallenge without
    // checking it.
    if (!status || !status->pairingChallenge)
        throw std::runtime_error("the session renewed no pairing status");
    return *status;
}

// The condition is tried before each step, while real time passes, and once more at the end, so it
// must bear being called many times. With 1 s and a step of 0.5 there are two steps. A condition
// that is never true turns the call into a plain wait: 40 s in steps of 2 make 20 steps of up to
// 50 ms real time each, about a second.
bool HeadlessCompanion::advanceUntil(const std::function<bool()>& condition, double seconds, double step)
{
    for (double passed = 0; passed < seconds; passed += step) {
        if (condition())
            return true;
        clock_.advance(step, step);
        // Generation and cloud calls take real time: give them some before time moves on.
        spinUntil(condition, realTimePerStep_);
    }
    return condition();
}

}  // namespace pellora::test
