#pragma once
// Making columns transparent and plain again:
//
//   tarvex_enable(table, column [, schema])   the column's texts are
//       stored as records from now on; the table's name becomes the
//       virtual table (transparent_table.h) over its rows, moved to
//       _tarvex_<table>; 1
//   tarvex_disable(table, column [, schema])  every record of the column
//       back to its text; after the last one the table is a plain table
//       again; 1
//
// `schema` names an attached database ("main" when left out). Each runs
// in a savepoint, so it works inside the caller's transaction and leaves
// nothing half done when it fails.
//
// A column is refused where a transparent table could not answer as the
// table did: where anything of the table itself would read its records
// (a CHECK constraint, a generated column, one of its triggers, a UNIQUE
// or PRIMARY KEY constraint or index, a foreign key), where its type would
// turn texts into numbers, where it holds values other than TEXT, or where
// the table has no rowid.

#include "sqlite/connection.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

void enable_column(Connection& connection, sqlite3_context* context, std::span<sqlite3_value*> arguments);
void disable_column(Connection& connection, sqlite3_context* context, std::span<sqlite3_value*> arguments);

// The records of a transparent column back to their texts, rows written
// without the table's triggers.
void decode_column(SchemaModels& models, const std::string& backing, const std::string& column);

}  // namespace tarvex
