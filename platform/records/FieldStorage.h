#pragma once

#include "platform/records/FieldSpec.h"
#include "platform/records/FieldValue.h"

namespace pellora {

class SqliteStatement;

// How field values sit in SQLite columns: booleans and integers as INTEGER, reals and dates
// (seconds since the reference date) as REAL, texts as TEXT, keys as RFC 4122 blobs, and text lists
// as a blob that keeps every string exactly and tells absent from empty.
namespace FieldStorage {

// Binds `value` to the 1-based parameter `index`; absent binds NULL.
void bind(SqliteStatement& statement, int index, const FieldValue& value);
// The column read as the given field type into `out`, its stored type asked once; NULL reads as
// absent. A text equal to the one `likely` holds comes in as that one (sharing its data): rows of
// a type repeat many texts, and a row read again mostly holds what it held. `out` is not `likely`.
void readInto(FieldValue& out, const SqliteStatement& statement, int column, FieldType type, const FieldValue* likely);

}  // namespace FieldStorage

}  // namespace pellora
