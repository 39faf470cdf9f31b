// Load on the cloud record service as the companion's road puts it there: simulated phones write
// jobs into the account's companion zone while companions follow the zone's change feed, claim
// each queued job with a conditional save and complete it with its result in one batch. Every
// phone and companion has a container of its own, as a process on its own machine would. Checks
// that every job was completed exactly once with one result, then reports jobs per second, the
// claim → complete round trip and a feed page of 100 records. The embedded backend always; the
// PostgreSQL backend too with --server (the account's password on standard input or the file).
//   pellora-cloud-load-benchmark [--phones 50] [--companions 2] [--jobs 20]
//                                [--server URI [--ca FILE] [--password-file FILE]]
#include "tools/benchmark-support/BenchmarkFigures.h"
#include "tools/cloud-account/PasswordInput.h"

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudServerAddress.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Uuid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <qcoro/qcorotimer.h>

using namespace pellora;

namespace {

// The defaults make 50 × 20 = 1,000 jobs shared between 2 companions.
struct Load {
    int phones = 50;
    int companions = 2;
    int jobsPerPhone = 20;
};

// One run's results. All companions of the run write into the same object, and verify() adds the
// feed page times afterwards.
struct Figures {
    double jobsPerSecond = 0;
    BenchmarkFigures roundTrip;  // claim → complete, ms
    BenchmarkFigures feedPage;   // a page of 100 records from the start of the zone, ms
    int conflicts = 0;           // claims another companion won
};

// Built on the first call and shared after that, so phones, companions and verify() all address
// the same zone.
const CloudZoneID& zone()
{
    static const CloudZoneID id{QStringLiteral("PelloraCompanionV2"), CloudZoneID::defaultOwnerName()};
    return id;
}

// A queued job as a phone first writes it. verify() calls this again with the same numbers to get
// the name it has to look for, so the name must depend on nothing else.
CloudRecord jobRecord(int phone, int job)
{
    CloudRecord record(QStringLiteral("CompanionRecordV1"),
                       CloudRecordID{QStringLiteral("client-%1/job-%2").arg(phone).arg(job), zone()});
    record.setField(QStringLiteral("version"), qint64(1));
    record.setField(QStringLiteral("state"), QStringLiteral("queued"));
    record.setField(QStringLiteral("payload"), QByteArray(600, 'j'));
    return record;
}

bool isJob(const CloudRecord& record)
{
    return record.recordID().recordName.contains(QLatin1String("/job-"));
}

// "client-3/job-7" becomes "client-3/result-7". Each job has exactly one result name, which lets
// verify() find the result from the job alone.
QString resultName(const CloudRecord& job)
{
    QString name = job.recordID().recordName;
    return name.replace(QLatin1String("/job-"), QLatin1String("/result-"));
}

// The shared tally of one run: completions per job, as the companions reported them.
struct Tally {
    // Phones times jobs per phone, set before any companion starts; while it is 0, done() is
    // already true and a companion would leave at once.
    int expected = 0;
    // Keyed by the job's record name. Completing a job twice raises its count without adding a
    // key, so completed() counts distinct jobs and verify() can still see the repeat.
    std::map<QString, int> completions;
    int completed() const { return int(completions.size()); }
    bool done() const { return completed() >= expected; }
};

// Writes one phone's jobs in order, waiting for each save before making the next, so a phone has
// at most one save under way. The container is held by reference and must outlive the task.
QCoro::Task<void> runPhone(CloudContainer& container, int phone, int jobs)
{
    const CloudDatabase database = container.privateCloudDatabase();
    for (int job = 0; job < jobs; ++job) {
        auto save = database.modifyRecords({jobRecord(phone, job)}, {}, CloudSavePolicy::ifServerRecordUnchanged, {});
        co_await std::move(save);
    }
}

// Follows the feed, claiming and completing queued jobs until the shared tally is full. `mac` is
// taken by value because the caller passes a temporary, and a reference to it would dangle after
// the first suspension. The container, tally and figures are references and must outlive the task.
// The last two are changed without a lock, so all companions have to resume on one thread.
QCoro::Task<void> runCompanion(CloudContainer& container, QString mac, Tally& tally, Figures& figures)
{
    const CloudDatabase database = container.privateCloudDatabase();
    std::optional<CloudServerChangeToken> token;
    QElapsedTimer started;
    started.start();
    while (!tally.done()) {
        // Checked once per page. Without it, a job that never gets completed would keep the
        // companions polling for ever.
        if (started.elapsed() > 600000)
            throw std::runtime_error("the jobs were not all completed within 10 minutes");
        auto fetch = database.fetchZoneChanges(zone(), token, 100, {});
        const CloudZoneChanges page = co_await std::move(fetch);
        // The token moves on before the page's jobs are handled. A job lost to another companion
        // is not offered again in its old state, and needn't be, since the winner completes it.
        token = page.token;
        for (const CloudRecordResult& change : page.changedRecords) {
            const CloudRecord* seen = change.record();
            // The feed also brings back the companions' own writes: results, and jobs already
            // claimed or completed. Only queued jobs pass; a change that carries no record is
            // skipped too.
            if (!seen || !isJob(*seen) || seen->stringField(QStringLiteral("state")) != QStringLiteral("queued"))
                continue;
            QElapsedTimer roundTrip;
            roundTrip.start();
            // The claim starts from the record as the feed gave it, so the conditional save below
            // can succeed only if the server's record hasn't changed since.
            CloudRecord claim = *seen;
            claim.setField(QStringLiteral("state"), QStringLiteral("claimed"));
            claim.setField(QStringLiteral("mac"), mac);
            CloudModifyResult claimed;
            try {
                auto save = database.modifyRecords({claim}, {}, CloudSavePolicy::ifServerRecordUnchanged, {});
                claimed = co_await std::move(save);
            } catch (const CloudError& error) {
                // Two companions may both see client-0/job-0 as queued. The first save wins; the
                // second gets this code, counts a conflict and goes on to the next change. Any
                // other error ends the companion and with it the run.
                if (!error.containsCode(CloudError::Code::serverRecordChanged))
                    throw;
                ++figures.conflicts;
                continue;
            }
            // Built on the record the claim's save returned, not on `seen`. The claim itself
            // changed the server's record, so a save based on the older one would be refused as a
            // conflict.
            CloudRecord completion = claimed.savedRecords.at(0);
            completion.setField(QStringLiteral("state"), QStringLiteral("completed"));
            CloudRecord result(QStringLiteral("CompanionRecordV1"), CloudRecordID{resultName(*seen), zone()});
            result.setField(QStringLiteral("version"), qint64(1));
            result.setField(QStringLiteral("mac"), mac);
            result.setField(QStringLiteral("payload"), QByteArray(1200, 'r'));
            // The completed job and its result travel in one call. There is no handler here: after
            // a won claim no other companion should touch the job, so a conflict is a failure of
            // the run.
            auto save = database.modifyRecords({completion, result}, {}, CloudSavePolicy::ifServerRecordUnchanged, {});
            co_await std::move(save);
            figures.roundTrip.add(elapsedMilliseconds(roundTrip));
            // Counted only after the save has succeeded, so done() can't become true while a
            // completion is still under way.
            ++tally.completions[seen->recordID().recordName];
        }
        // Pauses only when the feed has been read to its end. While more pages wait, the next is
        // fetched at once; when the last job is done, the loop ends without a final pause.
        if (!page.moreComing && !tally.done()) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await std::move(pause);
        }
    }
}

