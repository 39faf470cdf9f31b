#include "PelloraKit/CompanionStores/CompanionSnapshotDecoding.h"

#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonLarge.h"

#include <exception>

namespace pellora::CompanionSnapshotDecoding {

namespace {

// The records of one streamed array, decoded as they arrive. The first element that does not
// decode is kept, to fail the load where the whole document's decoding would; by the repeated key
// rule only the last value under the path's keys counts, so a restart forgets what came before.
template <class Record>
class RecordStream {
public:
    explicit RecordStream(std::vector<std::string> path)
        : stream_{.path = std::move(path),
                  .restart =
                      [this] {
                          records_.clear();
                          failure_ = nullptr;
                      },
                  .element = [this](JsonValue&& element) { add(element); }}
    {}
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    const Json::ElementStream& stream() const { return stream_; }

    // The records, once the document has been read; rethrows the first failure.
    std::vector<Record> take()
    {
        if (failure_)
            std::rethrow_exception(failure_);
        return std::move(records_);
    }

private:
    void add(const JsonValue& element)
    {
        if (failure_)
            return;
        try {
            records_.push_back(JsonReader(element).decode<Record>());
        } catch (...) {
            failure_ = std::current_exception();
            records_.clear();
        }
    }

    Json::ElementStream stream_;
    std::vector<Record> records_;
    std::exception_ptr failure_;
};

}  // namespace

CompanionLocalStore::Snapshot decode(const QByteArray& bytes)
{
    RecordStream<CompanionOutboxEntry> outbox({"outbox"});
    RecordStream<CompanionJob> jobs({"cache", "jobs"});
    RecordStream<CompanionHead> heads({"cache", "heads"});
    RecordStream<CompanionResult> results({"cache", "results"});
    RecordStream<CompanionStatus> statuses({"cache", "statuses"});
    try {
        const Json::ElementStream streams[]
            = {outbox.stream(), jobs.stream(), heads.stream(), results.stream(), statuses.stream()};
        const JsonValue document = Json::parseStreaming(bytes, streams);
        const JsonReader in(document);
        if (in.required<qint64>("version") != 1)
            throw CompanionStoreFailure(CompanionStoreFailure::Case::unsupportedVersion);
        // The streamed arrays are empty in the document: their records come from the streams.
        CompanionLocalStore::Snapshot snapshot = in.decode<CompanionLocalStore::Snapshot>();
        snapshot.outbox = outbox.take();
        snapshot.cache.jobs = jobs.take();
        snapshot.cache.heads = heads.take();
        snapshot.cache.results = results.take();
        std::vector<CompanionStatus> statusRecords = statuses.take();
        if (snapshot.cache.statuses)
            snapshot.cache.statuses = std::move(statusRecords);
        return snapshot;
    } catch (const CompanionStoreFailure&) {
        throw;
    } catch (const std::exception&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::corruptStorage);
    }
}

}  // namespace pellora::CompanionSnapshotDecoding
