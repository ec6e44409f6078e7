/*
 * Turns the model number a record names into the model itself, and gives new models their numbers.
 * To read, record_text hands by_number to the record reader; by_number takes the number's id from
 * this object's list or through id_of, asks the connection's shared ModelCache for it, and on a
 * miss lets load fetch the bytes. To write, store looks for the id first, and only for a new one
 * creates the tables, picks a number and inserts. The list is as fresh as the last forget(), so an
 * object kept across statements needs that call between them.
 */
#include "sqlite/connection.h"

#include <algorithm>
#include <charconv>

#include "codec/model_set.h"
#include "model/model_file.h"
#include "record/record.h"

namespace tarvex {
namespace {

using sql::qualified;

constexpr std::string_view models_table = "tarvex_models";

std::string missing_number(const std::string& schema, int64_t number) {
    return "tarvex model " + std::to_string(number) + " is not in the tarvex_models table of database " +
           sql::quote_identifier(schema);
}

// A row's id as the cache keys it: exactly eight lower-case hexadecimal
// digits, as tarvex writes them.
uint32_t parse_id(std::string_view text, int64_t number) {
    uint32_t id = 0;
    // The shape is checked first because from_chars alone would also take upper-case digits, a
    // shorter text, or "12zz" as 0x12. Eight digits always fit 32 bits.
    const bool hex = text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!hex || std::from_chars(text.data(), text.data() + text.size(), id, 16).ec != std::errc()) {
        throw InvalidModel("tarvex_models row " + std::to_string(number) + " has no model id");
    }
    return id;
}

}  // namespace

std::size_t model_memory_bound(const Model& model) {
    // A model's content and index cost at most about three times its
    // bytes and 130 bytes an entry (docs/model-file.md); its own starting
    // models, a few kilobytes.
    const ModelContent& content = model.content();
    // Entries are counted as newlines plus one, so a last line without a newline counts too. A
    // word list of 1,000,000 bytes with 50,000 newlines, and no other content, gives 3,000,000 +
    // 130 * 50,001 = 9,500,130 bytes; seven such models fit the default budget of 67,108,864.
    const auto entries = static_cast<std::size_t>(std::count(content.word_list.begin(), content.word_list.end(), '\n')) + 1;
    const std::size_t starting_models = content.starting_counts.empty() ? 0 : sizeof(ModelSet) + byte_symbols * sizeof(int32_t) * 2;
    return 3 * (content.word_list.size() + content.router_text.size() + content.starting_counts.size()) + 130 * entries +
           starting_models;
}

// A hit moves the id to the front of the age list; splice keeps the entry's stored iterator valid.
// The pointer lasts only until the entry is evicted, so copy the Model before the next insert.
const Model* ModelCache::find(uint32_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return nullptr;
    by_age_.splice(by_age_.begin(), by_age_, found->second.age);
    return &found->second.model;
}

const Model& ModelCache::insert(Model model) {
    const uint32_t id = model.id();
    // A model already held is kept and the new one dropped, so its cost is not added twice and the
    // age list has one node per id.
    if (const Model* held = find(id)) return *held;
    // The cost is taken before the model is moved from, and the id goes to the front before the
    // entry is made, because the entry stores that list position.
    const std::size_t cost = model_memory_bound(model);
    by_age_.push_front(id);
    const auto [entry, added] = entries_.emplace(id, Entry{std::move(model), cost, by_age_.begin()});
    held_ += cost;
    // The newest model stays, even alone past the budget: a statement is
    // about to use it.
    while (held_ > budget_ && by_age_.size() > 1) {
        // Eviction takes from the back, while the new id sits at the front. Erasing from an
        // unordered_map leaves other iterators valid, so `entry` can still be returned.
        const auto oldest = entries_.find(by_age_.back());
        held_ -= oldest->second.cost;
        entries_.erase(oldest);
        by_age_.pop_back();
    }
    return entry->second.model;
}

// A limit of -1 asks for the current value without changing it.
std::size_t longest_text(sqlite3* db) { return static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)); }

