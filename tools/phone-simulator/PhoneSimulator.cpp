/*
 * Carries out the phone's side of the companion exchange, one command per call of run(), which
 * matches the command word, has the line check its options and awaits the matching coroutine.
 * Commands that reach the cloud go through connect(), which once builds the container, transport,
 * recorder, store and service that the other methods share, so none of those members may be used
 * before it. The usual course is a sync pass to fill the cache, a decision based on that cache,
 * then perform(), which queues a command and runs a second pass. What was found or written leaves
 * as JSON lines through output_, while refusals and failures leave as exceptions.
 */
#include "tools/phone-simulator/PhoneSimulator.h"

#include "PelloraKit/CompanionIntake/CompanionArticlePolicy.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionStores/CompanionRequestProgress.h"
#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "PelloraShareCore/Configuration/BuildSwitches.h"
#include "PelloraShareCore/Identity/CompanionClientIdentityStore.h"
#include "PelloraShareCore/Identity/ShareCompanionSettings.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionSender.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudModifyResult.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/CloudServerPasswords.h"
#include "platform/system/FileDeviceSecretStore.h"
#include "tools/phone-simulator/PhoneSimulatorError.h"
#include "tools/phone-simulator/SaveRecordingTransport.h"

#include <cmath>
#include <set>

