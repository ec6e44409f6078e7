/*
 * Reads the arguments of SQL functions and writes their text results; a wrong type is thrown as
 * std::invalid_argument, which run_sql_function turns into the SQL error.
 */
#include "sqlite/sql_function.h"

#include <stdexcept>

namespace tarvex {

const char* sql_type_name(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

std::string_view text_of(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // The text call must come first, since it may convert the value and the byte count has to be
    // that of the converted form.
    return {text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::span<const uint8_t> blob_of(sqlite3_value* value) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_value_blob(value));
    return {data, data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::string text_argument(const char* function, sqlite3_value* value, const char* what) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        throw std::invalid_argument(std::string(function) + ": " + what + " must be TEXT, not " +
                                    sql_type_name(value));
    }
    return std::string(text_of(value));
}

void result_text(sqlite3_context* context, std::string_view text) {
    // SQLITE_TRANSIENT copies the text before the call returns, so a caller may pass a local
    // string.
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace tarvex
