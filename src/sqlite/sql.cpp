/*
 * Ties SQLite status codes, statements, savepoints and the trigger switch to C++ scopes, so a
 * caller can leave by an exception at any point. A query takes one path: prepare() compiles it,
 * bind() fills parameters numbered from 1, step() runs until it answers false, and the column
 * readers, numbered from 0, take values from the row at hand. The schema lookups at the end are
 * built from these same pieces. Names that must stand in SQL text go through quoted(), while
 * values travel as bound parameters.
 */
#include "sqlite/sql.h"

#include <algorithm>
#include <cctype>

namespace tarvex::sql {
namespace {

// The message and code belong to the connection's latest call, so nothing else may run on db
// between the failure and this. The extended code keeps the primary one in its low byte:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
[[noreturn]] void fail(sqlite3* db) { throw Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db)); }

void check(sqlite3* db, int status) {
    if (status != SQLITE_OK) fail(db);
}

// With a double quote as the quote character, a"b comes out as "a""b".
std::string quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: toupper is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

}  // namespace

Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the view needs no terminating NUL. With no tail pointer asked for,
    // text after the first statement is ignored.
    const int status = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // Ownership is taken before the status is checked, so the throw leaks nothing; after a failed
    // compile raw is null and the deleter is not run.
    Statement statement(raw);
    check(db, status);
    return statement;
}

void execute(sqlite3* db, const std::string& sql) { check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)); }

bool step(sqlite3* db, sqlite3_stmt* statement) {
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    fail(db);
}

// The status is dropped because sqlite3_reset only repeats the failure of the last step, which
// step() has already thrown.
void rewind(sqlite3_stmt* statement) { sqlite3_reset(statement); }

void bind(sqlite3_stmt* statement, int index, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the view may point at a
    // temporary. A view whose data pointer is null binds NULL, not an empty text.
    check(sqlite3_db_handle(statement),
          sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void bind(sqlite3_stmt* statement, int index, int64_t value) {
    check(sqlite3_db_handle(statement), sqlite3_bind_int64(statement, index, value));
}

void bind_blob(sqlite3_stmt* statement, int index, std::span<const uint8_t> bytes) {
    check(sqlite3_db_handle(statement),
          sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

void bind_value(sqlite3_stmt* statement, int index, sqlite3_value* value) {
    check(sqlite3_db_handle(statement), sqlite3_bind_value(statement, index, value));
}

std::string column_text(sqlite3_stmt* statement, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    // The length is asked for after the text call, so it counts UTF-8 bytes, and embedded NULs
    // survive. SQL NULL becomes an empty string.
    return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(statement, index));
}

std::span<const uint8_t> column_blob(sqlite3_stmt* statement, int index) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, index));
    // SQLite gives a null pointer both for NULL and for a zero-length blob; both end as an empty
    // span.
    return {data, data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(statement, index))};
}