namespace pellora {

namespace {

using Case = PhoneSimulatorError::Case;

// Equal to 4194304 bytes. The check uses >, so a file of exactly this size is still accepted.
constexpr qint64 maximumInputFileBytes = 4 * 1024 * 1024;
// Bounds the loop in readFeed(), so a feed that keeps announcing more pages ends in an error
// instead of running on.
constexpr int maximumFeedPages = 100;
// The pause starts when a pass has ended, so two passes of wait() lie this long apart plus the
// time the pass itself takes.
constexpr std::chrono::milliseconds waitPollInterval{100};

// Since it never returns, callers may treat the code after it as the good case: readInputFile()
// dereferences its optional right after the check, and fieldValue() ends on this call without
// returning a value.
[[noreturn]] void usage(const QString& reason)
{
    throw PhoneSimulatorError(Case::usage, reason);
}

// A missing or oversized file counts as a mistake on the command line. An empty file is no error
// here and comes back as an empty array.
QByteArray readInputFile(const QString& path)
{
    const std::optional<QByteArray> contents = FileSystem::readFileIfExists(path);
    if (!contents)
        usage(QStringLiteral("no file ") + path);
    if (contents->size() > maximumInputFileBytes)
        usage(QStringLiteral("file too large: ") + path);
    return *contents;
}

// A JSON input file read with `decode`; any decoding error is a usage error.
template <typename Decode>
auto decodeInputFile(const QString& path, Decode&& decode)
{
    // Read outside the try block, because the errors of readInputFile() already are usage errors
    // and carry the path.
    const QByteArray contents = readInputFile(path);
    try {
        const JsonValue value = Json::parse(contents, true);
        // Decoding happens inside the try block, so a DecodingError thrown by `decode` is turned
        // into a usage error just like one from parsing. The return type follows from `decode`, as
        // the catch branch never returns.
        return decode(JsonReader(value));
    } catch (const DecodingError& error) {
        usage(path + QStringLiteral(": ") + error.debugDescription());
    }
}

// `name` is the option as the user typed it and serves only the error message.
QUuid uuidArgument(const QString& text, const QString& name)
{
    const std::optional<QUuid> id = Uuid::parse(text);
    if (!id)
        usage(name + QStringLiteral(" takes a UUID"));
    return *id;
}

// The record as its "payload" field holds it.
JsonValue payloadForm(const CompanionRecord& record)
{
    // Encoding with the codec and parsing the result keeps the printed form in step with what the
    // codec writes, without a second description of the fields here.
    return Json::parse(CompanionCloudCodec::encodePayload(record));
}

// Gives an object such as {"head": {…}, "key": "…"}. `kind` becomes a member name beside "key", so
// it must be a different word.
JsonValue recordLine(const char* kind, const CompanionRecord& record)
{
    return JsonObjectBuilder().set(kind, payloadForm(record)).set("key", record.recordKey()).build();
}

// The result points into `cache`, so the cache must outlive it. It is null when the bookmark has
// no head, and callers have to check for that.
const CompanionHead* headOf(const CompanionCachedPage& cache, const QUuid& bookmarkID)
{
    for (const CompanionHead& head : cache.heads) {
        if (head.bookmarkID == bookmarkID)
            return &head;
    }
    return nullptr;
}

// Decides which share entries cancel() still has to retire; an entry in another status is left
// alone.
bool isLive(SharedCompanionStore::Status status)
{
    return status == SharedCompanionStore::Status::pending || status == SharedCompanionStore::Status::sent;
}

// Turns one --field argument into a typed record value, or throws a usage error. It reads only the
// part after the key; fieldKey() supplies the key.
CloudRecordValue fieldValue(const QString& assignment)
{
    // K=TYPE:V, split at the first "=" and the first ":" after it.
    const qsizetype equals = assignment.indexOf(u'=');
    const qsizetype colon = equals < 0 ? -1 : assignment.indexOf(u':', equals + 1);
    // `equals <= 0` refuses both a missing "=" and an empty key. A colon before the "=" does not
    // count, since the search for it starts after the "=".
    if (equals <= 0 || colon < 0)
        usage(QStringLiteral("--field takes KEY=TYPE:VALUE"));
    // For "count=int64:42" the "=" is at 5 and the colon at 11, so the type is the 5 characters
    // from 6, "int64", and the value starts at 12, "42". Later "=" or ":" characters stay in the
    // value, which URLs and base64 padding need.
    const QString type = assignment.mid(equals + 1, colon - equals - 1);
    const QString text = assignment.mid(colon + 1);
    // A number that does not parse leaves this false, and control then falls through to the last
    // usage error of the function.
    bool ok = false;
    // Text is taken as it stands, so an empty value after the colon is a valid empty string.
    if (type == QLatin1String("string"))
        return text;
    if (type == QLatin1String("int64")) {
        const qint64 value = text.toLongLong(&ok);
        if (ok)
            return value;
    } else if (type == QLatin1String("date")) {
        const double seconds = text.toDouble(&ok);
        if (ok && std::isfinite(seconds))
            return Date(seconds);
    } else if (type == QLatin1String("bytes")) {
        // Without the abort flag Qt skips characters that are not base64 and returns whatever is
        // left, so a typing error would go unnoticed.
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return *decoded;
    } else {
        usage(QStringLiteral("--field types are int64, string, bytes and date"));
    }
    // Reached only with a known type whose value failed to parse; an unknown type was refused in
    // the branch above.
    usage(QStringLiteral("--field value does not read as ") + type);
}

// Without an "=" this returns the whole text. inject() calls fieldValue() on the same assignment,
// and that throws before such a key can be set on the record.
QString fieldKey(const QString& assignment)
{
    return assignment.left(assignment.indexOf(u'='));
}

}  // namespace

// clock_ reads the member options_, not the parameter, which has been moved from by then. Members
// are initialized in the order of their declaration, so options_ has to be declared before clock_.
PhoneSimulator::PhoneSimulator(PhoneSimulatorOptions options, Output output)
    : options_(std::move(options)), output_(std::move(output)), clock_(options_.timeOffset)
{}

PhoneSimulator::~PhoneSimulator() = default;

// The line is taken by value, so it lives in the coroutine's own frame while a command is
// suspended. In each branch expect() runs before the options are used, so a wrong option is
// reported before the command starts.
QCoro::Task<void> PhoneSimulator::run(PhoneCommandLine line, std::stop_token stop)
{
    const QString& command = line.command();
    if (command == QLatin1String("init")) {
        line.expect({QStringLiteral("--name"), QStringLiteral("--language"), QStringLiteral("--categories")});
        // Works on local files alone, so unlike the other commands it is a plain call with no stop
        // token and nothing to await.
        initialize(line);
    } else if (command == QLatin1String("publish-context")) {
        line.expect({});
        auto publishing = publishContext(stop);
        co_await std::move(publishing);
    } else if (command == QLatin1String("pair")) {
        line.expect({QStringLiteral("--qr"), QStringLiteral("--code")});
        auto pairing = pair(line, stop);
        co_await std::move(pairing);
    } else if (command == QLatin1String("sync")) {
        line.expect({});
        auto syncing = syncCommand(stop);
        co_await std::move(syncing);
    } else if (command == QLatin1String("submit")) {
        line.expect({QStringLiteral("--bookmark"), QStringLiteral("--url"), QStringLiteral("--title"),
                     QStringLiteral("--text-file"), QStringLiteral("--profile"), QStringLiteral("--language")});
        auto submitting = submit(line, stop);
        co_await std::move(submitting);
    } else if (command == QLatin1String("cancel")) {
        line.expect({QStringLiteral("--bookmark")});
        auto cancelling
            = cancel(uuidArgument(line.required(QStringLiteral("--bookmark")), QStringLiteral("--bookmark")), stop);
        co_await std::move(cancelling);
    } else if (command == QLatin1String("set-automatic")) {
        // Has to come before first() below, which needs a positional argument to be there.
        line.expect({}, 1);
        const QString word = line.positional().first();
        if (word != QLatin1String("on") && word != QLatin1String("off"))
            usage(QStringLiteral("set-automatic takes on or off"));
        auto setting = setAutomatic(word == QLatin1String("on"), stop);
        co_await std::move(setting);
    } else if (command == QLatin1String("set-language")) {
        line.expect({}, 1);
        auto setting = setLanguage(line.positional().first(), stop);
        co_await std::move(setting);
    } else if (command == QLatin1String("disconnect")) {
        line.expect({});
        auto disconnecting = disconnect(stop);
        co_await std::move(disconnecting);
    } else if (command == QLatin1String("share")) {
        line.expect({QStringLiteral("--bookmark"), QStringLiteral("--url"), QStringLiteral("--title"),
                     QStringLiteral("--capture")});
        auto sharing = share(line, stop);
        co_await std::move(sharing);
    } else if (command == QLatin1String("show")) {
        line.expect({QStringLiteral("--bookmark")});
        // Stays empty without --bookmark, which show() takes to mean all bookmarks.
        std::optional<QUuid> bookmark;
        if (const auto text = line.value(QStringLiteral("--bookmark")))
            bookmark = uuidArgument(*text, QStringLiteral("--bookmark"));
        auto showing = show(bookmark, stop);
        co_await std::move(showing);
    } else if (command == QLatin1String("wait")) {
        line.expect({QStringLiteral("--bookmark"), QStringLiteral("--state"), QStringLiteral("--timeout")});
        double timeout = defaultWaitSeconds;
        if (const auto text = line.value(QStringLiteral("--timeout"))) {
            bool ok = false;
            timeout = text->toDouble(&ok);
            // Not-a-number, infinity and negative values are refused because wait() converts the
            // number to nanoseconds. Zero is allowed and gives one pass followed at once by the
            // verdict.
            if (!ok || !std::isfinite(timeout) || timeout < 0)
                usage(QStringLiteral("--timeout takes seconds"));
        }
        const QString state = line.required(QStringLiteral("--state"));
        // Checked up front, because wait() only compares text: a misspelt state would never match
        // and would use up the whole timeout.
        if (!fromRaw<CompanionRequestState::Case>(state))
            usage(QStringLiteral("unknown request state ") + state);
        auto waiting = wait(uuidArgument(line.required(QStringLiteral("--bookmark")), QStringLiteral("--bookmark")),
                            state, timeout, stop);
        co_await std::move(waiting);
    } else if (command == QLatin1String("inject")) {
        line.expect({QStringLiteral("--companion"), QStringLiteral("--intake"), QStringLiteral("--payload"),
                     QStringLiteral("--field"), QStringLiteral("--delete")});
        auto injecting = inject(line, stop);
        co_await std::move(injecting);
    } else {
        usage(QStringLiteral("unknown command ") + command);
    }
}

// --- Steps ---

QString PhoneSimulator::path(const QString& name) const
{
    return options_.stateDirectory + u'/' + name;
}

// Reads the file written by initialize() again on each call, and expects the context under the
// same "deviceContext" member that is written there. Without the file the error is notInitialized
// rather than a usage error.
CompanionDeviceContext PhoneSimulator::deviceContext() const
{
    const std::optional<QByteArray> contents = FileSystem::readFileIfExists(path(QLatin1String(contextFileName)));
    if (!contents)
        throw PhoneSimulatorError(Case::notInitialized);
    const JsonValue value = Json::parse(*contents);
    return JsonReader(value).required<CompanionDeviceContext>("deviceContext");
}

// Does its work once. service_ is both the mark that it is done and the last member to be set, so
// a call that throws halfway leaves it null and the next call builds the chain again.
QCoro::Task<void> PhoneSimulator::connect(std::stop_token stop)
{
    if (service_)
        co_return;
    // Read before anything is built, so a state directory without init fails here and no container
    // is opened.
    const CompanionDeviceContext context = deviceContext();
    CloudContainerOptions containerOptions;
    containerOptions.rootDirectory = options_.rootDirectory;
    containerOptions.accountPollInterval = std::chrono::milliseconds(0);
    containerOptions.serverPassword = CloudServerPasswords::standard(StandardPaths::fromEnvironment()).source();
    const QString identifier = options_.containerIdentifier.isEmpty() ? AppGroupConstants::cloudContainerIdentifier()
                                                                      : options_.containerIdentifier;
    container_ = std::make_unique<CloudContainer>(identifier, containerOptions);
    auto scoping = CompanionCloudTransport::currentAccountScope(*container_, stop);
    // The account scope comes from the container and is needed by the transport, the store and
    // later the share client, which fixes the order of these steps.
    scope_ = co_await std::move(scoping);
    transport_ = std::make_unique<CompanionCloudTransport>(*container_, scope_, context.client.id);
    // The service gets this wrapper instead of the bare transport. That is how perform() can see
    // which records a pass has saved.
    recorder_ = std::make_unique<SaveRecordingTransport>(*transport_);
    store_ = std::make_unique<CompanionLocalStore>(path(QStringLiteral("companion")), scope_);
    service_ = std::make_unique<CompanionSyncService>(*recorder_, *store_, clock_, SystemMonotonicClock::continuous());
}

// Built on first use from container_ and scope_, so connect() must have completed before. The
// result is kept in shareClient_, which share() also hands to the sender.
ShareCompanionCloudClient& PhoneSimulator::shareClient()
{
    if (!shareClient_)
        shareClient_ = ShareCompanionCloudClient::live(*container_, scope_, deviceContext().client.id, clock_);
    return *shareClient_;
}

// Makes a new object on each call, but always over the same "intake" directory.
SharedCompanionStore PhoneSimulator::shareStore() const
{
    return SharedCompanionStore(path(QStringLiteral("intake")));
}

// Only entries of the current account scope. scope_ is filled in by connect(), so that must have
// run first.
std::vector<SharedCompanionStore::Entry> PhoneSimulator::entries() const
{
    return shareStore().entries(scope_);
}

// Connects if necessary and runs one pass at the simulator's own time, which includes the
// configured offset. Once it has been awaited, store_, recorder_ and scope_ can be used, and the
// commands rely on that.
QCoro::Task<void> PhoneSimulator::syncPass(std::stop_token stop)
{
    auto connecting = connect(stop);
    co_await std::move(connecting);
    auto passing = service_->sync(clock_.now(), {}, stop);
    // A fresh service has no back-off, so the pass always runs.
    co_await std::move(passing);
}

// Queues a command, runs a pass and judges the outcome by the records saved during that pass. It
// uses store_ before its own syncPass() could create it, so callers run a pass first. `written`
// tells the command's own record from others that the same pass may save.
QCoro::Task<void> PhoneSimulator::perform(CompanionCommand command, std::function<bool(const CompanionRecord&)> written,
                                          std::stop_token stop)
{
    store_->enqueue(Uuid::random(), command);
    // The caller's earlier pass may have saved records too. Left in the list, one of them could
    // satisfy `written` although this command wrote nothing.
    recorder_->clearSaved();
    auto passing = syncPass(stop);
    co_await std::move(passing);
    const auto& saved = recorder_->saved();
    // One matching record is enough. With nothing saved at all none_of is true, so an empty list
    // also ends as notWritten.
    if (std::none_of(saved.begin(), saved.end(), written))
        throw PhoneSimulatorError(Case::notWritten, QStringLiteral("the pass refreshed the cache only"));
}

// Reads the share feed from its beginning, as the first request carries no token, and passes the
// token of each page to the next request. Pages are appended in the order they arrive, and entries
// are not merged.
QCoro::Task<PhoneSimulator::Feed> PhoneSimulator::readFeed(std::stop_token stop)
{
    Feed feed;
    std::optional<QByteArray> token;
    std::set<QString> deleted;
    for (int page = 0; page < maximumFeedPages; ++page) {
        auto fetching = shareClient().fetchChanges(token, stop);
        const ShareCompanionChangePage changes = co_await std::move(fetching);
        feed.intakes.insert(feed.intakes.end(), changes.intakes.begin(), changes.intakes.end());
        feed.terminals.insert(feed.terminals.end(), changes.terminals.begin(), changes.terminals.end());
        feed.capabilities.insert(feed.capabilities.end(), changes.capabilities.begin(), changes.capabilities.end());
        token = changes.token;
        // A feed whose last page is number 100 still succeeds. Only when the hundredth page
        // announces more does the loop run out and the error below follow.
        if (!changes.moreComing)
            co_return feed;
    }
    throw CompanionTransportFailure(CompanionTransportFailure::Case::temporarilyUnavailable);
}

// Lets show() and wait() go on when the share feed cannot be read: the failure becomes a
// "feedError" line and the feed counts as empty. Pages fetched before the failure are dropped as
// well, since they were local to readFeed().
QCoro::Task<PhoneSimulator::Feed> PhoneSimulator::readFeedOrReport(std::stop_token stop)
{
    try {
        auto reading = readFeed(stop);
        co_return co_await std::move(reading);
    } catch (const ShareCompanionTransportFailure& failure) {
        output_(JsonObjectBuilder().set("feedError", failure.typeName() + u'.' + failure.caseName()).build());
    }
    co_return Feed{};
}

// Outbox and share entries are read at the time of the call, while cache and feed come from the
// caller, so both should stem from the pass just made. wait() looks up "progress" and then "state"
// in the result, so the two names must stay.
JsonValue PhoneSimulator::progress(const QUuid& bookmarkID, const CompanionCachedPage& cache, const Feed& feed) const
{
    const CompanionRequestProgress::Resolution resolution
        = CompanionRequestProgress::resolve(bookmarkID, cache, store_->outbox(), entries(), feed.intakes);
    JsonObjectBuilder line;
    line.set("bookmarkID", bookmarkID).set("state", toRaw(resolution.state.state));
    // The origin is printed for issue states only; in other states the member is absent.
    if (resolution.state.isIssue())
        line.set("origin", toRaw(resolution.state.origin));
    line.set("requestID", resolution.requestID);
    return JsonObjectBuilder().set("progress", line.build()).build();
}

// --- Commands ---

void PhoneSimulator::initialize(const PhoneCommandLine& line)
{
    const QString name = line.required(QStringLiteral("--name"));
    const QString language = line.value(QStringLiteral("--language")).value_or(QStringLiteral("en"));
    std::vector<CompanionCategoryChoice> categories;
    if (const auto file = line.value(QStringLiteral("--categories"))) {
        categories = decodeInputFile(*file, [](const JsonReader& in) {
            return in.decodeArray([](const JsonReader& element) { return CompanionCategoryChoice::fromJson(element); });
        });
    } else {
        // Without a file the built-in categories are used, with names in the chosen language, so a
        // different --language also changes the category names in the context.
        const Locale locale = Locale::fromIdentifier(language);
        for (const BookmarkCategory category : allCases<BookmarkCategory>)
            categories.push_back({BuiltInCategory::id(category), BuiltInCategory::localizedName(category, locale)});
    }

    // Comes first because the secrets, the identity and the context file are all placed under this
    // directory.
    FileSystem::createDirectories(options_.stateDirectory, FileSystem::DirectoryPermissions::OwnerOnly);
    FileDeviceSecretStore secrets(path(QStringLiteral("device-secrets")));
    // The lambda holds `secrets` by reference, so the secret store has to be declared before
    // `identities` and thereby outlives it.
    const CompanionClientIdentityStore identities(path(QStringLiteral("CompanionDevice")), [&secrets] {
        return CompanionClientIdentityStore::keychainAnchor(secrets, BuildSwitches::values());
    });
    CompanionClientIdentity identity = identities.loadOrCreate(name);
    // After an earlier init loadOrCreate() may return an existing identity under another name. The
    // requested name is then put on that identity.
    if (identity.displayName != name)
        identity = identities.updateDisplayName(name, name);

    const CompanionDeviceContext context{identity, language, std::move(categories)};
    // Tested before the file is written, so a refused context leaves the context file of an
    // earlier init in place.
    if (!context.isValid())
        // The record the phone would publish: refused as the records refuse it.
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
    JsonWriteOptions sorted;
    sorted.sortedKeys = true;
    // The atomic write means a reader finds either the old file or the new one, never half of one.
    // Mode 0600 restricts it to the owner, and sorted keys give the same text for the same
    // context.
    FileSystem::writeAtomically(path(QLatin1String(contextFileName)),
                                Json::write(JsonObjectBuilder().set("deviceContext", context).build(), sorted), 0600);
    output_(JsonObjectBuilder().set("deviceContext", context).build());
}

QCoro::Task<void> PhoneSimulator::publishContext(std::stop_token stop)
{
    auto connecting = connect(stop);
    co_await std::move(connecting);
    const CompanionDeviceContext context = deviceContext();
    auto refreshing = service_->refreshControl(stop);
    const CompanionControl before = co_await std::move(refreshing);
    // Compared with a freshly fetched control, not a cached one. If nothing would change, the
    // command ends as notWritten instead of reporting success.
    if (before.deviceContext == context)
        throw PhoneSimulatorError(Case::notWritten, QStringLiteral("the control holds this context already"));
    auto publishing = service_->publishDeviceContext(context, stop);
    co_await std::move(publishing);
    // The publication went directly through the service; this pass follows so that the control
    // printed below comes from a cache refreshed after it.
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    if (const auto control = store_->cache().control)
        output_(recordLine("control", *control));
}

QCoro::Task<void> PhoneSimulator::pair(PhoneCommandLine line, std::stop_token stop)
{
    const std::optional<QString> qr = line.value(QStringLiteral("--qr"));
    const std::optional<QString> code = line.value(QStringLiteral("--code"));
    // The two are equal when both options are given or both are missing, so this one test enforces
    // exactly one of them.
    if (qr.has_value() == code.has_value())
        usage(QStringLiteral("pair takes --qr TEXT or --code CODE"));
    auto connecting = connect(stop);
    co_await std::move(connecting);
    const CompanionDeviceContext context = deviceContext();
    // Optional only because two branches fill it. Both assign it or throw, so it holds a value
    // when it is dereferenced below.
    std::optional<CompanionPairingCandidate> candidate;
    if (qr) {
        auto looking = service_->pairingCandidate(CompanionPairingQR::fromPayloadString(*qr), stop);
        candidate = co_await std::move(looking);
    } else {
        auto looking = service_->pairingCandidate(*code, stop);
        candidate = co_await std::move(looking);
    }
    auto approving = service_->approvePairing(*candidate, context, stop);
    co_await std::move(approving);
    // Refreshes the cache after the approval, since the control line below is printed from the
    // cache, while the "paired" line comes from the candidate.
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    output_(JsonObjectBuilder()
                .set("paired",
                     JsonObjectBuilder()
                         .set("macID", candidate->status.macID)
                         .set("displayName", candidate->status.displayName)
                         .build())
                .build());
    if (const auto control = store_->cache().control)
        output_(recordLine("control", *control));
}

QCoro::Task<void> PhoneSimulator::syncCommand(std::stop_token stop)
{
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const CompanionCachedPage cache = store_->cache();
    // The counts describe the cache after the pass. "outbox" is what is still queued at that
    // point, so a number above zero means commands are left over.
    output_(JsonObjectBuilder()
                .set("synced",
                     JsonObjectBuilder()
                         .set("heads", qint64(cache.heads.size()))
                         .set("jobs", qint64(cache.jobs.size()))
                         .set("results", qint64(cache.results.size()))
                         .set("outbox", qint64(store_->outbox().size()))
                         .build())
                .build());
}

QCoro::Task<void> PhoneSimulator::submit(PhoneCommandLine line, std::stop_token stop)
{
    // All arguments and the text file are read before the first pass, so a faulty command line is
    // refused without any cloud traffic.
    const QUuid bookmarkID = uuidArgument(line.required(QStringLiteral("--bookmark")), QStringLiteral("--bookmark"));
    const QString url = line.required(QStringLiteral("--url"));
    const QString title = line.required(QStringLiteral("--title"));
    // fromUtf8() does not fail on malformed bytes but puts replacement characters in their place,
    // so the submitted text can differ from such a file.
    const QString text = QString::fromUtf8(readInputFile(line.required(QStringLiteral("--text-file"))));
    const QString profile = line.value(QStringLiteral("--profile")).value_or(QStringLiteral("standardArticle"));
    const std::optional<QString> language = line.value(QStringLiteral("--language"));

    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const CompanionCachedPage cache = store_->cache();
    // The optional is empty without a control as well as with a control that has no active Mac;
    // both end as notPaired. After this check cache.control can be dereferenced below.
    const std::optional<QUuid> macID = cache.control ? cache.control->activeMacID() : std::nullopt;
    if (!macID)
        throw PhoneSimulatorError(Case::notPaired);

    CompanionInput input
        = CompanionArticlePolicy::makeInput(bookmarkID, url, title, text, profile, language.value_or(QString()));
    // Without a language of its own the job takes the control's or the Mac's.
    if (!language)
        input.language.reset();
    // The job takes along this phone's context, the active Mac and the owner generation, the last
    // two from the one cached control, so they belong together.
    input.deviceContext = deviceContext();
    input.targetMacID = macID;
    input.ownerGeneration = cache.control->ownerGeneration;
    const CompanionJob job = CompanionJob::make(Uuid::random(), std::move(input), clock_.now());
    // Refused here rather than left in the outbox, where it would fail every later pass.
    if (!job.isValidStoredRecord())
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);

