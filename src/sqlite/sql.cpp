#include "sqlite/statement.h"

namespace tarvex::sql {
namespace {

[[noreturn]] void fail(sqlite3* db) { throw Error(sqlite3_errmsg(db)); }

void check(sqlite3* db, int status) {
    if (status != SQLITE_OK) fail(db);
}

std::string quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    return out;
}

}  // namespace

Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int status = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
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

void bind(sqlite3_stmt* statement, int index, std::string_view text) {
    check(sqlite3_db_handle(statement),
          sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void bind(sqlite3_stmt* statement, int index, int64_t value) {
    check(sqlite3_db_handle(statement), sqlite3_bind_int64(statement, index, value));
}

void bind_blob(sqlite3_stmt* statement, int index, const void* data, std::size_t size) {
    check(sqlite3_db_handle(statement), sqlite3_bind_blob64(statement, index, data, size, SQLITE_TRANSIENT));
}

std::string column_text(sqlite3_stmt* statement, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(statement, index));
}

std::span<const uint8_t> column_blob(sqlite3_stmt* statement, int index) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, index));
    return {data, data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(statement, index))};
}

std::string quote_identifier(std::string_view name) { return quoted(name, '"'); }
std::string quote_literal(std::string_view text) { return quoted(text, '\''); }

Savepoint::Savepoint(sqlite3* db, std::string name) : db_(db), name_(quote_identifier(name)) {
    execute(db_, "SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
    if (!open_) return;
    // Errors here cannot be reported: the rollback runs while another
    // error is already on its way out.
    sqlite3_exec(db_, ("ROLLBACK TO " + name_ + "; RELEASE " + name_).c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::release() {
    execute(db_, "RELEASE " + name_);
    open_ = false;
}

}  // namespace tarvex::sql

namespace tarvex::sql {

std::optional<std::string> table_name(sqlite3* db, std::string_view name) {
    const Statement statement =
        prepare(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    bind(statement.get(), 1, name);
    if (!step(db, statement.get())) return std::nullopt;
    return column_text(statement.get(), 0);
}

bool has_column(sqlite3* db, std::string_view table, std::string_view column) {
    const Statement statement =
        prepare(db, "SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2 COLLATE NOCASE");
    bind(statement.get(), 1, table);
    bind(statement.get(), 2, column);
    return step(db, statement.get());
}

}  // namespace tarvex::sql