bool SchemaModels::has_model_table() { return sql::table_name(connection_.db, schema_, models_table).has_value(); }

std::optional<std::string> SchemaModels::id_of(int64_t number) {
    sqlite3* db = connection_.db;
    if (!lookup_) {
        try {
            // A model table tarvex did not make may hold a number twice,
            // or as a REAL: such a number names no one model.
            const std::string table = qualified(schema_, models_table);
            lookup_ = sql::prepare(db, "SELECT id, typeof(number), (SELECT count(*) FROM " + table +
                                           " WHERE number = ?1) FROM " + table + " WHERE number = ?1 LIMIT 1");
        } catch (const sql::Error&) {
            // With the model table present, the failure has another cause and must surface;
            // without it, the number simply has no row.
            if (has_model_table()) throw;
            return std::nullopt;
        }
    }
    sqlite3_stmt* lookup = lookup_.get();
    struct Rewind {
        sqlite3_stmt* statement;
        ~Rewind() { sql::rewind(statement); }
    } rewind{lookup};
    sql::bind(lookup, 1, number);
    bool found = false;
    try {
        found = sql::step(db, lookup);
    } catch (const sql::Error&) {
        // The table went away since the statement was prepared.
        if (has_model_table()) throw;
        lookup_.reset();
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    // The comparison number = 5 also matches a stored 5.0, so typeof has to tell them apart, and
    // the count reveals duplicates that LIMIT 1 hides.
    if (sql::column_text(lookup, 1) != "integer" || sqlite3_column_int64(lookup, 2) != 1) {
        throw InvalidModel("tarvex_models holds model number " + std::to_string(number) +
                           " more than once, or not as an INTEGER");
    }
    // Converted to text, an INTEGER such as 12345678 would pass for an id.
    if (sqlite3_column_type(lookup, 0) != SQLITE_TEXT) {
        throw InvalidModel("tarvex_models row " + std::to_string(number) + " has no model id");
    }
    return sql::column_text(lookup, 0);
}

Model SchemaModels::by_number(int64_t number) {
    if (number == builtin_model_number) return Model::shared_builtin();
    std::optional<uint32_t> id;
    for (const auto& [known, known_id] : numbers_) {
        if (known == number) id = known_id;
    }
    if (!id) {
        const std::optional<std::string> id_text = id_of(number);
        if (!id_text) throw MissingModel(missing_number(schema_, number));
        id = parse_id(*id_text, number);
        numbers_.emplace_back(number, *id);
    }
    // The id can be known while its model has been evicted, so a remembered number may still need
    // load.
    const Model* cached = connection_.models.find(*id);
    return cached != nullptr ? *cached : load(number, *id);
}

Model SchemaModels::load(int64_t number, uint32_t id) {
    sqlite3* db = connection_.db;
    const sql::Statement statement =
        sql::prepare(db, "SELECT model FROM " + qualified(schema_, models_table) + " WHERE number = ?1");
    sql::bind(statement.get(), 1, number);
    if (!sql::step(db, statement.get())) throw MissingModel(missing_number(schema_, number));
    if (sqlite3_column_type(statement.get(), 0) != SQLITE_BLOB) {
        throw InvalidModel("tarvex_models row " + std::to_string(number) + " holds no model file");
    }
    Model model = model_from_bytes(sql::column_blob(statement.get(), 0));
    // The cache is shared by all databases of the connection and keyed by content id, so a row
    // whose id and bytes disagree is refused before it gets there.
    if (model.id() != id) {
        throw InvalidModel("tarvex_models row " + std::to_string(number) + " says id " + model_id_text(id) +
                           " but holds the model " + model_id_text(model.id()));
    }
    return connection_.models.insert(std::move(model));
}

// A missing table and a missing row give the same MissingModel, which store relies on to mean "not
// stored yet". The id is compared as text, so it must be in the lower-case form store writes.
int64_t SchemaModels::number_of(std::string_view id) {
    sqlite3* db = connection_.db;
    if (has_model_table()) {
        const sql::Statement statement =
            sql::prepare(db, "SELECT number FROM " + qualified(schema_, models_table) + " WHERE id = ?1");
        sql::bind(statement.get(), 1, id);
        if (sql::step(db, statement.get())) return sqlite3_column_int64(statement.get(), 0);
    }
    throw MissingModel("no tarvex model " + std::string(id) + " in the tarvex_models table of database " +
                       sql::quote_identifier(schema_));
}

void SchemaModels::create_tables() {
    const std::string numbers = qualified(schema_, "tarvex_model_numbers");
    const std::string models = qualified(schema_, models_table);
    // The schema stands before each trigger's own name; the table after ON takes none, as SQLite
    // seeks it in the trigger's database.
    const std::string schema = sql::quote_identifier(schema_);
    // IF NOT EXISTS throughout, so that a database any earlier tarvex made
    // gains what it lacks and keeps what it has.
    sql::execute(connection_.db, "CREATE TABLE IF NOT EXISTS " + numbers + "(last INTEGER NOT NULL);" +
        "CREATE TABLE IF NOT EXISTS " + models + R"sql((
    number INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    model BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS )sql" + schema + R"sql(.tarvex_models_unchangeable BEFORE UPDATE ON tarvex_models
BEGIN
    SELECT RAISE(ABORT, 'a stored tarvex model cannot be changed: store a new one');
END;
CREATE TRIGGER IF NOT EXISTS )sql" + schema + R"sql(.tarvex_models_in_use BEFORE DELETE ON tarvex_models
WHEN tarvex_model_in_use(OLD.number, OLD.id)
BEGIN
    SELECT RAISE(ABORT, 'this tarvex model is still used by a transparent column''s records');
END;
INSERT INTO )sql" + numbers + " SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM " + numbers + ");" +
        "UPDATE " + numbers + " SET last = max(last, coalesce((SELECT max(number) FROM " + models + "), 0));");
}

