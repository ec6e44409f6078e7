#pragma once
// Small owners and helpers for running SQL on the connection that called
// the extension: statements finalized on every path, errors as exceptions
// carrying SQLite's own message, savepoints that roll back unless released.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sqlite/sqlite_api.h"

namespace tarvex::sql {

// A statement that failed, with SQLite's message.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what) : std::runtime_error(what) {}
};

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

Statement prepare(sqlite3* db, std::string_view sql);
// Runs statements that return no rows.
void execute(sqlite3* db, const std::string& sql);
// One step: true with a row at hand, false when done.
bool step(sqlite3* db, sqlite3_stmt* statement);

void bind(sqlite3_stmt* statement, int index, std::string_view text);
void bind(sqlite3_stmt* statement, int index, int64_t value);
void bind_blob(sqlite3_stmt* statement, int index, const void* data, std::size_t size);

std::string column_text(sqlite3_stmt* statement, int index);
// A column's bytes, without a copy, valid until the statement steps again.
std::span<const uint8_t> column_blob(sqlite3_stmt* statement, int index);

// A name as an SQL identifier, in double quotes with any inner double
// quote doubled, so that no name can end the identifier and become SQL.
std::string quote_identifier(std::string_view name);
// A text as an SQL string literal, in single quotes with any inner single
// quote doubled.
std::string quote_literal(std::string_view text);

// A savepoint: the caller's own transaction, if any, goes on around it, and
// everything done inside is undone unless release() is reached.
class Savepoint {
public:
    Savepoint(sqlite3* db, std::string name);
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();
    void release();

private:
    sqlite3* db_;
    std::string name_;
    bool open_ = true;
};

}  // namespace tarvex::sql

namespace tarvex::sql {

// The name of a table of the main database as its schema spells it, found
// as SQLite finds names (without regard to ASCII case), or nothing.
std::optional<std::string> table_name(sqlite3* db, std::string_view name);

// Whether the main database has a table or view `table` with a column
// `column` (names compared as SQLite compares them, without regard to
// ASCII case). Names are bound as values, never spliced into SQL.
bool has_column(sqlite3* db, std::string_view table, std::string_view column);

}  // namespace tarvex::sql
