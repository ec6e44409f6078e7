#pragma once
// The frame every SQL function of the extension runs in: its connection's
// state at hand, and every C++ exception turned into an SQL error with the
// exception's message, so that nothing unwinds into the host.

#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "sqlite/connection.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

using SqlArguments = std::span<sqlite3_value*>;
using SqlFunctionBody = void (*)(Connection&, sqlite3_context*, SqlArguments);

template <SqlFunctionBody body>
void run_sql_function(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
    try {
        auto& connection = *static_cast<std::shared_ptr<Connection>*>(sqlite3_user_data(context));
        body(*connection, context, SqlArguments(argv, static_cast<std::size_t>(argc)));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& error) {
        sqlite3_result_error(context, error.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "tarvex: unexpected error", -1);
    }
}

// The name SQLite gives a value's type, for messages.
const char* sql_type_name(sqlite3_value* value);

// A value's bytes as text or as a blob, without a copy.
std::string_view text_of(sqlite3_value* value);
std::span<const uint8_t> blob_of(sqlite3_value* value);

// An argument that must be TEXT, such as a table's name: `function` and
// `what` name it in the error otherwise.
std::string text_argument(const char* function, sqlite3_value* value, const char* what);

// Answers with a text, copied by SQLite.
void result_text(sqlite3_context* context, std::string_view text);

}  // namespace tarvex
