/*
 * Keeps a companion zone in memory and records what the sync code reads and writes. One counter
 * numbers writes and deletions alike; the number orders the feed and is the token a reader resumes
 * from. Tags come from a second counter and change with each write. The fetch, feed and save calls
 * check for cancellation, record their arguments, throw a scripted failure if one is due, and then
 * do their work. Tests use put and remove to write without those checks, and the hooks to place
 * such writes inside a call.
 */
#pragma once

#include "PelloraKit/CompanionRecords/CompanionTransport.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "tests/support/ScriptedFailures.h"

#include <map>
#include <set>

namespace pellora::test {

// An in-memory companion zone with the transport's contract: tagged saves only over the same
// server version, untagged ones only for absent keys, all or nothing; a change feed in write order
// with decimal sequence numbers as tokens. Failures are scripted per operation, in order.
class FakeCompanionTransport final : public CompanionTransport {
public:
    enum class Operation { fetch, fetchChanges, save };

    struct Stored {
        CompanionRecord value;
        QByteArray tag;
        // Position of the latest write. Earlier writes of the same key leave the feed, so a record
        // appears once with its current value.
        qint64 sequence;
    };

    // Must be above zero: an empty page would repeat the old token and still report more while
    // changes are waiting.
    int pageSize = 100;
    // A key is here or in deletions, not in both, because put and remove each take it out of the
    // other map.
    std::map<QString, Stored> records;
    std::map<QString, qint64> deletions;  // key → sequence of its deletion
    std::vector<QStringList> fetchedKeys;
    std::vector<std::optional<QByteArray>> feedTokens;  // the token of every fetchChanges
    // Includes refused batches, so saveCount counts attempts and not successes.
    std::vector<Records> savedBatches;
    // Awaited by the next fetchChanges before it answers, when set (then cleared).
    Completion<void>* holdNextFeed = nullptr;
    // Runs at the start of the next save, before its checks: a concurrent writer.
    std::function<void()> beforeNextSave;
    // Runs when the next fetch has read its records, before it answers.
    std::function<void()> afterNextFetch;
    // What accountScope answers.
    QString scope = QStringLiteral("_scope");

    void fail(Operation operation, std::exception_ptr error) { failures_.add(operation, std::move(error)); }
    void fail(Operation operation, CompanionTransportFailure failure)
    {
        fail(operation, std::make_exception_ptr(failure));
    }
    void failConflicts(int count)
    {
        for (int i = 0; i < count; ++i)
            fail(Operation::save, CompanionTransportFailure(CompanionTransportFailure::Case::conflict));
    }

    // Writes as the phone would: a new server version of each record.
    void put(const CompanionRecord& value)
    {
        const QString key = value.recordKey();
        deletions.erase(key);
        // The new tag outdates earlier copies: a save that still carries tag-1 conflicts once this
        // has stored tag-2.
        records.insert_or_assign(key, Stored{value, nextTag(), ++sequence_});
    }
    void remove(const QString& key)
    {
        records.erase(key);
        deletions[key] = ++sequence_;
    }
    template <typename T>
    std::optional<T> stored(const QString& key) const
    {
        const auto found = records.find(key);
        if (found == records.end())
            return std::nullopt;
        if (const T* value = found->second.value.template as<T>())
            return *value;
        return std::nullopt;
    }
    int saveCount() const { return int(savedBatches.size()); }
    int fetchCount() const { return int(fetchedKeys.size()); }

    QCoro::Task<QString> accountScope(std::stop_token stop) override
    {
        checkCancellation(stop);
        co_return QString(scope);
    }

    QCoro::Task<Records> fetch(QStringList keys, std::stop_token stop) override
    {
        checkCancellation(stop);
        fetchedKeys.push_back(keys);
        takeFailure(Operation::fetch);
        Records found;
        for (const QString& key : keys) {
            if (const auto stored = records.find(key); stored != records.end())
                found.emplace_back(stored->second.value, stored->second.tag);
        }
        // The records are already copied, so a write made here leaves the caller with an old tag
        // and its tagged save will conflict.
        if (auto after = std::exchange(afterNextFetch, nullptr))
            after();
        co_return found;
    }

    QCoro::Task<CompanionTransportPage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop) override
    {
        checkCancellation(stop);
        feedTokens.push_back(since);
        // Cleared before the wait, so another feed started meanwhile is not held. The completion
        // is not owned and must outlive the wait.
        if (Completion<void>* hold = std::exchange(holdNextFeed, nullptr)) {
            auto waiting = hold->wait(stop);
            co_await std::move(waiting);
        }
        // Taken after the wait, so a test can still script a failure while the feed is held.
        takeFailure(Operation::fetchChanges);
        const qint64 after = since ? since->toLongLong() : 0;
        // The shared counter gives no number twice, so writes and deletions sort into one order
        // without replacing each other.
        std::map<qint64, std::pair<QString, bool>> changes;  // sequence → key, deleted
        for (const auto& [key, stored] : records)
            if (stored.sequence > after)
                changes[stored.sequence] = {key, false};
        for (const auto& [key, sequence] : deletions)
            if (sequence > after)
                changes[sequence] = {key, true};
        const std::vector<std::pair<qint64, std::pair<QString, bool>>> ordered(changes.begin(), changes.end());
        const std::size_t count = std::min(ordered.size(), std::size_t(pageSize));
        Records page;
        QStringList deleted;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [key, isDeletion] = ordered[i].second;
            if (isDeletion)
                deleted << key;
            else
                page.emplace_back(records.at(key).value, records.at(key).tag);
        }
        // Five changes in pages of two give the tokens 2, 4 and 5. With nothing new the old
        // position is returned.
        const qint64 last = count ? ordered[count - 1].first : after;
        co_return CompanionTransportPage(std::move(page), std::move(deleted), QByteArray::number(last),
                                         ordered.size() > count);
    }

    QCoro::Task<Records> save(Records batch, std::stop_token stop) override
    {
        checkCancellation(stop);
        // Runs between the stop check and the tag check: a stop requested here does not halt this
        // save, but a put on one of its keys makes it conflict.
        if (auto writer = std::exchange(beforeNextSave, nullptr))
            writer();
        savedBatches.push_back(batch);
        takeFailure(Operation::save);
        if (batch.empty() || batch.size() > 100)
            throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
        // The whole batch is checked before anything is written, which keeps a save all or
        // nothing.
        std::set<QString> keys;
        for (const CompanionVersionedRecord& record : batch) {
            const QString key = record.value.recordKey();
            if (!keys.insert(key).second || !record.value.isValidStoredRecord())
                throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
            const auto stored = records.find(key);
            // A tagged record must match the stored tag, and an untagged one must find its key
            // free. A removed key counts as free, so its old tag conflicts.
            const bool matches = record.tag() ? stored != records.end() && stored->second.tag == *record.tag()
                                              : stored == records.end();
            if (!matches)
                throw CompanionTransportFailure(CompanionTransportFailure::Case::conflict);
        }
        Records saved;
        for (const CompanionVersionedRecord& record : batch) {
            // Using put gives each record the fresh tag its next save needs, and the saver's own
            // change also appears in the feed.
            put(record.value);
            const Stored& stored = records.at(record.value.recordKey());
            saved.emplace_back(stored.value, stored.tag);
        }
        co_return saved;
    }

private:
    QByteArray nextTag() { return "tag-" + QByteArray::number(++tags_); }
    void takeFailure(Operation operation) { failures_.throwNext(operation); }

    ScriptedFailures<Operation> failures_;
    qint64 sequence_ = 0;
    qint64 tags_ = 0;
};

}  // namespace pellora::test
