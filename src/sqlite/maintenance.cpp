#include "sqlite/maintenance.h"

#include <vector>

#include "model/model_file.h"
#include "model/trainer.h"
#include "sqlite/codec_functions.h"
#include "record/record.h"
#include "sqlite/statement.h"
#include "sqlite/transparent_view.h"

namespace tarvex {
namespace {

using sql::quote_identifier;

// Fewer rows rarely repay a model's few kilobytes.
constexpr int64_t min_rows_to_train = 1000;
constexpr int64_t training_samples = 10000;
// Rows read, recoded and written back at a time; the deadline is checked
// between batches.
constexpr int64_t batch_rows = 256;

bool past(const Deadline& deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

int64_t record_bytes(std::span<const std::string> texts, const Model& model, int64_t number) {
    int64_t bytes = 0;
    for (const std::string& text : texts) bytes += static_cast<int64_t>(make_record(text, model, number).size());
    return bytes;
}

int64_t row_count(sqlite3* db, const TransparentColumn& column) {
    const sql::Statement statement =
        sql::prepare(db, "SELECT count(*) FROM " + quote_identifier(backing_table_name(column.table)) + " WHERE " +
                             quote_identifier(column.column) + " IS NOT NULL");
    sql::step(db, statement.get());
    return sqlite3_column_int64(statement.get(), 0);
}

// Trains a model for the column when it has grown enough, and makes it the
// column's model when it pays for itself.
void try_training(Connection& connection, TransparentColumn& column, MaintenanceReport& report) {
    const int64_t rows = row_count(connection.db, column);
    if (rows < min_rows_to_train || (column.tried_rows > 0 && rows < 2 * column.tried_rows)) return;
    const std::vector<std::string> samples =
        column_samples(connection.db, column.table, column.column, training_samples);
    const Model model(train_model(samples));
    const int64_t model_bytes = static_cast<int64_t>(model_to_bytes(model).size());
    // The samples are the column's own rows, which are what the model will
    // code, so their sizes are a fair estimate; the first stored models
    // take one-byte headers, as the built-in tables do.
    const int64_t saved = record_bytes(samples, builtin_tables_model(), builtin_model_number) -
                          record_bytes(samples, model, 1);
    const double saved_on_column = static_cast<double>(saved) * static_cast<double>(rows) /
                                   static_cast<double>(samples.size());
    if (saved_on_column <= 2.0 * static_cast<double>(model_bytes)) {
        column.tried_rows = rows;
        return;
    }
    column.model = connection.models.store(model);
    column.checked_rowid.reset();
    report.models.push_back(model_id_text(model.id()));
    report.model_bytes += model_bytes;
}

struct StoredValue {
    int64_t rowid;
    std::string text;
    int64_t stored_bytes;
    bool current;  // a record of the column's model already
};

std::vector<StoredValue> next_batch(Connection& connection, const TransparentColumn& column) {
    sqlite3* db = connection.db;
    const sql::Statement statement = sql::prepare(
        db, "SELECT rowid, " + quote_identifier(column.column) + " FROM " +
                quote_identifier(backing_table_name(column.table)) +
                (column.checked_rowid ? " WHERE rowid > ?1" : "") + " ORDER BY rowid LIMIT ?2");
    if (column.checked_rowid) sql::bind(statement.get(), 1, *column.checked_rowid);
    sql::bind(statement.get(), 2, batch_rows);
    std::vector<StoredValue> batch;
    while (sql::step(db, statement.get())) {
        StoredValue value{sqlite3_column_int64(statement.get(), 0), {}, sqlite3_column_bytes(statement.get(), 1), false};
        const int type = sqlite3_column_type(statement.get(), 1);
        if (type == SQLITE_BLOB) {
            const std::span<const uint8_t> record = sql::column_blob(statement.get(), 1);
            const RecordView view = parse_record(record);
            value.current = !view.raw && view.model_number == column.model;
            if (!value.current) value.text = connection.record_text(record);
        } else if (type == SQLITE_TEXT) {
            value.text = sql::column_text(statement.get(), 1);
        } else {
            value.current = true;  // NULL stays NULL
        }
        batch.push_back(std::move(value));
    }
    return batch;
}

void recode_batch(Connection& connection, const TransparentColumn& column, const std::vector<StoredValue>& batch,
                  MaintenanceReport& report) {
    sqlite3* db = connection.db;
    const Model& model = connection.models.by_number(column.model);
    const sql::Statement update =
        sql::prepare(db, "UPDATE " + quote_identifier(backing_table_name(column.table)) + " SET " +
                             quote_identifier(column.column) + " = ?1 WHERE rowid = ?2");
    for (const StoredValue& value : batch) {
        if (value.current) continue;
        const std::vector<uint8_t> record = make_record(value.text, model, column.model);
        sql::bind_blob(update.get(), 1, record.data(), record.size());
        sql::bind(update.get(), 2, value.rowid);
        sql::step(db, update.get());
        sqlite3_reset(update.get());
        report.rows += 1;
        report.bytes_before += value.stored_bytes;
        report.bytes_after += static_cast<int64_t>(record.size());
    }
}

}  // namespace

void maintain_column(Connection& connection, TransparentColumn column, const Deadline& deadline,
                     MaintenanceReport& report) {
    ColumnRegistry registry(connection.db);
    if (column.model == builtin_model_number && !past(deadline)) {
        const int64_t before = column.model;
        try_training(connection, column, report);
        registry.save(column);
        if (column.model != before) create_transparent_view(connection.db, column.table, registry.of_table(column.table));
    }
    while (!past(deadline)) {
        const std::vector<StoredValue> batch = next_batch(connection, column);
        if (batch.empty()) return;
        recode_batch(connection, column, batch, report);
        column.checked_rowid = batch.back().rowid;
        registry.save(column);
    }
    // Out of time: done only if no row is left.
    if (!next_batch(connection, column).empty()) report.done = false;
}

std::string MaintenanceReport::to_json() const {
    std::string ids;
    for (const std::string& id : models) ids += (ids.empty() ? "\"" : ", \"") + id + "\"";
    return "{\"rows\": " + std::to_string(rows) + ", \"bytes_before\": " + std::to_string(bytes_before) +
           ", \"bytes_after\": " + std::to_string(bytes_after) + ", \"models\": [" + ids +
           "], \"model_bytes\": " + std::to_string(model_bytes) + ", \"done\": " + (done ? "true" : "false") + "}";
}

}  // namespace tarvex
