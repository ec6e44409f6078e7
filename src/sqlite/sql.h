#pragma once
// SQLite plumbing with no notion of tarvex in it: statements finalized on
// every path, errors as exceptions carrying SQLite's own message and code,
// savepoints that roll back unless released, names quoted so that no name
// can become SQL, and views of values without copies.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/sqlite_api.h"

namespace tarvex::sql {

// A call that failed, with SQLite's message and result code (SQLITE_BUSY
// stays SQLITE_BUSY, so that the caller's retry logic sees it).
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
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
// Rewinds a statement for its next use; bindings stay.
void rewind(sqlite3_stmt* statement);

void bind(sqlite3_stmt* statement, int index, std::string_view text);
void bind(sqlite3_stmt* statement, int index, int64_t value);
void bind_blob(sqlite3_stmt* statement, int index, std::span<const uint8_t> bytes);
void bind_value(sqlite3_stmt* statement, int index, sqlite3_value* value);

std::string column_text(sqlite3_stmt* statement, int index);
// A column's bytes, without a copy, valid until the statement steps again.
std::span<const uint8_t> column_blob(sqlite3_stmt* statement, int index);

// A value's bytes as text or as a blob, without a copy.
std::string_view text_of(sqlite3_value* value);
std::span<const uint8_t> blob_of(sqlite3_value* value);
// The name SQLite gives a value's type, for messages.
const char* type_name(sqlite3_value* value);
// An argument that must be TEXT, such as a table's name: `function` and
// `what` name it in the error otherwise.
std::string text_argument(const char* function, sqlite3_value* value, const char* what);

// A name as an SQL identifier, in double quotes with any inner double
// quote doubled, so that no name can end the identifier and become SQL.
std::string quote_identifier(std::string_view name);
// `schema`.`name`, both quoted.
std::string qualified(std::string_view schema, std::string_view name);
// A text as an SQL string literal.
std::string quote_literal(std::string_view text);

// Whether SQLite compares two names as equal (ASCII case aside).
bool same_name(std::string_view a, std::string_view b);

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

// Statements prepared while it lives compile without triggers: work that
// only re-encodes what a row already holds must not look like a change to
// the table's own triggers.
class TriggersOff {
public:
    explicit TriggersOff(sqlite3* db);
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;
    ~TriggersOff();

private:
    sqlite3* db_;
    int was_on_ = 1;
};

// The schemas of the connection ("main", "temp", attached names).
std::vector<std::string> schemas(sqlite3* db);
bool has_schema(sqlite3* db, std::string_view schema);

// The name of a table of `schema` as its schema spells it, found as SQLite
// finds names, or nothing. Names are bound as values, never spliced in.
std::optional<std::string> table_name(sqlite3* db, std::string_view schema, std::string_view name);

// A table's or view's column as pragma table_xinfo and the column metadata
// tell it.
struct ColumnInfo {
    std::string name;
    std::string declared_type;
    std::string collation;  // "BINARY" unless declared
    bool not_null = false;
    std::optional<std::string> default_sql;
    int primary_key = 0;  // position in the primary key from 1; 0 when not in it
    bool generated = false;
};
std::vector<ColumnInfo> table_columns(sqlite3* db, std::string_view schema, std::string_view table);

// SQLite's affinity for a declared type, as in its rules for column types.
enum class Affinity { blob, text, numeric, integer, real };
Affinity affinity_of(std::string_view declared_type);

}  // namespace tarvex::sql
