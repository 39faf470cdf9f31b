#pragma once

#include <QStringList>

// What a store keeps on disk, as lines that compare exactly and print readably, for checks of
// "nothing changed" (runWriteFaultLoop).
namespace pellora::test::StoreSnapshot {

// Every file below `directory`, hidden ones (temporaries) included, sorted by relative path:
// "path = content" for UTF-8 text, "path = <n bytes, sha256>" otherwise. Directories list as
// "path/"; SQLite databases and their side files are left out (see database()).
QStringList directory(const QString& directory);

// The logical content of an SQLite database read on a connection of its own: the schema, then
// every row of every table as "table: value | value …", sorted. Unlike the file's bytes it does not
// move with the write-ahead log, checkpoints or read marks.
QStringList database(const QString& path);

}  // namespace pellora::test::StoreSnapshot
