#pragma once

#include "PelloraKit/CompanionStores/CompanionLocalStore.h"

#include <QByteArray>

namespace pellora::CompanionSnapshotDecoding {

// Decodes the bytes of "snapshot.json" with the same result and the same failure as
// CompanionStoreFile::decodeVersionOne<CompanionLocalStore::Snapshot> for every input, without a
// document tree of the whole file: the outbox and the cached jobs, heads, results and statuses
// are decoded into their records one element at a time, as the parser completes each, so that
// the memory held beyond the bytes is that of the records and of one element's tree (a tree holds
// many times the bytes it was read from, and the file can reach 64 MiB).
// Throws CompanionStoreFailure: unsupportedVersion, corruptStorage.
CompanionLocalStore::Snapshot decode(const QByteArray& bytes);

}  // namespace pellora::CompanionSnapshotDecoding