int64_t SchemaModels::store(const Model& model) {
    const std::string id = model_id_text(model.id());
    try {
        return number_of(id);
    } catch (const MissingModel&) {
    }
    // This comes before the query for the next number, which reads both tables and
    // sqlite_sequence; SQLite creates the latter along with the first AUTOINCREMENT table.
    create_tables();
    sqlite3* db = connection_.db;
    const std::string numbers = qualified(schema_, "tarvex_model_numbers");
    const std::string models = qualified(schema_, models_table);
    // The next number passes every number this database ever gave, also
    // those of a model table dropped since.
    const sql::Statement next = sql::prepare(
        db, "SELECT max((SELECT max(last) FROM " + numbers + "), coalesce((SELECT max(number) FROM " + models +
                "), 0), coalesce((SELECT seq FROM " + qualified(schema_, "sqlite_sequence") +
                " WHERE name = 'tarvex_models'), 0)) + 1");
    // If last is 7 and the model table was just made anew, the three parts are 7, 0 and 0, so the
    // model gets number 8.
    sql::step(db, next.get());
    const int64_t number = sqlite3_column_int64(next.get(), 0);
    const std::vector<uint8_t> bytes = model_to_bytes(model);
    const sql::Statement insert = sql::prepare(db, "INSERT INTO " + models + "(number, id, model) VALUES (?1, ?2, ?3)");
    sql::bind(insert.get(), 1, number);
    sql::bind(insert.get(), 2, id);
    sql::bind_blob(insert.get(), 3, bytes);
    sql::step(db, insert.get());
    // No savepoint is opened here: sql_train wraps the call in one, so that the model's row and
    // this mark are kept or undone together.
    const sql::Statement mark = sql::prepare(db, "UPDATE " + numbers + " SET last = max(last, ?1)");
    sql::bind(mark.get(), 1, number);
    sql::step(db, mark.get());
    // After a rollback the model may stay cached, but by_number reaches it only through an id
    // found for a number.
    connection_.models.insert(model);
    return number;
}

std::string SchemaModels::record_text(std::span<const uint8_t> record) {
    return read_record(record, [this](int64_t number) { return by_number(number); }, longest_text(connection_.db));
}

}  // namespace tarvex
