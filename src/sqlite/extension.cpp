// The entry point SQLite calls when it loads the extension: it registers the
// SQL functions on the connection, all sharing one Connection.
//
// The file is named tarvex_sqlite, so SQLite derives the entry point
// sqlite3_tarvexsqlite_init from the name and `.load PATH` needs no entry
// point named; sqlite3_extension_init answers where the file was renamed.

#include <memory>

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "sqlite/codec_functions.h"
#include "sqlite/sqlite_api.h"
#include "sqlite/transparent_columns.h"

namespace tarvex {
namespace {

// INNOCUOUS lets views and triggers call the codec functions where the
// schema is not trusted; the functions that change the schema or train can
// be called only in statements of the application's own.
constexpr int codec_flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
constexpr int maintenance_flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
// SQLITE_INNOCUOUS and SQLITE_DIRECTONLY came in 3.31.0.
constexpr int oldest_sqlite = 3031000;

struct FunctionSpec {
    const char* name;
    int arguments;  // -1: any number, checked by the function
    int flags;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
};

constexpr FunctionSpec functions[] = {
    {"tarvex_compress", 1, codec_flags, run_sql_function<sql_compress>},
    {"tarvex_compress", 2, codec_flags, run_sql_function<sql_compress>},
    {"tarvex_decompress", 1, codec_flags, run_sql_function<sql_decompress>},
    {"tarvex_train", 2, maintenance_flags, run_sql_function<sql_train>},
    {"tarvex_train", 3, maintenance_flags, run_sql_function<sql_train>},
    {"tarvex_column_text", 1, codec_flags, run_sql_function<sql_column_text>},
    {"tarvex_model_in_use", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, run_sql_function<sql_model_in_use>},
    {"tarvex_enable", 2, maintenance_flags, run_sql_function<sql_enable>},
    {"tarvex_disable", 2, maintenance_flags, run_sql_function<sql_disable>},
    {"tarvex_maintenance", 0, maintenance_flags, run_sql_function<sql_maintenance>},
    {"tarvex_maintenance", 1, maintenance_flags, run_sql_function<sql_maintenance>},
};

// Each function holds its own reference to the connection's state; SQLite
// drops it when the connection closes or the function is replaced.
void drop_reference(void* reference) { std::unique_ptr<std::shared_ptr<Connection>>(static_cast<std::shared_ptr<Connection>*>(reference)); }

int register_functions(sqlite3* db, char** error_message) {
    const auto connection = std::make_shared<Connection>(db);
    for (const FunctionSpec& function : functions) {
        auto reference = std::make_unique<std::shared_ptr<Connection>>(connection);
        // On failure SQLite calls drop_reference itself.
        const int status = sqlite3_create_function_v2(db, function.name, function.arguments, function.flags,
                                                      reference.release(), function.call, nullptr, nullptr,
                                                      drop_reference);
        if (status != SQLITE_OK) {
            *error_message = sqlite3_mprintf("tarvex: cannot register %s: %s", function.name, sqlite3_errmsg(db));
            return status;
        }
    }
    return SQLITE_OK;
}

}  // namespace
}  // namespace tarvex

extern "C" {

__attribute__((visibility("default"))) int sqlite3_tarvexsqlite_init(sqlite3* db, char** error_message,
                                                                     const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    if (sqlite3_libversion_number() < tarvex::oldest_sqlite) {
        *error_message = sqlite3_mprintf("tarvex needs SQLite 3.31.0 or later; this is %s", sqlite3_libversion());
        return SQLITE_ERROR;
    }
    try {
        return tarvex::register_functions(db, error_message);
    } catch (const std::exception& error) {
        *error_message = sqlite3_mprintf("tarvex: %s", error.what());
        return SQLITE_ERROR;
    }
}

__attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** error_message,
                                                                  const sqlite3_api_routines* api) {
    return sqlite3_tarvexsqlite_init(db, error_message, api);
}

}  // extern "C"
