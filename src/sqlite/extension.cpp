// The entry point SQLite calls when it loads the extension: it registers the
// SQL functions and the transparent tables' module on the connection, all
// sharing one Connection; and the codec functions themselves:
//
//   tarvex_compress(text)            a record of the built-in tables
//   tarvex_compress(text, model)     a record of a model of the main
//                                    database, named by its id or number
//   tarvex_decompress(record)        the text, read with the main
//                                    database's models
//   tarvex_train(table, column [, max_samples])
//                                    trains a model on the column's texts,
//                                    stores it and returns its id
//
// NULL in gives NULL out; a value of another type is an error.
//
// The file is named tarvex_sqlite, so SQLite derives the entry point
// sqlite3_tarvexsqlite_init from the name and `.load PATH` needs no entry
// point named; sqlite3_extension_init answers where the file was renamed.

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include <sqlite3ext.h>

#include "model/model_file.h"
#include "record/record.h"
#include "sqlite/column_registry.h"
#include "sqlite/connection.h"
#include "sqlite/maintenance.h"
#include "sqlite/sql.h"
#include "sqlite/sqlite_api.h"
#include "sqlite/transparent_setup.h"
#include "sqlite/transparent_table.h"

thread_local const sqlite3_api_routines* sqlite3_api = nullptr;