    // The request the bookmark's head named in the pass just made, or empty for a bookmark without
    // a head. A cancelled head counts here too, unlike in cancel().
    std::optional<QUuid> expected;
    if (const CompanionHead* head = headOf(cache, bookmarkID))
        expected = head->currentRequestID;
    auto performing = perform(
        CompanionCommand::submit(job, expected),
        [&](const CompanionRecord& record) {
            // Compares the request ID, because the pass may also save jobs that were queued
            // earlier. The lambda refers to the local `job`, which stays alive since perform() is
            // awaited in this function.
            const auto* saved = record.as<CompanionJob>();
            return saved && saved->requestID == job.requestID;
        },
        stop);
    co_await std::move(performing);
    output_(JsonObjectBuilder().set("requestID", job.requestID).build());
    output_(recordLine("job", job));
}

// A bookmark can have a request named by its head, live share entries, or both. The entries are
// retired first, then the head's request is cancelled; with neither, the command ends as
// noRequest.
QCoro::Task<void> PhoneSimulator::cancel(QUuid bookmarkID, std::stop_token stop)
{
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const CompanionCachedPage cache = store_->cache();
    const CompanionHead* head = headOf(cache, bookmarkID);
    std::optional<QUuid> request;
    // Stays empty when there is no head or the head is cancelled already, so the same request is
    // not cancelled twice.
    if (head && !head->cancelled)
        request = head->currentRequestID;

    std::vector<SharedCompanionStore::Entry> live;
    for (const SharedCompanionStore::Entry& entry : entries()) {
        if (entry.bookmarkID == bookmarkID && isLive(entry.status))
            live.push_back(entry);
    }
    if (!request && live.empty())
        throw PhoneSimulatorError(Case::noRequest);

    // The share entry first, so the Mac finds the intake retired whatever the head says.
    const SharedCompanionStore store = shareStore();
    for (const SharedCompanionStore::Entry& entry : live) {
        // The order matters: the entry is marked first and acknowledged only after its terminal
        // has been retired. If retiring throws, the entry is left cancelled but unacknowledged,
        // and the remaining entries and the head are not touched.
        store.markCancelled(entry.id, scope_);
        const ShareCompanionTerminal terminal{entry.id, entry.originalDigest, ShareCompanionTerminal::Reason::cancelled,
                                              clock_.now()};
        auto retiring = shareClient().retire(terminal, stop);
        co_await std::move(retiring);
        store.acknowledgeCancellation(entry.id, scope_);
        output_(JsonObjectBuilder().set("terminal", terminal).build());
    }
    // With share entries alone the work is done here, and the terminal lines are the only output.
    if (!request)
        co_return;
    auto performing = perform(
        CompanionCommand::cancel(bookmarkID, *request),
        [&](const CompanionRecord& record) {
            const auto* saved = record.as<CompanionHead>();
            // The saved head must still name the request seen in the first pass. If the bookmark
            // has moved on to another request, this does not match and the command ends as
            // notWritten.
            return saved && saved->bookmarkID == bookmarkID && saved->currentRequestID == *request && saved->cancelled;
        },
        stop);
    co_await std::move(performing);
    if (const CompanionHead* cancelled = headOf(store_->cache(), bookmarkID))
        output_(recordLine("head", *cancelled));
}

