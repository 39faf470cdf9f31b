/*
 * Keeps one account's change feed in a JSON file by read-modify-write passes: an operation takes
 * the directory lock, loads a Snapshot, edits it in memory and saves it whole, so an error thrown
 * midway leaves the file untouched. Feed pages, decisions made on this Mac and expiry all pass
 * through recordTerminal, where the first terminal of an intake wins. Marks the zone still lacks
 * wait in the retirement queue until completeRetirement removes them, and apply() queues a mark
 * again when the feed shows that the zone lost it.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionChangeStore.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

namespace {

using StoreCase = SharedCompanionStoreError::Case;
using Retirement = ShareCompanionChangeStore::Retirement;
using Snapshot = ShareCompanionChangeStore::Snapshot;

const QString fileName = QStringLiteral("changes.json");
constexpr mode_t filePermissions = 0600;

[[noreturn]] void fail(StoreCase value)
{
    throw SharedCompanionStoreError(value);
}

// The result is looked up in a page's deletedKeys by exact, case-sensitive comparison, so its
// spelling has to match the record names.
QString keyOf(const char* prefix, const QUuid& id)
{
    return QLatin1String(prefix) + Uuid::text(id);
}

bool hasTerminal(const std::vector<ShareCompanionTerminal>& terminals, const QUuid& intakeID)
{
    return std::any_of(terminals.begin(), terminals.end(),
                       [&](const ShareCompanionTerminal& terminal) { return terminal.intakeID == intakeID; });
}

// Stores T unless a terminal of its intake is stored (then that one stays), after checking it
// against the cached intake and the stored terminal; removes the cached intake. The terminal that
// ends up stored.
ShareCompanionTerminal recordTerminal(Snapshot& snapshot, const ShareCompanionTerminal& terminal)
{
    if (!terminal.isValid())
        fail(StoreCase::invalidData);
    const auto cached
        = std::find_if(snapshot.intakes.begin(), snapshot.intakes.end(),
                       [&](const ShareCompanionIntake& intake) { return intake.id() == terminal.intakeID; });
    // With no cached intake there is no digest to compare, and the terminal is accepted as it
    // comes.
    if (cached != snapshot.intakes.end() && cached->digest() != terminal.digest)
        fail(StoreCase::identityConflict);
    ShareCompanionTerminal stored = terminal;
    const auto known = std::find_if(
        snapshot.terminals.begin(), snapshot.terminals.end(),
        [&](const ShareCompanionTerminal& candidate) { return candidate.intakeID == terminal.intakeID; });
    if (known != snapshot.terminals.end()) {
        if (known->digest != terminal.digest)
            fail(StoreCase::identityConflict);
        // The earlier terminal stays, with its own reason and time. If an intake is stored as
        // expired and a terminal with the same digest but another reason arrives, the caller gets
        // the expired one back.
        stored = *known;
    } else {
        snapshot.terminals.push_back(terminal);
    }
    std::erase_if(snapshot.intakes,
                  [&](const ShareCompanionIntake& intake) { return intake.id() == terminal.intakeID; });
    return stored;
}

// Does nothing on a snapshot without a queue, so callers first fill it from
// effectiveRetirementQueue(); otherwise the mark would be lost silently. An intake already queued
// keeps its entry and generation, so a push under way can still complete it.
void enqueueRetirement(Snapshot& snapshot, const ShareCompanionTerminal& terminal)
{
    if (!snapshot.retirementQueue)
        return;
    std::vector<Retirement>& queue = *snapshot.retirementQueue;
    if (std::any_of(queue.begin(), queue.end(),
                    [&](const Retirement& entry) { return entry.terminal.intakeID == terminal.intakeID; }))
        return;
    queue.push_back({terminal, Uuid::random()});
}

bool isExpired(const ShareCompanionIntake& intake, Date now)
{
    // The limit is inclusive: an intake whose expiresAt() equals `now` is expired.
    return !(now < intake.expiresAt());
}

}  // namespace

JsonValue Retirement::toJson() const
{
    return JsonObjectBuilder().set("terminal", terminal).set("generation", generation).build();
}

Retirement Retirement::fromJson(const JsonReader& in)
{
    return {in.required<ShareCompanionTerminal>("terminal"), in.required<QUuid>("generation")};
}

std::vector<Retirement> Snapshot::effectiveRetirementQueue() const
{
    if (retirementQueue)
        return *retirementQueue;
    std::vector<Retirement> queue;
    // The generation must be the same on each call. A random one would differ from read to read,
    // and completeRetirement() could not match an entry computed from an earlier read of the same
    // file.
    for (const ShareCompanionTerminal& terminal : terminals)
        queue.push_back({terminal, terminal.intakeID});
    return queue;
}

JsonValue Snapshot::toJson() const
{
    JsonObjectBuilder builder;
    builder.set("intakes", intakes).set("terminals", terminals).set("capabilities", capabilities);
    if (token)
        builder.set("token", QString::fromLatin1(token->toBase64()));
    builder.set("retirementQueue", retirementQueue);
    return builder.build();
}

Snapshot Snapshot::fromJson(const JsonReader& in)
{
    Snapshot snapshot;
    snapshot.intakes = in.required<std::vector<ShareCompanionIntake>>("intakes");
    snapshot.terminals = in.required<std::vector<ShareCompanionTerminal>>("terminals");
    snapshot.capabilities = in.required<std::vector<ShareCompanionCapability>>("capabilities");
    snapshot.token = in.optional("token", [](const JsonReader& value) {
        // Strict decoding is asked for because the default skips invalid characters and would
        // yield a different token without an error. The failure raised below reaches callers of
        // load() as invalidData.
        const auto decoded = QByteArray::fromBase64Encoding(value.decode<QString>().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            value.failDataCorrupted(QStringLiteral("Encountered Data is not valid Base64."));
        return *decoded;
    });
    snapshot.retirementQueue = in.optional<std::vector<Retirement>>("retirementQueue");
    return snapshot;
}

ShareCompanionChangeStore::ShareCompanionChangeStore(const QString& baseDirectory, QString accountScope)
    : accountScope_(std::move(accountScope))
{
    if (Text::trimmed(accountScope_).isEmpty())
        fail(StoreCase::invalidAccountScope);
    // Hashing gives a directory name of 64 hex digits, whatever length or path characters the
    // scope has.
    directoryURL_ = baseDirectory + u'/' + Sha256::hexString(accountScope_.toUtf8());
    try {
        FileSystem::createDirectories(directoryURL_, FileSystem::DirectoryPermissions::OwnerOnly);
    } catch (const std::exception&) {
        fail(StoreCase::storageUnavailable);
    }
}

QString ShareCompanionChangeStore::fileURL() const
{
    return directoryURL_ + u'/' + fileName;
}

// load() and save() take no lock themselves, so they belong inside a body passed to this method.
// Its return type is deduced, so the definition has to stay above its callers.
template <typename Body>
auto ShareCompanionChangeStore::locked(Body&& body) const
{
    return SharedFileLock(directoryURL_).withLock(std::forward<Body>(body));
}

Snapshot ShareCompanionChangeStore::load() const
{
    std::optional<QByteArray> bytes;
    try {
        bytes = FileSystem::readFileIfExists(fileURL(), FileSystem::storeFileSizeLimit);
    } catch (const FileSystemError& error) {
        fail(error.errorCase() == FileSystemError::Case::fileTooLarge ? StoreCase::invalidData
                                                                      : StoreCase::storageUnavailable);
    } catch (const std::exception&) {
        fail(StoreCase::storageUnavailable);
    }
    if (!bytes) {
        Snapshot empty;
        // The queue is present but empty, unlike that of an older file. Were it absent, filling it
        // in would count as a change, and an empty first page would write a file for nothing.
        empty.retirementQueue.emplace();
        return empty;
    }
    Snapshot snapshot;
    try {
        snapshot = Json::decode<Snapshot>(*bytes);
    } catch (const std::exception&) {
        fail(StoreCase::invalidData);
    }
    // One intake of another scope rejects the whole file instead of being filtered out, so no
    // operation goes on to save mixed accounts.
    if (std::any_of(snapshot.intakes.begin(), snapshot.intakes.end(),
                    [&](const ShareCompanionIntake& intake) { return intake.accountScope() != accountScope_; }))
        fail(StoreCase::invalidData);
    return snapshot;
}

void ShareCompanionChangeStore::save(const Snapshot& snapshot) const
{
    try {
        const QByteArray bytes = Json::write(snapshot.toJson());
        // Checked before writing, against the limit load() passes when reading, so that an
        // oversized snapshot does not replace a readable file.
        if (bytes.size() > FileSystem::storeFileSizeLimit)
            fail(StoreCase::storageUnavailable);
        FileSystem::writeAtomically(fileURL(), bytes, filePermissions);
    } catch (const std::exception&) {
        fail(StoreCase::storageUnavailable);
    }
}

Snapshot ShareCompanionChangeStore::snapshot() const
{
    return locked([&] { return load(); });
}

void ShareCompanionChangeStore::checkpoint() const
{
    locked([&] { save(load()); });
}

void ShareCompanionChangeStore::apply(const ShareCompanionChangePage& page) const
{
    locked([&] {
        const Snapshot loaded = load();
        Snapshot snapshot = loaded;
        // `loaded` stays untouched for the comparison at the end. For a file without a queue this
        // line alone makes the two differ, so even an empty page writes the queue.
        snapshot.retirementQueue = snapshot.effectiveRetirementQueue();
        // Terminals go first so that the intakes below are checked against them. When a page holds
        // both an intake and its terminal, the terminal is stored, and the intake then finds it
        // and is not cached.
        for (const ShareCompanionTerminal& terminal : page.terminals) {
            recordTerminal(snapshot, terminal);
            // The zone holds this mark already: nothing left to write.
            std::erase_if(*snapshot.retirementQueue,
                          [&](const Retirement& entry) { return entry.terminal.intakeID == terminal.intakeID; });
        }
        for (const ShareCompanionIntake& intake : page.intakes) {
            if (intake.accountScope() != accountScope_)
                fail(StoreCase::invalidAccountScope);
            const QString digest = intake.digest();
            const auto cached
                = std::find_if(snapshot.intakes.begin(), snapshot.intakes.end(),
                               [&](const ShareCompanionIntake& candidate) { return candidate.id() == intake.id(); });
            // The same intake sent again is fine; other content under the same id rejects the
            // whole page, so the stored token does not move past it.
            if (cached != snapshot.intakes.end() && !(*cached == intake))
                fail(StoreCase::identityConflict);
            const auto known = std::find_if(
                snapshot.terminals.begin(), snapshot.terminals.end(),
                [&](const ShareCompanionTerminal& terminal) { return terminal.intakeID == intake.id(); });
            if (known != snapshot.terminals.end()) {
                if (known->digest != digest)
                    fail(StoreCase::identityConflict);
                // The zone still shows the intake open: its mark is written again.
                if (!hasTerminal(page.terminals, intake.id()))
                    enqueueRetirement(snapshot, *known);
                continue;
            }
            if (cached == snapshot.intakes.end())
                snapshot.intakes.push_back(intake);
        }
        // Deletions are applied after additions, so an intake that the page both carries and lists
        // as deleted ends up removed, without a terminal. The terminal test also clears intakes
        // that were loaded beside their own terminal.
        std::erase_if(snapshot.intakes, [&](const ShareCompanionIntake& intake) {
            return hasTerminal(snapshot.terminals, intake.id())
                || page.deletedKeys.contains(keyOf("intake-", intake.id()));
        });
        for (const ShareCompanionCapability& capability : page.capabilities) {
            // The position in the feed decides, not publishedAt: of two capabilities for one Mac
            // on a page, the later one stays.
            std::erase_if(snapshot.capabilities,
                          [&](const ShareCompanionCapability& cached) { return cached.macID == capability.macID; });
            snapshot.capabilities.push_back(capability);
        }
        std::erase_if(snapshot.capabilities, [&](const ShareCompanionCapability& capability) {
            return page.deletedKeys.contains(keyOf("capability-", capability.macID));
        });
        // A terminal deleted from the zone is kept here and queued to be written again, unless it
        // is already waiting.
        for (const ShareCompanionTerminal& terminal : std::vector(snapshot.terminals)) {
            if (page.deletedKeys.contains(keyOf("terminal-", terminal.intakeID)))
                enqueueRetirement(snapshot, terminal);
        }
        // The token is saved in the same write as the records it covers. Stored ahead of them, it
        // could make the next fetch skip changes that were never merged.
        snapshot.token = page.token;
        // A pass that brought nothing new leaves the file as it is.
        if (!(snapshot == loaded))
            save(snapshot);
    });
}

std::optional<Retirement> ShareCompanionChangeStore::retire(const ShareCompanionTerminal& terminal) const
{
    return locked([&]() -> std::optional<Retirement> {
        Snapshot snapshot = load();
        snapshot.retirementQueue = snapshot.effectiveRetirementQueue();
        // Must be read before recordTerminal(), after which the answer would be true in every
        // case. A terminal already known is not queued again, as its mark is either still waiting
        // or already completed.
        const bool known = hasTerminal(snapshot.terminals, terminal.intakeID);
        const ShareCompanionTerminal stored = recordTerminal(snapshot, terminal);
        if (!known)
            enqueueRetirement(snapshot, stored);
        save(snapshot);
        // The caller needs the entry with its generation to complete it later. A first call queues
        // the terminal and returns generation g1; a repeat returns g1 again while it is queued,
        // and none once it was completed.
        for (const Retirement& entry : *snapshot.retirementQueue) {
            if (entry.terminal.intakeID == terminal.intakeID)
                return entry;
        }
        return std::nullopt;
    });
}

bool ShareCompanionChangeStore::completeRetirement(const Retirement& retirement) const
{
    return locked([&] {
        Snapshot snapshot = load();
        std::vector<Retirement> queue = snapshot.effectiveRetirementQueue();
        // Terminal and generation must both match. If g1 is being pushed while resetForRescan()
        // queues the same terminal as g2, completing g1 returns false and g2 stays queued.
        if (std::find(queue.begin(), queue.end(), retirement) == queue.end())
            return false;
        std::erase(queue, retirement);
        snapshot.retirementQueue = std::move(queue);
        save(snapshot);
        return true;
    });
}

void ShareCompanionChangeStore::resetForRescan() const
{
    locked([&] {
        const Snapshot loaded = load();
        Snapshot reset;
        // Terminals survive the reset so that apply() still recognises finished intakes when the
        // feed delivers them again, and does not reopen them.
        reset.terminals = loaded.terminals;
        reset.retirementQueue.emplace();
        // Fresh generations keep a push begun before the reset from completing an entry queued by
        // it.
        for (const ShareCompanionTerminal& terminal : loaded.terminals)
            reset.retirementQueue->push_back({terminal, Uuid::random()});
        save(reset);
    });
}

void ShareCompanionChangeStore::expireIntakes(Date now) const
{
    locked([&] {
        const Snapshot loaded = load();
        Snapshot snapshot = loaded;
        snapshot.retirementQueue = snapshot.effectiveRetirementQueue();
        // The loop walks a copy because recordTerminal() erases from snapshot.intakes, which would
        // invalidate the iterators of a loop over the live list.
        for (const ShareCompanionIntake& intake : std::vector(snapshot.intakes)) {
            if (!isExpired(intake, now))
                continue;
            const ShareCompanionTerminal expired{intake.id(), intake.digest(), ShareCompanionTerminal::Reason::expired,
                                                 now};
            // What gets queued is the terminal that ended up stored: if the intake already had
            // one, that one is queued and not the expired one built above.
            enqueueRetirement(snapshot, recordTerminal(snapshot, expired));
        }
        std::erase_if(snapshot.intakes, [&](const ShareCompanionIntake& intake) { return isExpired(intake, now); });
        // Run on every intake pass: nothing expired, nothing written.
        if (!(snapshot == loaded))
            save(snapshot);
    });
}

}  // namespace pellora