namespace tarvex {
namespace {

using Arguments = std::span<sqlite3_value*>;
using FunctionBody = void (*)(Connection&, sqlite3_context*, Arguments);

// The SQLite libraries of this process that loaded the extension, each in
// a slot of its own. A function cannot ask which library called it without
// calling into one, so each library registers functions of its own slot,
// which point this thread's calls at its routines first.
constexpr std::size_t max_libraries = 4;
std::array<std::atomic<const sqlite3_api_routines*>, max_libraries> libraries{};

// The slot of `routines`, given on first sight; nothing when all are taken.
std::optional<std::size_t> slot_of(const sqlite3_api_routines* routines) {
    for (std::size_t slot = 0; slot < max_libraries; ++slot) {
        const sqlite3_api_routines* expected = nullptr;
        if (libraries[slot].compare_exchange_strong(expected, routines) || expected == routines) return slot;
    }
    return std::nullopt;
}

// Every function runs in this frame: its connection's state at hand, and
// every C++ exception turned into an SQL error with the exception's message
// (and SQLite's own code where SQLite gave one, so SQLITE_BUSY stays BUSY),
// so that nothing unwinds into the host.
template <FunctionBody body, std::size_t slot>
void run_sql_function(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
    use_routines(libraries[slot].load(std::memory_order_relaxed));
    sqlite3* db = sqlite3_context_db_handle(context);
    // What tarvex writes for itself (a registry row, a stored model) is not
    // the caller's insert.
    const sqlite3_int64 last_insert = sqlite3_last_insert_rowid(db);
    try {
        auto& connection = *static_cast<std::shared_ptr<Connection>*>(sqlite3_user_data(context));
        body(*connection, context, Arguments(argv, static_cast<std::size_t>(argc)));
        sqlite3_set_last_insert_rowid(db, last_insert);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const sql::Error& error) {
        sqlite3_result_error(context, error.what(), -1);
        sqlite3_result_error_code(context, error.code());
    } catch (const std::exception& error) {
        sqlite3_result_error(context, error.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "tarvex: unexpected error", -1);
    }
}

void result_text(sqlite3_context* context, std::string_view text) {
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The number of a model named by an SQL value: an integer is a number, a
// text an id (NULL and 0 the built-in tables).
int64_t model_number_of(SchemaModels& models, sqlite3_value* name) {
    switch (sqlite3_value_type(name)) {
        case SQLITE_NULL: return builtin_model_number;
        case SQLITE_INTEGER: {
            const int64_t number = sqlite3_value_int64(name);
            models.by_number(number);  // a missing model is an error now, not at decoding
            return number;
        }
        case SQLITE_TEXT: return models.number_of(sql::text_of(name));
        default:
            throw std::invalid_argument(std::string("tarvex: a model is named by its id (TEXT) or number (INTEGER), not ") +
                                        sql::type_name(name));
    }
}

void sql_compress(Connection& connection, sqlite3_context* context, Arguments arguments) {
    sqlite3_value* text = arguments[0];
    if (sqlite3_value_type(text) == SQLITE_NULL) return sqlite3_result_null(context);
    if (sqlite3_value_type(text) != SQLITE_TEXT) {
        throw std::invalid_argument(std::string("tarvex_compress takes TEXT, not ") + sql::type_name(text));
    }
    SchemaModels models(connection, "main");
    const int64_t number = arguments.size() > 1 ? model_number_of(models, arguments[1]) : builtin_model_number;
    const std::vector<uint8_t> record = make_record(sql::text_of(text), models.by_number(number), number);
    sqlite3_result_blob64(context, record.data(), record.size(), SQLITE_TRANSIENT);
}

void sql_decompress(Connection& connection, sqlite3_context* context, Arguments arguments) {
    sqlite3_value* record = arguments[0];
    if (sqlite3_value_type(record) == SQLITE_NULL) return sqlite3_result_null(context);
    if (sqlite3_value_type(record) != SQLITE_BLOB) {
        throw BadRecord(std::string("a record is a BLOB, not ") + sql::type_name(record));
    }
    result_text(context, SchemaModels(connection, "main").record_text(sql::blob_of(record)));
}

// Reads what tables made transparent by earlier releases (views over
// their backing tables) call: a record's text, a not yet coded text as it is.
void sql_column_text(Connection& connection, sqlite3_context* context, Arguments arguments) {
    sqlite3_value* value = arguments[0];
    if (sqlite3_value_type(value) != SQLITE_BLOB) return sqlite3_result_value(context, value);
    result_text(context, SchemaModels(connection, "main").record_text(sql::blob_of(value)));
}

void sql_train(Connection& connection, sqlite3_context* context, Arguments arguments) {
    const std::string table = sql::text_argument("tarvex_train", arguments[0], "the table");
    const std::string column = sql::text_argument("tarvex_train", arguments[1], "the column");
    int64_t max_samples = default_training_samples;
    if (arguments.size() > 2) {
        if (sqlite3_value_type(arguments[2]) != SQLITE_INTEGER || sqlite3_value_int64(arguments[2]) < 1) {
            throw std::invalid_argument("tarvex_train: max_samples must be a positive INTEGER");
        }
        max_samples = sqlite3_value_int64(arguments[2]);
    }
    SchemaModels models(connection, "main");
    const Samples samples = column_samples(models, table, column, max_samples, default_training_bytes);
    if (samples.texts.empty()) throw std::invalid_argument("tarvex_train: the column holds no texts to train on");
    const Model model = train_on(samples);
    sql::Savepoint savepoint(connection.db, "tarvex_train");
    models.store(model);
    savepoint.release();
    result_text(context, model_id_text(model.id()));
}

// Whether a transparent column of `schema` takes the model numbered
// `number` for its new records or holds its records.
bool used_in(sqlite3* db, const std::string& schema, int64_t number) {
    std::vector<uint8_t> header;
    append_record_header(header, number);
    for (const TransparentColumn& column : ColumnRegistry(db, schema).all()) {
        if (column.model == number) return true;
        const std::string name = sql::quote_identifier(column.column);
        sqlite3_stmt* raw = nullptr;
        const std::string query = "SELECT 1 FROM " + sql::qualified(schema, backing_table_name(column.table)) +
                                  " WHERE typeof(" + name + ") = 'blob' AND substr(" + name + ", 1, ?1) = ?2 LIMIT 1";
        // A registry row whose table is gone holds no records.
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            continue;
        }
        const sql::Statement statement(raw);
        sql::bind(statement.get(), 1, static_cast<int64_t>(header.size()));
        sql::bind_blob(statement.get(), 2, header);
        if (sql::step(db, statement.get())) return true;
    }
    return false;
}

// Called by the model table's trigger, which does not know the database it
// belongs to: every database whose model table holds that row is asked.
void sql_model_in_use(Connection& connection, sqlite3_context* context, Arguments arguments) {
    sqlite3* db = connection.db;
    const int64_t number = sqlite3_value_int64(arguments[0]);
    bool in_use = false;
    for (const std::string& schema : sql::schemas(db)) {
        SchemaModels models(connection, schema);
        if (in_use || !models.has_model_table()) continue;
        const sql::Statement row = sql::prepare(
            db, "SELECT 1 FROM " + sql::qualified(schema, "tarvex_models") + " WHERE number = ?1 AND (?2 IS NULL OR id = ?2)");
        sql::bind(row.get(), 1, number);
        if (arguments.size() > 1) sql::bind_value(row.get(), 2, arguments[1]);
        if (sql::step(db, row.get())) in_use = used_in(db, schema, number);
    }
    sqlite3_result_int(context, in_use ? 1 : 0);
}

// INNOCUOUS lets views and triggers call the codec functions where the
// schema is not trusted; the functions that change the schema or train can
// be called only in statements of the application's own.
constexpr int codec_flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
constexpr int maintenance_flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
// SQLITE_INNOCUOUS and SQLITE_DIRECTONLY came in 3.31.0.
constexpr int oldest_sqlite = 3031000;

using SqlCall = void (*)(sqlite3_context*, int, sqlite3_value**);

struct FunctionSpec {
    const char* name;
    int arguments;
    int flags;
    FunctionBody body;
};

constexpr FunctionSpec functions[] = {
    {"tarvex_compress", 1, codec_flags, sql_compress},
    {"tarvex_compress", 2, codec_flags, sql_compress},
    {"tarvex_decompress", 1, codec_flags, sql_decompress},
    {"tarvex_column_text", 1, codec_flags, sql_column_text},
    {"tarvex_train", 2, maintenance_flags, sql_train},
    {"tarvex_train", 3, maintenance_flags, sql_train},
    {"tarvex_model_in_use", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, sql_model_in_use},
    {"tarvex_model_in_use", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, sql_model_in_use},
    {"tarvex_enable", 2, maintenance_flags, enable_column},
    {"tarvex_enable", 3, maintenance_flags, enable_column},
    {"tarvex_disable", 2, maintenance_flags, disable_column},
    {"tarvex_disable", 3, maintenance_flags, disable_column},
    {"tarvex_maintenance", 0, maintenance_flags, run_maintenance},
    {"tarvex_maintenance", 1, maintenance_flags, run_maintenance},
};
constexpr std::size_t function_count = std::size(functions);

// The frame of every function for every slot, as a table the registration
// indexes.
template <std::size_t slot, std::size_t... index>
constexpr std::array<SqlCall, function_count> calls_of_slot(std::index_sequence<index...>) {
    return {run_sql_function<functions[index].body, slot>...};
}
template <std::size_t... slot>
constexpr std::array<std::array<SqlCall, function_count>, max_libraries> all_calls(std::index_sequence<slot...>) {
    return {calls_of_slot<slot>(std::make_index_sequence<function_count>())...};
}
constexpr auto calls = all_calls(std::make_index_sequence<max_libraries>());

// Each function holds its own reference to the connection's state; SQLite
// drops it when the connection closes or the function is replaced.
void drop_reference(void* reference) {
    std::unique_ptr<std::shared_ptr<Connection>>(static_cast<std::shared_ptr<Connection>*>(reference));
}

int register_functions(sqlite3* db, char** error_message, const sqlite3_api_routines* routines) {
    const std::optional<std::size_t> slot = slot_of(routines);
    if (!slot) {
        *error_message = sqlite3_mprintf("tarvex: loaded into more than %d SQLite libraries in one process",
                                         static_cast<int>(max_libraries));
        return SQLITE_ERROR;
    }
    const auto connection = std::make_shared<Connection>(db, routines);
    for (std::size_t i = 0; i < function_count; ++i) {
        const FunctionSpec& function = functions[i];
        auto reference = std::make_unique<std::shared_ptr<Connection>>(connection);
        // On failure SQLite calls drop_reference itself.
        const int status = sqlite3_create_function_v2(db, function.name, function.arguments, function.flags,
                                                      reference.release(), calls[*slot][i], nullptr, nullptr,
                                                      drop_reference);
        if (status != SQLITE_OK) {
            *error_message = sqlite3_mprintf("tarvex: cannot register %s: %s", function.name, sqlite3_errmsg(db));
            return status;
        }
    }
    const int status = register_transparent_tables(db, connection);
    if (status != SQLITE_OK) *error_message = sqlite3_mprintf("tarvex: cannot register its tables: %s", sqlite3_errmsg(db));
    return status;
}

}  // namespace
}  // namespace tarvex

extern "C" {

__attribute__((visibility("default"))) int sqlite3_tarvexsqlite_init(sqlite3* db, char** error_message,
                                                                     const sqlite3_api_routines* api) {
    tarvex::use_routines(api);
    if (sqlite3_libversion_number() < tarvex::oldest_sqlite) {
        *error_message = sqlite3_mprintf("tarvex needs SQLite 3.31.0 or later; this is %s", sqlite3_libversion());
        return SQLITE_ERROR;
    }
    try {
        return tarvex::register_functions(db, error_message, api);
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