QCoro::Task<void> PhoneSimulator::setAutomatic(bool enabled, std::stop_token stop)
{
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const std::optional<CompanionControl> control = store_->cache().control;
    // The revision the change is based on, or 0 without a control. The saved control must be
    // exactly one further: seen at 7 it has to be written as 8, and a first control as 1.
    const qint64 expected = control ? control->revision : 0;
    auto performing = perform(
        CompanionCommand::SetAutomatic{enabled, expected},
        [&](const CompanionRecord& record) {
            const auto* saved = record.as<CompanionControl>();
            // Checking the value alone would not do, since a control saved for some other change
            // could already hold it. The revision ties the record to this command.
            return saved && saved->automaticEnabled == enabled && saved->revision == expected + 1;
        },
        stop);
    co_await std::move(performing);
    if (const auto stored = store_->cache().control)
        output_(recordLine("control", *stored));
}

QCoro::Task<void> PhoneSimulator::setLanguage(QString language, std::stop_token stop)
{
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const std::optional<CompanionControl> control = store_->cache().control;
    // The same revision rule as in setAutomatic(): the saved control must carry the new language
    // and a revision one above the one seen here.
    const qint64 expected = control ? control->revision : 0;
    auto performing = perform(
        CompanionCommand::SetLanguage{language, expected},
        [&](const CompanionRecord& record) {
            const auto* saved = record.as<CompanionControl>();
            return saved && saved->language == language && saved->revision == expected + 1;
        },
        stop);
    co_await std::move(performing);
    if (const auto stored = store_->cache().control)
        output_(recordLine("control", *stored));
}

