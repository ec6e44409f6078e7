#pragma once
// A transparent table: the virtual table module `tarvex`.
//
// `tarvex_enable('notes', 'body')` renames the table to _tarvex_notes, the
// backing table, whose transparent columns hold records, and puts in its
// place `CREATE VIRTUAL TABLE notes USING tarvex`. The virtual table shows
// the backing table's columns in their order, with their declared types
// and collations, and the texts of the records; it writes through to the
// backing table by rowid, coding each new text with its column's current
// model. So constraints, defaults, foreign keys and the table's own
// triggers are the backing table's and act as they did, `changes()` and
// `last_insert_rowid()` report what a statement did, and every record is
// read with the models of the database the table lives in.
//
// What SQLite allows no virtual table is refused by SQLite itself, with its
// own message: UPSERT, UPDATE or DELETE with RETURNING, and triggers on the
// table (they go on the backing table).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/connection.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

// Registers the module on the connection; `connection` is shared with the
// SQL functions, and kept until SQLite lets the module go.
int register_transparent_tables(sqlite3* db, const std::shared_ptr<Connection>& connection);

// The name by which a table's rowid can be read: "rowid", unless a column
// has that name, then "_rowid_" or "oid"; nothing when all three are taken.
std::optional<std::string> rowid_name(const std::vector<sql::ColumnInfo>& columns);

}  // namespace tarvex
