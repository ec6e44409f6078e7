/*
 * Recodes the stored texts of transparent columns with each column's current model, for as long as
 * the caller allows, and answers the SQL call with a JSON report. run_maintenance walks the
 * schemas and their columns; maintain may first train a model for a column, then recodes its rows
 * batch by batch until none is left or the deadline passes. ColumnAt carries the column's registry
 * row between these steps, and both steps reread that row inside their Unit, because another
 * connection may have changed it. Progress is saved together with the rows, so a later call
 * resumes where this one stopped.
 */
#include "sqlite/maintenance.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "model/model_file.h"
#include "model/trainer.h"
#include "record/record.h"
#include "sqlite/column_registry.h"
#include "sqlite/sql.h"

namespace tarvex {
namespace {

using sql::qualified;
using sql::quote_identifier;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Fewer rows rarely repay a model's few kilobytes.
constexpr int64_t min_rows_to_train = 1000;
// Rows read, recoded and written back in one short transaction, at most
// so many or about so many bytes, so that a batch of long texts also ends
// soon; the deadline is checked between batches.
constexpr int64_t batch_rows = 256;
constexpr std::size_t batch_bytes = std::size_t{1} << 20;
// What training and weighing a model get through, measured on short texts
// with room to spare, so that a deadline is kept while training.
constexpr double training_bytes_per_second = 2.0e6;
// Less than this is too little to learn a column from.
constexpr std::size_t min_training_bytes = 64 * 1024;

// Without a deadline this is never true, so the loop in maintain then runs until no row is left.
bool past(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

double seconds_left(const Deadline& deadline) {
    if (!deadline) return 1e18;
    return std::chrono::duration<double>(*deadline - Clock::now()).count();
}

// One unit of work: outside the caller's transaction a short transaction
// that takes the write lock first, inside it a savepoint.
class Unit {
public:
    // If the statement throws, the constructor has not finished and the destructor does not run,
    // so nothing is rolled back that was never opened.
    Unit(sqlite3* db, bool in_caller_transaction) : db_(db), savepoint_(in_caller_transaction) {
        sql::execute(db_, savepoint_ ? "SAVEPOINT tarvex_maintenance" : "BEGIN IMMEDIATE");
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() {
        // The result is ignored, since a destructor must not throw. ROLLBACK TO undoes the work
        // but leaves the savepoint itself on SQLite's stack, hence the RELEASE after it.
        if (open_) {
            sqlite3_exec(db_, savepoint_ ? "ROLLBACK TO tarvex_maintenance; RELEASE tarvex_maintenance" : "ROLLBACK",
                         nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        sql::execute(db_, savepoint_ ? "RELEASE tarvex_maintenance" : "COMMIT");
        // Cleared only after the statement has succeeded: if COMMIT throws, open_ is still true
        // and the destructor rolls back.
        open_ = false;
    }

private:
    sqlite3* db_;
    bool savepoint_;
    bool open_ = true;
};

// Totals of one call over all schemas and columns. done starts true and is only ever cleared, so
// one column cut short by the deadline marks the whole report.
struct Report {
    int64_t rows = 0;
    int64_t bytes_before = 0;
    int64_t bytes_after = 0;
    std::vector<std::string> models;
    int64_t model_bytes = 0;
    int64_t free_bytes = 0;
    bool done = true;
    std::vector<std::string> notes;

    std::string to_json() const;
};

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[(c >> 4) & 0xF];
            out += digits[c & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    // Before the first item out holds just the bracket, so a size above 1 means that a separator
    // is due.
    for (const std::string& item : items) out += (out.size() > 1 ? ", " : "") + json_string(item);
    return out + "]";
}

std::string Report::to_json() const {
    return "{\"rows\": " + std::to_string(rows) + ", \"bytes_before\": " + std::to_string(bytes_before) +
           ", \"bytes_after\": " + std::to_string(bytes_after) + ", \"models\": " + json_list(models) +
           ", \"model_bytes\": " + std::to_string(model_bytes) + ", \"done\": " + (done ? "true" : "false") +
           ", \"free_bytes\": " + std::to_string(free_bytes) + ", \"notes\": " + json_list(notes) + "}";
}

// One column on its way through training and recoding. models refers to an object of
// run_maintenance's loop, which must outlive this; column is a copy that try_training and
// recode_batch replace when the registry holds a newer row.
struct ColumnAt {
    SchemaModels& models;
    TransparentColumn column;
    std::string backing;
    std::string label;  // schema.table.column, for the report
};

// Codes every text for real and keeps only the sizes, so weighing a model takes time in proportion
// to the sample.
int64_t record_bytes(std::span<const std::string> texts, const Model& model, int64_t number) {
    int64_t bytes = 0;
    for (const std::string& text : texts) bytes += static_cast<int64_t>(make_record(text, model, number).size());
    return bytes;
}

// Trains a model for the column when it has grown enough, and makes it the
// column's model when it pays for itself. Reading and training happen
// outside any transaction of its own; the model is stored in a short one.
void try_training(ColumnAt& at, const Deadline& deadline, bool in_caller_transaction, Report& report) {
    SchemaModels& models = at.models;
    sqlite3* db = models.connection().db;
    TransparentColumn& column = at.column;
    // With 0.02 seconds left, 40,000 bytes are affordable, which is under min_training_bytes
    // (65,536). From about 2.1 seconds upwards the default of 4 MiB is the limit.
    const std::size_t affordable = deadline ? static_cast<std::size_t>(seconds_left(deadline) * training_bytes_per_second)
                                            : default_training_bytes;
    const std::size_t max_bytes = std::min(default_training_bytes, affordable);
    const Samples samples = column_samples(models, column.table, column.column, default_training_samples, max_bytes);
    // Tested before the time limit, so that a column not due for training does not report
    // unfinished work. A model that did not pay at 1,500 rows is not tried again before 3,000.
    if (samples.rows < min_rows_to_train || (column.tried_rows > 0 && samples.rows < 2 * column.tried_rows)) return;
    if (max_bytes < min_training_bytes) {
        report.done = false;
        report.notes.push_back(at.label + ": training a model needs a longer call");
        return;
    }
    const Model model = train_on(samples);
    const auto model_bytes = static_cast<int64_t>(model_to_bytes(model).size());
    // The samples are the column's own rows, which are what the model will
    // code, so their sizes are a fair estimate; the first stored models
    // take one-byte headers, as the built-in tables do.
    const int64_t saved = record_bytes(samples.texts, Model::shared_builtin(), builtin_model_number) -
                          record_bytes(samples.texts, model, 1);
    // Scales the saving from the sample to the column: 30,000 bytes saved on 10,000 texts out of
    // 20,000 rows count as 60,000, so a model of 29,999 bytes is kept and one of 30,000 is not.
    const double saved_on_column =
        static_cast<double>(saved) * static_cast<double>(samples.rows) / static_cast<double>(samples.texts.size());
    Unit unit(db, in_caller_transaction);
    ColumnRegistry registry(db, models.schema());
    const auto now = registry.find(column.table, column.column);
    // Another connection may have trained it meanwhile.
    if (!now || now->model != column.model) {
        // The newer row is adopted, so the batches that follow use the model it names and the one
        // trained here is dropped. If the column has left the registry, recode_batch finds no row
        // either and ends the work.
        if (now) column = *now;
        unit.commit();
        return;
    }
    if (saved_on_column <= 2.0 * static_cast<double>(model_bytes)) {
        column.tried_rows = samples.rows;
        report.notes.push_back(at.label + ": a trained model of " + std::to_string(model_bytes) +
                               " bytes would save about " + std::to_string(static_cast<int64_t>(saved_on_column)) +
                               " bytes, less than twice its size; tried again at " + std::to_string(2 * samples.rows) +
                               " rows");
    } else {
        // The model and the registry row that names it are written in one unit, so neither is
        // committed without the other.
        column.model = models.store(model);
        // Rows already passed were coded with the former model, so recoding has to start again at
        // the first rowid.
        column.checked_rowid.reset();
        report.models.push_back(model_id_text(model.id()));
        report.model_bytes += model_bytes;
    }
    registry.save(column);
    unit.commit();
}

// Recodes one batch of rows after the column's last rowid done; false when
// none was left.
bool recode_batch(ColumnAt& at, bool in_caller_transaction, Report& report) {
    SchemaModels& models = at.models;
    sqlite3* db = models.connection().db;
    Unit unit(db, in_caller_transaction);
    ColumnRegistry registry(db, models.schema());
    const auto now = registry.find(at.column.table, at.column.column);
    // The column is no longer registered. The unit rolls back with nothing written, and false ends
    // the loop in maintain.
    if (!now) return false;
    at.column = *now;
    const TransparentColumn& column = at.column;
    const std::string table = qualified(models.schema(), at.backing);
    const std::string name = quote_identifier(column.column);
    // Continuing from a saved rowid rather than an offset keeps the position right when earlier
    // rows are deleted between batches. NULLs are not filtered out here, so that they move the
    // position on as well.
    const sql::Statement read = sql::prepare(db, "SELECT rowid, " + name + " FROM " + table +
                                                     (column.checked_rowid ? " WHERE rowid > ?1" : "") +
                                                     " ORDER BY rowid LIMIT ?2");
    // On a first pass the query has no ?1, but the limit is numbered explicitly and keeps index 2.
    if (column.checked_rowid) sql::bind(read.get(), 1, *column.checked_rowid);
    sql::bind(read.get(), 2, batch_rows);
    const Model model = models.by_number(column.model);
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> changed;
    std::optional<int64_t> last;
    std::size_t bytes_read = 0;
    // The size is tested before a row is read, so a batch can overshoot by its last row. A single
    // text of 5 MB thus still makes a batch of one, and the work moves on.
    while (bytes_read < batch_bytes && sql::step(db, read.get())) {
        // Set before any row is skipped: a batch of nothing but NULLs or finished records still
        // advances the position, and an empty last means that no row was read.
        last = sqlite3_column_int64(read.get(), 0);
        bytes_read += static_cast<std::size_t>(sqlite3_column_bytes(read.get(), 1));
        const int type = sqlite3_column_type(read.get(), 1);
        if (type == SQLITE_NULL) continue;
        std::string text;
        const std::span<const uint8_t> stored = sql::column_blob(read.get(), 1);
        if (type == SQLITE_BLOB) {
            const RecordView view = parse_record(stored);
            // A record already coded with the current model is skipped without decoding it. A raw
            // one is coded again whatever its number, and the comparison below drops it if it
            // comes out the same.
            if (!view.raw && view.model_number == column.model) continue;
            text = models.record_text(stored);
        } else {
            text = sql::column_text(read.get(), 1);
        }
        std::vector<uint8_t> record = make_record(text, model, column.model);
        // Only a blob can be unchanged; a value still stored as plain text always has to be
        // replaced by its record.
        if (type == SQLITE_BLOB && std::equal(record.begin(), record.end(), stored.begin(), stored.end())) continue;
        report.bytes_before += static_cast<int64_t>(stored.size());
        report.bytes_after += static_cast<int64_t>(record.size());
        // Writing waits until the reading is over, so the read cursor is never stepped through a
        // table that is being updated.
        changed.emplace_back(*last, std::move(record));
    }
    // The end is known only from an empty batch: 600 short rows take batches of 256, 256 and 88,
    // then a fourth that reads nothing.
    if (!last) {
        unit.commit();
        return false;
    }
    {
        // The inner block ends the life of triggers_off and of the write statement before the
        // registry is saved and the unit committed.
        const sql::TriggersOff triggers_off(db);
        const sql::Statement write = sql::prepare(db, "UPDATE " + table + " SET " + name + " = ?1 WHERE rowid = ?2");
        for (const auto& [rowid, record] : changed) {
            sql::bind_blob(write.get(), 1, record);
            sql::bind(write.get(), 2, rowid);
            sql::step(db, write.get());
            // One statement serves every row, and SQLite refuses new bindings on a statement that
            // has been stepped but not reset.
            sql::rewind(write.get());
        }
    }
    report.rows += static_cast<int64_t>(changed.size());
    at.column.checked_rowid = last;
    // Saved in the same unit as the rows: if the batch is rolled back, so is the position, and a
    // later call reads those rows again.
    registry.save(at.column);
    unit.commit();
    return true;
}

void maintain(ColumnAt& at, const Deadline& deadline, bool in_caller_transaction, Report& report) {
    if (at.column.model == builtin_model_number && !past(deadline)) {
        try_training(at, deadline, in_caller_transaction, report);
    }
    // The deadline is looked at before each batch, so a batch once begun is finished. If time runs
    // out before the empty batch is seen, the column counts as not done even when its last row was
    // just recoded, and the next call settles it.
    while (!past(deadline)) {
        if (!recode_batch(at, in_caller_transaction, report)) return;
    }
    report.done = false;
}

// Takes the write lock of the caller's transaction now, before anything
// slow, so that a writer cannot make it fail after the work.
void lock_now(sqlite3* db, const std::string& schema) {
    // WHERE 0 matches no row, so nothing changes, yet SQLite still opens a write transaction to
    // run an UPDATE.
    sql::execute(db, "UPDATE " + qualified(schema, "tarvex_columns") + " SET model = model WHERE 0");
}

// The bytes the database file holds free, after an incremental vacuum where
// the database asks for one.
int64_t free_bytes_after_vacuum(sqlite3* db, const std::string& schema) {
    const std::string prefix = "PRAGMA " + quote_identifier(schema) + ".";
    const sql::Statement mode = sql::prepare(db, prefix + "auto_vacuum");
    sql::step(db, mode.get());
    // Mode 2 is INCREMENTAL. With a transaction of the caller's open, the vacuum is left out and
    // the free pages are only counted.
    if (sqlite3_column_int(mode.get(), 0) == 2 && sqlite3_get_autocommit(db)) {
        sql::execute(db, prefix + "incremental_vacuum");
    }
    // Read after the vacuum, so pages it gave back no longer count. Three free pages of 4,096
    // bytes make 12,288.
    const sql::Statement pages = sql::prepare(db, prefix + "freelist_count");
    sql::step(db, pages.get());
    const int64_t count = sqlite3_column_int64(pages.get(), 0);
    const sql::Statement size = sql::prepare(db, prefix + "page_size");
    sql::step(db, size.get());
    return count * sqlite3_column_int64(size.get(), 0);
}

// A missing or NULL argument means no limit. With 0 the deadline is already reached at the first
// check, so nothing is trained or recoded and each column visited is reported as not done.
Deadline deadline_of(std::span<sqlite3_value*> arguments) {
    if (arguments.empty() || sqlite3_value_type(arguments[0]) == SQLITE_NULL) return std::nullopt;
    const int type = sqlite3_value_type(arguments[0]);
    const double seconds = sqlite3_value_double(arguments[0]);
    // A text such as '5' is refused although SQLite could convert it, and the negated comparison
    // would refuse a NaN too.
    if ((type != SQLITE_INTEGER && type != SQLITE_FLOAT) || !(seconds >= 0)) {
        throw std::invalid_argument("tarvex_maintenance: seconds must be a number of 0 or more");
    }
    // Beyond a year is no limit, and would overflow the clock.
    if (seconds >= 365.0 * 24 * 3600) return std::nullopt;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Counts the column's rows and bytes first, derives a stride from both limits, then reads the
// column and keeps each stride-th text. The result's rows is the full count, not the number of
// texts kept, so that try_training can scale the sample up.
Samples column_samples(SchemaModels& models, const std::string& table, const std::string& column, int64_t max_samples,
                       std::size_t max_bytes) {
    sqlite3* db = models.connection().db;
    ColumnRegistry registry(db, models.schema());
    const auto transparent = registry.find(table, column);
    const std::string source = transparent ? backing_table_name(transparent->table) : table;
    const auto columns = sql::table_columns(db, models.schema(), source);
    // Checked before the name goes into a query, because SQLite may take an unknown name in double
    // quotes for a string literal instead of failing.
    if (std::none_of(columns.begin(), columns.end(), [&](const sql::ColumnInfo& c) { return sql::same_name(c.name, column); })) {
        throw std::invalid_argument("tarvex: no column " + quote_identifier(column) + " in table " + quote_identifier(table));
    }
    const std::string name = quote_identifier(column);
    const std::string from = " FROM " + qualified(models.schema(), source) + " WHERE " + name + " IS NOT NULL";
    // length() counts the characters of a text, so the cast makes it count bytes: in UTF-8 'é' is
    // one character but two bytes. Over no rows sum() is NULL, which becomes 0.
    const sql::Statement count = sql::prepare(db, "SELECT count(*), coalesce(sum(length(CAST(" + name + " AS BLOB))), 0)" + from);
    sql::step(db, count.get());
    Samples samples;
    samples.rows = sqlite3_column_int64(count.get(), 0);
    const auto stored_bytes = static_cast<double>(sqlite3_column_int64(count.get(), 1));
    // Every stride-th text, so that the samples span the whole table;
    // records count as their stored bytes, an underestimate of their texts
    // that the byte limit below catches.
    const int64_t by_rows = (samples.rows + max_samples - 1) / std::max<int64_t>(max_samples, 1);
    const auto by_bytes = static_cast<int64_t>(stored_bytes / static_cast<double>(std::max<std::size_t>(max_bytes, 1))) + 1;
    // The stricter limit wins. For 25,000 rows of 10,000,000 bytes in all, with 10,000 samples and
    // 4 MiB, by_rows is 3 and by_bytes is 2 + 1 = 3, so rows 0, 3, 6 and so on are kept, at most
    // 8,334 texts.
    const int64_t stride = std::max<int64_t>({int64_t{1}, by_rows, by_bytes});
    const sql::Statement texts = sql::prepare(db, "SELECT " + name + from);
    std::size_t bytes = 0;
    // Rows between the strides are stepped over without being decoded. The limit is tested before
    // each step, so the last text may go past it.
    for (int64_t row = 0; bytes < max_bytes && sql::step(db, texts.get()); ++row) {
        if (row % stride != 0) continue;
        std::string text = sqlite3_column_type(texts.get(), 0) == SQLITE_BLOB
                               ? models.record_text(sql::column_blob(texts.get(), 0))
                               : sql::column_text(texts.get(), 0);
        bytes += text.size();
        samples.texts.push_back(std::move(text));
    }
    return samples;
}

Model train_on(const Samples& samples) { return Model(train_model(samples.texts)); }

void run_maintenance(Connection& connection, sqlite3_context* context, std::span<sqlite3_value*> arguments) {
    sqlite3* db = connection.db;
    const Deadline deadline = deadline_of(arguments);
    // Read once, before any Unit opens: inside a Unit autocommit is off as well, and the caller's
    // transaction could no longer be told from our own.
    const bool in_caller_transaction = sqlite3_get_autocommit(db) == 0;
    Report report;
    for (const std::string& schema : sql::schemas(db)) {
        SchemaModels models(connection, schema);
        ColumnRegistry registry(db, schema);
        const std::vector<TransparentColumn> columns = registry.all();
        if (columns.empty()) continue;
        if (in_caller_transaction) lock_now(db, schema);
        for (const TransparentColumn& column : columns) {
            ColumnAt at{models, column, backing_table_name(column.table),
                        schema + "." + column.table + "." + column.column};
            if (!sql::table_name(db, schema, at.backing)) {
                report.notes.push_back(at.label + ": skipped, its table is gone; tarvex_disable('" + column.table +
                                       "', '" + column.column + "') removes it");
                continue;
            }
            try {
                models.forget();
                maintain(at, deadline, in_caller_transaction, report);
            } catch (const sql::Error& error) {
                // The low byte is the primary code, so extended codes match too:
                // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY. Lock errors end
                // the whole call, whereas other database errors cost only this column.
                if ((error.code() & 0xFF) == SQLITE_BUSY || (error.code() & 0xFF) == SQLITE_LOCKED) throw;
                report.notes.push_back(at.label + ": skipped, " + error.what());
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& error) {
                report.notes.push_back(at.label + ": skipped, " + error.what());
            }
        }
        report.free_bytes += free_bytes_after_vacuum(db, schema);
    }
    const std::string json = report.to_json();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because json is destroyed on
    // return.
    sqlite3_result_text64(context, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace tarvex