QCoro::Task<void> PhoneSimulator::disconnect(std::stop_token stop)
{
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const std::optional<CompanionControl> control = store_->cache().control;
    // Goes by the selected Mac, where submit() and share() ask for the active one.
    if (!control || !control->selectedMacID)
        throw PhoneSimulatorError(Case::notPaired);
    const QUuid macID = *control->selectedMacID;
    // Counted by owner generation instead of revision: a control seen at generation 3 must be
    // saved with generation 4.
    const qint64 expected = control->ownerGeneration;
    auto performing = perform(
        CompanionCommand::DisconnectMac{macID, expected},
        [&](const CompanionRecord& record) {
            const auto* saved = record.as<CompanionControl>();
            // An empty optional compares unequal to any ID, so a cleared selection passes as well
            // as one that names another Mac.
            return saved && saved->selectedMacID != macID && saved->ownerGeneration == expected + 1;
        },
        stop);
    co_await std::move(performing);
    if (const auto stored = store_->cache().control)
        output_(recordLine("control", *stored));
}

QCoro::Task<void> PhoneSimulator::share(PhoneCommandLine line, std::stop_token stop)
{
    const QUuid bookmarkID = uuidArgument(line.required(QStringLiteral("--bookmark")), QStringLiteral("--bookmark"));
    const QString url = line.required(QStringLiteral("--url"));
    const QString title = line.value(QStringLiteral("--title")).value_or(QString());
    std::optional<SharedPageCapture> capture;
    if (const auto file = line.value(QStringLiteral("--capture")))
        capture = decodeInputFile(*file, [](const JsonReader& in) { return SharedPageCapture::fromJson(in); });

    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    const std::optional<CompanionControl> control = store_->cache().control;
    const std::optional<QUuid> macID = control ? control->activeMacID() : std::nullopt;
    // Becomes true only if there is an active Mac, its capability record was found and that record
    // supports intakes. Without an active Mac no capability is requested.
    bool supportsIntake = false;
    if (macID) {
        auto reading = shareClient().capability(*macID, stop);
        const std::optional<ShareCompanionCapability> capability = co_await std::move(reading);
        supportsIntake = capability && capability->supportsIntake();
    }

    const CompanionDeviceContext context = deviceContext();
    // Built anew from the cached control on each share, so nothing is carried over from settings
    // saved earlier. Without a control the fields set in the block below keep their defaults.
    ShareCompanionSettings settings;
    settings.accountScope = scope_;
    settings.deviceContext = context;
    settings.selectedMacID = macID;
    settings.pairingApproved = macID.has_value();
    settings.selectedMacSupportsIntake = supportsIntake;
    if (control) {
        settings.ownerGeneration = control->ownerGeneration;
        settings.automaticEnabled = control->automaticEnabled;
        settings.automaticSince = control->automaticSince;
        settings.controlRevision = control->revision;
    }
    const SharedCompanionStore store = shareStore();
    // Saved before the permission check, so a share that is refused still leaves the current
    // settings in the store.
    store.saveSettings(settings);
    // The comma expression calls shareClient() only to make sure the client exists, then copies
    // the shared pointer, so the sender and this object own it together.
    std::shared_ptr<ShareCompanionTransport> transport = (shareClient(), shareClient_);
    const Date now = clock_.now();
    // Stands before the intake is built, because the constructor call below dereferences
    // automaticSince and controlRevision. The same `now` serves the check and the intake, so both
    // refer to one moment.
    if (!settings.allowsAutomaticIntake(scope_, now))
        throw PhoneSimulatorError(Case::intakeNotAllowed,
                                  QStringLiteral("needs a paired Mac taking intakes, with automatic mode on"));

    ShareCompanionIntake intake(Uuid::random(), bookmarkID, url, title, capture, now, scope_, *settings.automaticSince,
                                *settings.controlRevision);
    intake.setDeviceContext(context);
    intake.setTargetMacID(macID);
    intake.setOwnerGeneration(settings.ownerGeneration);
    // The intake is put into the store first and sent from there, which is why the outcome can be
    // read from its entry afterwards.
    store.enqueue(intake);
    const ShareCompanionSender sender{store, std::move(transport), scope_, &clock_};
    auto sending = sender.sendPending(bookmarkID, stop);
    co_await std::move(sending);

    // The outcome is taken from the store: an entry marked sent is printed, any other status is
    // reported as notWritten, and so is an entry that is no longer there.
    for (const SharedCompanionStore::Entry& entry : store.entries(scope_)) {
        if (entry.id != intake.id())
            continue;
        if (entry.status != SharedCompanionStore::Status::sent)
            throw PhoneSimulatorError(Case::notWritten, QStringLiteral("the intake stays ") + toRaw(entry.status));
        output_(JsonObjectBuilder()
                    .set("intakeID", intake.id())
                    .set("intake", Json::parse(intake.encodedPayload()))
                    .set("digest", intake.digest())
                    .build());
        co_return;
    }
    throw PhoneSimulatorError(Case::notWritten, QStringLiteral("the intake left the store"));
}