// Every job completed, by the companion whose result is stored, exactly once.
void verify(CloudContainer& container, const Load& load, const Tally& tally, Figures& figures)
{
    const CloudDatabase database = container.privateCloudDatabase();
    // Holds the latest state of each record by name; a record that appears again in the feed
    // replaces its earlier entry.
    std::map<QString, CloudRecord> records;
    std::optional<CloudServerChangeToken> token;
    for (;;) {
        QElapsedTimer timer;
        timer.start();
        const CloudZoneChanges page = blockingWait(database.fetchZoneChanges(zone(), token, 100, {}));
        // Only full pages are timed, so that the figures compare equal amounts of work.
        if (page.changedRecords.size() == 100)
            figures.feedPage.add(elapsedMilliseconds(timer));
        for (const CloudRecordResult& change : page.changedRecords) {
            if (const CloudRecord* record = change.record())
                records.insert_or_assign(record->recordID().recordName, *record);
        }
        token = page.token;
        if (!page.moreComing)
            break;
    }
    const int jobs = load.phones * load.jobsPerPhone;
    // Each job leaves two records, itself and its result: 1,000 jobs must give 2,000. A larger
    // number would mean stray records, a smaller one lost writes.
    if (int(records.size()) != 2 * jobs)
        throw std::runtime_error("the zone holds " + std::to_string(records.size()) + " records, not "
                                 + std::to_string(2 * jobs));
    // The record count can't reveal a job completed twice, because the second result would have
    // the same name. The tally can.
    for (const auto& [name, count] : tally.completions) {
        if (count != 1)
            throw std::runtime_error(name.toStdString() + " was completed " + std::to_string(count) + " times");
    }
    // Looks up each expected job by name, so a wrong name can't hide behind a correct total. The
    // same `mac` on the job and its result shows that one companion wrote both.
    for (int phone = 0; phone < load.phones; ++phone) {
        for (int job = 0; job < load.jobsPerPhone; ++job) {
            const CloudRecord expected = jobRecord(phone, job);
            const auto stored = records.find(expected.recordID().recordName);
            const auto result = records.find(resultName(expected));
            if (stored == records.end() || result == records.end()
                || stored->second.stringField(QStringLiteral("state")) != QStringLiteral("completed")
                || stored->second.stringField(QStringLiteral("mac"))
                    != result->second.stringField(QStringLiteral("mac"))
                || !tally.completions.contains(expected.recordID().recordName))
                throw std::runtime_error(expected.recordID().recordName.toStdString()
                                         + " was not completed with its result");
        }
    }
}

