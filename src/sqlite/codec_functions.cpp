/*
 * Implements the SQL functions that turn a text into a record, turn a record back into text, and
 * train a model on a column. Compression resolves its optional model argument to a number, which
 * both selects the model and goes into the record's header, so decompression needs nothing but the
 * blob. Training samples the column, then builds and stores a model inside a savepoint and returns
 * the model's id as text. Failures here are thrown as C++ exceptions for the caller to handle.
 */
#include "sqlite/codec_functions.h"

#include <vector>

#include "model/trainer.h"
#include "record/record.h"
#include "sqlite/statement.h"

namespace tarvex {
namespace {

// Enough texts to learn a column's words and phrases from; more make a
// larger model for little gain and take longer to train on.
constexpr int64_t default_max_samples = 10000;

}  // namespace

// An SQL NULL picks the built-in tables, just as leaving the argument out of a compress call does.
int64_t model_number_of(Connection& connection, sqlite3_value* name) {
    switch (sqlite3_value_type(name)) {
        case SQLITE_NULL: return builtin_model_number;
        case SQLITE_INTEGER: {
            const int64_t number = sqlite3_value_int64(name);
            connection.models.by_number(number);  // a missing model is an error now, not at decoding
            return number;
        }
        case SQLITE_TEXT: return connection.models.by_id(text_of(name)).number;
        default:
            throw std::invalid_argument(std::string("tarvex: a model is named by its id (TEXT) or number (INTEGER), not ") +
                                        sql_type_name(name));
    }
}

void sql_compress(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    sqlite3_value* text = arguments[0];
    if (sqlite3_value_type(text) == SQLITE_NULL) return sqlite3_result_null(context);
    if (sqlite3_value_type(text) != SQLITE_TEXT) {
        throw std::invalid_argument(std::string("tarvex_compress takes TEXT, not ") + sql_type_name(text));
    }
    // Without a second argument the number is 0, and by_number is asked for that too, so it must
    // answer for the built-in tables as well as for stored models.
    const int64_t number = arguments.size() > 1 ? model_number_of(connection, arguments[1]) : builtin_model_number;
    const std::vector<uint8_t> record = make_record(text_of(text), connection.models.by_number(number), number);
    // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because the vector is freed
    // on return.
    sqlite3_result_blob64(context, record.data(), record.size(), SQLITE_TRANSIENT);
}

void sql_decompress(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    sqlite3_value* record = arguments[0];
    if (sqlite3_value_type(record) == SQLITE_NULL) return sqlite3_result_null(context);
    if (sqlite3_value_type(record) != SQLITE_BLOB) {
        throw BadRecord(std::string("a record is a BLOB, not ") + sql_type_name(record));
    }
    result_text(context, connection.record_text(blob_of(record)));
}

std::vector<std::string> column_samples(sqlite3* db, const std::string& table, const std::string& column,
                                        int64_t max_samples) {
    // SQLite can read a double-quoted name that matches no column as a string literal, so a
    // misspelt column might yield its own name for every row instead of an error. Hence the check
    // comes before any query.
    if (!sql::has_column(db, table, column)) {
        throw std::invalid_argument("tarvex: no column " + sql::quote_identifier(column) + " in table " +
                                    sql::quote_identifier(table));
    }
    const std::string from = " FROM " + sql::quote_identifier(table) + " WHERE " + sql::quote_identifier(column) +
                             " IS NOT NULL";
    const sql::Statement count = sql::prepare(db, "SELECT count(*)" + from);
    // A count(*) query yields one row even for an empty table, so the result of the step needs no
    // test.
    sql::step(db, count.get());
    const int64_t rows = sqlite3_column_int64(count.get(), 0);
    // Every stride-th text, so that the samples span the whole table.
    const int64_t stride = rows <= max_samples ? 1 : (rows + max_samples - 1) / max_samples;
    std::vector<std::string> samples;
    const sql::Statement texts = sql::prepare(db, "SELECT " + sql::quote_identifier(column) + from);
    for (int64_t row = 0; sql::step(db, texts.get()); ++row) {
        // Rounding the stride up keeps the samples within the limit: 25000 rows with a limit of
        // 10000 give a stride of 3 and 8334 samples, where a stride of 2 would give 12500.
        if (row % stride == 0) samples.push_back(sql::column_text(texts.get(), 0));
    }
    return samples;
}

int64_t train_and_store(Connection& connection, std::span<const std::string> samples) {
    if (samples.empty()) throw std::invalid_argument("tarvex_train: the column holds no texts to train on");
    return connection.models.store(Model(train_model(samples)));
}

void sql_train(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    const std::string table = text_argument("tarvex_train", arguments[0], "the table");
    const std::string column = text_argument("tarvex_train", arguments[1], "the column");
    int64_t max_samples = default_max_samples;
    if (arguments.size() > 2) {
        // The limit divides the row count when the stride is worked out, so zero must be refused
        // here.
        if (sqlite3_value_type(arguments[2]) != SQLITE_INTEGER || sqlite3_value_int64(arguments[2]) < 1) {
            throw std::invalid_argument("tarvex_train: max_samples must be a positive INTEGER");
        }
        max_samples = sqlite3_value_int64(arguments[2]);
    }
    const std::vector<std::string> samples = column_samples(connection.db, table, column, max_samples);
    sql::Savepoint savepoint(connection.db, "tarvex_train");
    const int64_t number = train_and_store(connection, samples);
    // Reached only once the model is stored; an exception before this leaves the savepoint
    // unreleased for its destructor to deal with.
    savepoint.release();
    result_text(context, model_id_text(connection.models.by_number(number).id()));
}

}  // namespace tarvex