QCoro::Task<void> PhoneSimulator::show(std::optional<QUuid> bookmarkID, std::stop_token stop)
{
    auto syncing = syncPass(stop);
    co_await std::move(syncing);
    // A feed that cannot be read costs only the terminal and capability lines and the feed's share
    // in the progress; the rest is still printed.
    auto reading = readFeedOrReport(stop);
    const Feed feed = co_await std::move(reading);
    const CompanionCachedPage cache = store_->cache();
    const Date now = clock_.now();

    // `bookmarks` decides which progress lines are printed, one per bookmark however many records
    // mention it. `requests` is needed because results and terminals are matched by request ID,
    // not by bookmark.
    std::set<QUuid> bookmarks;
    std::set<QUuid> requests;
    auto concerns = [&](const QUuid& bookmark) { return !bookmarkID || bookmark == *bookmarkID; };
    for (const CompanionHead& head : cache.heads) {
        if (concerns(head.bookmarkID))
            bookmarks.insert(head.bookmarkID);
    }
    for (const CompanionJob& job : cache.jobs) {
        if (concerns(job.bookmarkID)) {
            bookmarks.insert(job.bookmarkID);
            requests.insert(job.requestID);
        }
    }
    for (const SharedCompanionStore::Entry& entry : entries()) {
        if (concerns(entry.bookmarkID)) {
            bookmarks.insert(entry.bookmarkID);
            requests.insert(entry.id);
        }
    }
    // A bookmark asked for by name gets its progress line even when no record or entry mentions
    // it.
    if (bookmarkID)
        bookmarks.insert(*bookmarkID);

    if (cache.control)
        output_(recordLine("control", *cache.control));
    for (const CompanionHead& head : cache.heads) {
        if (concerns(head.bookmarkID)) {
            // Adds the head's request before the result and terminal loops use the set, so this
            // loop has to stay ahead of them. Otherwise a result whose job is not in the cache
            // would be left out.
            requests.insert(head.currentRequestID);
            output_(recordLine("head", head));
        }
    }
    for (const CompanionJob& job : cache.jobs) {
        if (concerns(job.bookmarkID))
            output_(recordLine("job", job));
    }
    for (const CompanionResult& result : cache.results) {
        if (!bookmarkID || requests.count(result.requestID))
            output_(recordLine("result", result));
    }
    // Statuses are printed whatever bookmark was asked for, as are the capabilities below. A cache
    // without statuses is treated as an empty list.
    for (const CompanionStatus& status : cache.statuses.value_or(std::vector<CompanionStatus>{})) {
        JsonValue line = recordLine("status", status);
        // This member is not part of the record: it is worked out for the time `now`, so the same
        // status can give a different key later.
        line["stateDisplayKey"] = status.stateDisplayKey(now).toStdString();
        output_(line);
    }
    for (const ShareCompanionTerminal& terminal : feed.terminals) {
        if (!bookmarkID || requests.count(terminal.intakeID))
            output_(JsonObjectBuilder().set("terminal", terminal).build());
    }
    for (const ShareCompanionCapability& capability : feed.capabilities)
        output_(JsonObjectBuilder().set("capability", capability).build());
    for (const QUuid& bookmark : bookmarks)
        output_(progress(bookmark, cache, feed));
}

