/*
 * Keeps models in a database table and hands them out through a cache held per connection. Lookups
 * meet in by_number, which answers from entries_ or has load read and check the row; by_id finds
 * the number first, and store inserts and then goes through by_id. The references and pointers
 * returned for stored models point into entries_, so they last only until that entry is erased or
 * this object is destroyed.
 */
#include "sqlite/model_table.h"

#include <vector>

#include "model/model_file.h"
#include "record/record.h"

namespace tarvex {
namespace {

constexpr std::string_view models_table = "tarvex_models";

bool table_exists(sqlite3* db) { return sql::table_name(db, models_table).has_value(); }

bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

std::string missing_number(int64_t number) {
    return "tarvex model " + std::to_string(number) + " is not in this database's tarvex_models table";
}

}  // namespace

const Model& builtin_tables_model() {
    static const Model model = Model::builtin();
    return model;
}

// The delete trigger calls the SQL function tarvex_model_in_use, so a connection where that
// function is not registered cannot delete from this table at all.
void ModelTable::create_table() {
    sql::execute(db_, R"sql(
CREATE TABLE IF NOT EXISTS tarvex_models(
    number INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    model BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS tarvex_models_unchangeable BEFORE UPDATE ON tarvex_models
BEGIN
    SELECT RAISE(ABORT, 'a stored tarvex model cannot be changed: store a new one');
END;
CREATE TRIGGER IF NOT EXISTS tarvex_models_in_use BEFORE DELETE ON tarvex_models
WHEN tarvex_model_in_use(OLD.number)
BEGIN
    SELECT RAISE(ABORT, 'this tarvex model is still used by a transparent column''s records');
END;
)sql");
}

// A missing table or row gives nullptr, which by_number turns into MissingModel; a row whose bytes
// do not match its id throws InvalidModel and is not cached.
const ModelTable::Entry* ModelTable::load(int64_t number) {
    if (!table_exists(db_)) return nullptr;
    const sql::Statement statement = sql::prepare(db_, "SELECT id, model FROM tarvex_models WHERE number = ?");
    sql::bind(statement.get(), 1, number);
    if (!sql::step(db_, statement.get())) return nullptr;
    std::string id = sql::column_text(statement.get(), 0);
    Model model = model_from_bytes(sql::column_blob(statement.get(), 1));
    if (model_id_text(model.id()) != id) {
        throw InvalidModel("tarvex_models row " + std::to_string(number) + " says id " + id +
                           " but holds the model " + model_id_text(model.id()));
    }
    Entry entry{std::move(model), std::move(id), in_transaction(db_)};
    return &entries_.insert_or_assign(number, std::move(entry)).first->second;
}

// Comparing ids is enough, since load has matched the id to the bytes. If number 5 was rolled back
// and then given to another model, the ids differ and the entry is out of date.
bool ModelTable::still_stored(int64_t number, const Entry& entry) {
    const sql::Statement statement = sql::prepare(db_, "SELECT id FROM tarvex_models WHERE number = ?");
    sql::bind(statement.get(), 1, number);
    return sql::step(db_, statement.get()) && sql::column_text(statement.get(), 0) == entry.id;
}

const Model& ModelTable::by_number(int64_t number) {
    if (number == builtin_model_number) return builtin_tables_model();
    auto found = entries_.find(number);
    // Only provisional entries cost a query. One that no longer matches is erased and loaded
    // afresh below; one that matches with no transaction open is committed, and later calls skip
    // the check.
    if (found != entries_.end() && found->second.provisional) {
        if (!table_exists(db_) || !still_stored(number, found->second)) {
            entries_.erase(found);
            found = entries_.end();
        } else if (!in_transaction(db_)) {
            found->second.provisional = false;
        }
    }
    if (found != entries_.end()) return found->second.model;
    const Entry* entry = load(number);
    if (entry == nullptr) throw MissingModel(missing_number(number));
    return entry->model;
}

ModelTable::Found ModelTable::by_id(std::string_view id) {
    if (table_exists(db_)) {
        const sql::Statement statement = sql::prepare(db_, "SELECT number FROM tarvex_models WHERE id = ?");
        sql::bind(statement.get(), 1, id);
        if (sql::step(db_, statement.get())) {
            const int64_t number = sqlite3_column_int64(statement.get(), 0);
            return {number, &by_number(number)};
        }
    }
    throw MissingModel("no tarvex model " + std::string(id) + " in this database's tarvex_models table");
}

int64_t ModelTable::store(const Model& model) {
    create_table();
    const std::string id = model_id_text(model.id());
    const std::vector<uint8_t> bytes = model_to_bytes(model);
    const sql::Statement insert =
        sql::prepare(db_, "INSERT INTO tarvex_models(id, model) VALUES (?, ?) ON CONFLICT(id) DO NOTHING");
    sql::bind(insert.get(), 1, id);
    sql::bind_blob(insert.get(), 2, bytes.data(), bytes.size());
    sql::step(db_, insert.get());
    // Looked up by id because the insert does nothing when the id exists, and the last insert
    // rowid would then belong to some other row. The lookup also loads a model not yet cached, so
    // the stored bytes are checked here.
    return by_id(id).number;
}

}  // namespace tarvex