// One run on a fresh container of its own: the account file as `account` gives it.
Figures run(const Load& load, const QString& root, const CloudAccount& account, const CloudContainerOptions& base)
{
    // A random identifier for each run, so the embedded and the server run never see each other's
    // records.
    const QString identifier = QStringLiteral("load.") + Uuid::text(Uuid::random()).toLower();
    const QString directory = CloudContainer::directory(identifier, root);
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    // Written before any container is constructed, so all of them start with the account signed
    // in.
    CloudAccount::write(directory + u'/' + CloudAccount::fileName(), account);
    CloudContainerOptions options = base;
    options.rootDirectory = root;
    options.accountPollInterval = std::chrono::milliseconds(0);

    // All containers use the same identifier and options and so reach the same data, though each
    // is an object of its own. They are declared ahead of the tasks, which hold references to
    // them.
    std::vector<std::unique_ptr<CloudContainer>> phones;
    std::vector<std::unique_ptr<CloudContainer>> companions;
    for (int i = 0; i < load.phones; ++i)
        phones.push_back(std::make_unique<CloudContainer>(identifier, options));
    for (int i = 0; i < load.companions; ++i)
        companions.push_back(std::make_unique<CloudContainer>(identifier, options));
    // The zone is saved once, through any one container, before the clock starts and before a
    // phone writes to it.
    blockingWait(phones.front()->privateCloudDatabase().saveZone(zone(), {}));

    Figures figures;
    Tally tally;
    tally.expected = load.phones * load.jobsPerPhone;
    QElapsedTimer timer;
    timer.start();
    std::vector<QCoro::Task<void>> running;
    // Companions start before the phones, so they are already following the feed when the first
    // jobs arrive.
    for (int i = 0; i < load.companions; ++i)
        running.push_back(runCompanion(*companions[i], QStringLiteral("mac-%1").arg(i), tally, figures));
    for (int i = 0; i < load.phones; ++i)
        running.push_back(runPhone(*phones[i], i, load.jobsPerPhone));
    // Every task runs from its start; waiting on each in turn lets all of them go on meanwhile.
    for (QCoro::Task<void>& task : running)
        blockingWait(std::move(task));
    // The time runs until the last task has returned; the check that follows is not part of it.
    // 1,000 jobs in 4,000 ms give 250 jobs per second.
    figures.jobsPerSecond = tally.expected / (elapsedMilliseconds(timer) / 1000);
    verify(*companions.front(), load, tally, figures);
    return figures;
}