QCoro::Task<void> PhoneSimulator::wait(QUuid bookmarkID, QString state, double timeoutSeconds, std::stop_token stop)
{
    // The deadline runs on the monotonic clock and not on clock_, so neither the configured time
    // offset nor a change of the system time alters the timeout.
    MonotonicClock& monotonic = SystemMonotonicClock::continuous();
    // The cast goes from fractional seconds to whole nanoseconds: 1.5 becomes 1500000000.
    const MonotonicInstant deadline = monotonic.now()
        + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeoutSeconds));
    while (true) {
        auto syncing = syncPass(stop);
        co_await std::move(syncing);
        auto reading = readFeedOrReport(stop);
        const Feed feed = co_await std::move(reading);
        const JsonValue line = progress(bookmarkID, store_->cache(), feed);
        // Tested before the deadline, so at least one pass is made, and a state reached during a
        // pass that overran the timeout still counts as success.
        if (line["progress"]["state"] == state.toStdString()) {
            output_(line);
            co_return;
        }
        if (monotonic.now() >= deadline) {
            // The last progress is printed before the throw, so the output shows which state the
            // request was stuck in.
            output_(line);
            throw PhoneSimulatorError(Case::timedOut, QStringLiteral("still not ") + state);
        }
        // The pause is not shortened to the time left. With a timeout of 0.05 seconds and quick
        // passes, a second pass follows after 100 ms, and only then is the deadline noticed.
        auto sleeping = monotonic.sleep(waitPollInterval, stop);
        co_await std::move(sleeping);
    }
}