std::string_view text_of(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // Braces evaluate left to right, so any conversion to UTF-8 happens before its bytes are
    // counted. The view points into the value and must not outlive it or a later conversion of it.
    return {text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::span<const uint8_t> blob_of(sqlite3_value* value) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_value_blob(value));
    return {data, data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

const char* type_name(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

std::string text_argument(const char* function, sqlite3_value* value, const char* what) {
    // Nothing is converted: the integer 12 is refused as INTEGER, though SQLite could render it as
    // text.
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        throw std::invalid_argument(std::string(function) + ": " + what + " must be TEXT, not " + type_name(value));
    }
    return std::string(text_of(value));
}

std::string quote_identifier(std::string_view name) { return quoted(name, '"'); }
std::string qualified(std::string_view schema, std::string_view name) {
    return quote_identifier(schema) + "." + quote_identifier(name);
}
std::string quote_literal(std::string_view text) { return quoted(text, '\''); }

bool same_name(std::string_view a, std::string_view b) {
    // Sizes go first because the comparison stops after that many bytes: "main" and "mainly" agree
    // over the first 4.
    return a.size() == b.size() && sqlite3_strnicmp(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

Savepoint::Savepoint(sqlite3* db, std::string name) : db_(db), name_(quote_identifier(name)) {
    execute(db_, "SAVEPOINT " + name_);
}

// ROLLBACK TO undoes the work but leaves the savepoint on the stack, so the RELEASE after it is
// what takes it off.
Savepoint::~Savepoint() {
    if (!open_) return;
    // Errors here cannot be reported: the rollback runs while another
    // error is already on its way out.
    sqlite3_exec(db_, ("ROLLBACK TO " + name_ + "; RELEASE " + name_).c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::release() {
    execute(db_, "RELEASE " + name_);
    // Cleared only once RELEASE has worked. If it throws, as an outermost release that has to
    // commit can, the destructor still rolls back.
    open_ = false;
}

TriggersOff::TriggersOff(sqlite3* db) : db_(db) {
    // A value of -1 changes nothing and only reports the setting, which the destructor puts back.
    // Nested guards therefore work: the inner one reads 0 and restores 0.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &was_on_);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
}

TriggersOff::~TriggersOff() { sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, was_on_, nullptr); }

std::vector<std::string> schemas(sqlite3* db) {
    const Statement statement = prepare(db, "SELECT name FROM pragma_database_list ORDER BY seq");
    std::vector<std::string> names;
    while (step(db, statement.get())) names.push_back(column_text(statement.get(), 0));
    return names;
}

bool has_schema(sqlite3* db, std::string_view schema) {
    const auto names = schemas(db);
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return same_name(name, schema); });
}

std::optional<std::string> table_name(sqlite3* db, std::string_view schema, std::string_view name) {
    const Statement statement = prepare(
        db, "SELECT name FROM " + qualified(schema, "sqlite_schema") + " WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    bind(statement.get(), 1, name);
    if (!step(db, statement.get())) return std::nullopt;
    return column_text(statement.get(), 0);
}

std::vector<ColumnInfo> table_columns(sqlite3* db, std::string_view schema, std::string_view table) {
    const Statement statement = prepare(
        db, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1, ?2) ORDER BY cid");
    bind(statement.get(), 1, table);
    bind(statement.get(), 2, schema);
    std::vector<ColumnInfo> columns;
    // The metadata call takes C strings, so the views are copied once to get their terminating
    // NULs.
    const std::string schema_text(schema), table_text(table);
    while (step(db, statement.get())) {
        ColumnInfo column;
        column.name = column_text(statement.get(), 0);
        column.declared_type = column_text(statement.get(), 1);
        column.not_null = sqlite3_column_int(statement.get(), 2) != 0;
        // A column without a default gives SQL NULL here, while DEFAULT NULL gives the text
        // "NULL"; the optional keeps the two apart.
        if (sqlite3_column_type(statement.get(), 3) != SQLITE_NULL) column.default_sql = column_text(statement.get(), 3);
        column.primary_key = sqlite3_column_int(statement.get(), 4);
        const int hidden = sqlite3_column_int(statement.get(), 5);
        // In table_xinfo, 2 marks a virtual generated column and 3 a stored one; 1 is a hidden
        // column of a virtual table.
        column.generated = hidden == 2 || hidden == 3;
        column.collation = "BINARY";
        const char* collation = nullptr;
        // The column metadata is the one place SQLite tells a column's
        // collation; hosts built without it get none, and the column
        // compares as BINARY would, which a caller must refuse where
        // that would change answers.
        if (sqlite3_api->table_column_metadata != nullptr &&
            sqlite3_table_column_metadata(db, schema_text.c_str(), table_text.c_str(), column.name.c_str(), nullptr,
                                          &collation, nullptr, nullptr, nullptr) == SQLITE_OK &&
            collation != nullptr) {
            column.collation = collation;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

Affinity affinity_of(std::string_view declared_type) {
    // The order of the tests decides when several match: "FLOATING POINT" contains INT and so is
    // integer, not real. "DECIMAL" matches none and falls through to numeric.
    const std::string type = upper(declared_type);
    if (type.find("INT") != std::string::npos) return Affinity::integer;
    if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
        type.find("TEXT") != std::string::npos) {
        return Affinity::text;
    }
    if (type.empty() || type.find("BLOB") != std::string::npos) return Affinity::blob;
    if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
        type.find("DOUB") != std::string::npos) {
        return Affinity::real;
    }
    return Affinity::numeric;
}

}  // namespace tarvex::sql