// Reached only when run() returns, which it does only after verify() has passed, so the first
// line's claim holds whenever it is printed.
void report(const char* backend, const Load& load, const Figures& figures)
{
    std::printf("%s: %d phones x %d jobs, %d companions: every job completed once with its result\n", backend,
                load.phones, load.jobsPerPhone, load.companions);
    std::printf("  jobs per second: %.1f (claims lost to the other companion: %d)\n", figures.jobsPerSecond,
                figures.conflicts);
    figures.roundTrip.print("  claim -> complete round trip", "jobs");
    // A small load, such as one phone with one job, leaves 2 records and no full page. Printing a
    // figure without runs would throw, so the line is left out.
    if (figures.feedPage.count() > 0)
        figures.feedPage.print("  feed page of 100 records", "pages");
}

// Returns 64 for a bad command line, apart from the 1 that main() returns when a run fails.
int usage()
{
    std::fprintf(stderr,
                 "usage: pellora-cloud-load-benchmark [--phones N] [--companions N] [--jobs N] "
                 "[--server URI [--ca FILE] [--password-file FILE]]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Load load;
    std::optional<QString> server;
    std::optional<QString> caFile;
    std::optional<QString> passwordFile;
    // Options are taken in pairs of name and value. A word left without a partner stays in the
    // list and is refused below.
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        // Stays true for options that take text; toInt() sets it to false for something like
        // "--jobs many".
        bool number = true;
        if (option == QLatin1String("--phones"))
            load.phones = value.toInt(&number);
        else if (option == QLatin1String("--companions"))
            load.companions = value.toInt(&number);
        else if (option == QLatin1String("--jobs"))
            load.jobsPerPhone = value.toInt(&number);
        else if (option == QLatin1String("--server"))
            server = value;
        else if (option == QLatin1String("--ca"))
            caFile = QFileInfo(value).absoluteFilePath();
        else if (option == QLatin1String("--password-file"))
            passwordFile = value;
        else
            return usage();
        if (!number)
            return usage();
    }
    // At least one of each is needed: without companions nothing would be completed, and run()
    // uses the first phone and the first companion directly.
    if (!args.isEmpty() || load.phones < 1 || load.companions < 1 || load.jobsPerPhone < 1
        || load.phones * load.jobsPerPhone > 100000)
        return usage();
    try {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/pellora-load-bench-XXXXXX"));
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary directory");
        std::optional<CloudServerAddress> address;
        QByteArray password;
        // The address and password are read before the first run, so a mistake in either shows at
        // once and not after the embedded load has finished.
        if (server) {
            address = CloudServerAddress::parse(*server);
            if (caFile)
                address->caFile = *caFile;
            password = passwordFile ? PasswordInput::fromFile(*passwordFile)
                                    : PasswordInput::fromStandardInput(QStringLiteral("password: "));
        }
        const CloudAccount embedded{CloudAccountStatus::available, QStringLiteral("_load"), std::nullopt};
        report("embedded", load, run(load, root.path(), embedded, {}));
        if (address) {
            CloudContainerOptions options;
            // The password is captured by value, so each container's copy of the options can
            // supply it on its own.
            options.serverPassword = [password](const CloudServerAddress&) { return std::optional(password); };
            const CloudAccount networked{CloudAccountStatus::available, QStringLiteral("_load"), address};
            report("PostgreSQL", load, run(load, root.path(), networked, options));
        }
        return 0;
    } catch (const PasswordInput::Failure& failure) {
        // Each handler prints its message and falls through to the return of 1 below. Reports
        // already printed for the embedded run stay valid when the server run fails.
        std::fprintf(stderr, "pellora-cloud-load-benchmark: %s\n", qPrintable(failure.text));
    } catch (const Error& error) {
        std::fprintf(stderr, "pellora-cloud-load-benchmark: %s\n", qPrintable(error.debugDescription()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pellora-cloud-load-benchmark: %s\n", error.what());
    }
    return 1;
}