// Writes or deletes one record directly in the cloud database, past the service, the store and
// their checks. This lets a record be set up that the other commands would not produce.
QCoro::Task<void> PhoneSimulator::inject(PhoneCommandLine line, std::stop_token stop)
{
    const std::optional<QString> companionKey = line.value(QStringLiteral("--companion"));
    const std::optional<QString> intakeName = line.value(QStringLiteral("--intake"));
    if (companionKey.has_value() == intakeName.has_value())
        usage(QStringLiteral("inject takes --companion KEY or --intake NAME"));
    const std::optional<QString> payloadFile = line.value(QStringLiteral("--payload"));
    const QStringList fields = line.values(QStringLiteral("--field"));
    const bool deleting = line.flag(QStringLiteral("--delete"));
    // Equal when --delete comes together with content, or when neither is given. Both are refused,
    // so past this point there is either a deletion or something to write.
    if (deleting == (payloadFile.has_value() || !fields.isEmpty()))
        usage(QStringLiteral("inject takes --payload FILE and --field K=TYPE:V…, or --delete"));

    // Connects without a sync pass, as only the container and the phone's ID are needed; pending
    // commands in the outbox stay where they are.
    auto connecting = connect(stop);
    co_await std::move(connecting);
    const QUuid phoneID = deviceContext().client.id;
    QString recordType;
    // Filled by both branches below; the one path that does not fill it ends in usage(), so
    // dereferencing it afterwards is valid.
    std::optional<CloudRecordID> id;
    if (companionKey) {
        recordType = CompanionCloudCodec::recordType();
        // A companion key is turned into a record name together with the phone's ID, whereas an
        // --intake name is used as typed and the phone's ID only selects the zone.
        id = CloudRecordID{CompanionCloudCodec::recordName(*companionKey, phoneID), CompanionCloudCodec::zoneID()};
    } else {
        using Client = ShareCompanionCloudClient;
        // The prefix of the name alone selects the record type, so a name with none of the three
        // prefixes cannot be written.
        if (intakeName->startsWith(QLatin1String(Client::intakePrefix)))
            recordType = QLatin1String(Client::intakeRecordType);
        else if (intakeName->startsWith(QLatin1String(Client::terminalPrefix)))
            recordType = QLatin1String(Client::terminalRecordType);
        else if (intakeName->startsWith(QLatin1String(Client::capabilityPrefix)))
            recordType = QLatin1String(Client::capabilityRecordType);
        else
            usage(QStringLiteral("--intake names an intake-, terminal- or capability- record"));
        id = CloudRecordID{*intakeName, Client::zoneID(phoneID)};
    }

    const CloudDatabase database = container_->privateCloudDatabase();
    // The zone is saved before the record that is to lie in it, so the command does not depend on
    // an earlier one having done so. A deletion takes this step too.
    auto zoning = database.saveZone(id->zoneID, stop);
    co_await std::move(zoning);
    if (deleting) {
        auto deleting = database.modifyRecords({}, {*id}, CloudSavePolicy::allKeys, stop);
        co_await std::move(deleting);
    } else {
        CloudRecord record(recordType, *id);
        if (payloadFile) {
            // The bytes go in as read, without parsing, so a payload that is not valid JSON can be
            // written as well. The version is added for companion records only.
            record.setField(QStringLiteral("payload"), readInputFile(*payloadFile));
            if (companionKey)
                record.setField(QStringLiteral("version"), CompanionCloudCodec::version);
        }
        // Set after the payload and version, so that a --field naming one of these is applied
        // last.
        for (const QString& assignment : fields)
            record.setField(fieldKey(assignment), fieldValue(assignment));
        auto saving = database.modifyRecords({std::move(record)}, {}, CloudSavePolicy::allKeys, stop);
        co_await std::move(saving);
    }
    output_(JsonObjectBuilder()
                .set("injected",
                     JsonObjectBuilder()
                         .set("recordName", id->recordName)
                         .set("zone", id->zoneID.zoneName)
                         .set("deleted", deleting)
                         .build())
                .build());
}

}  // namespace pellora
