#pragma once
// What the extension keeps for one database connection, and how a record
// finds its model.
//
// Each database (main, or one attached) keeps its models in its own table
// tarvex_models(number, id, model): `number` is what its records name,
// `id` the model's content id. A record is read with the model of the
// database it belongs to: the number is looked up in that database's
// table each time a statement starts to need it, and the model comes from
// a cache keyed by content id, never by number. So another database's
// model of the same number, a database replaced under the connection
// (backup, deserialize, another connection's change) or a model table
// dropped and made again can never make a record read as another text:
// at worst the number is missing, which is an error.
//
// Numbers are never given twice within a database: tarvex_model_numbers
// keeps the highest number ever given, and outlives tarvex_models when
// that table is dropped.

#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/model.h"
#include "sqlite/sql.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

// A record or call names a model its database does not hold.
class MissingModel : public std::runtime_error {
public:
    explicit MissingModel(const std::string& what) : std::runtime_error(what) {}
};

// Models by content id, least recently used first out once their estimated
// memory passes the budget. Entries are Model values, which share their
// tables: a model evicted while a statement still reads it lives on until
// that statement lets it go.
class ModelCache {
public:
    static constexpr std::size_t default_budget = std::size_t{64} << 20;
    explicit ModelCache(std::size_t budget = default_budget) : budget_(budget) {}

    const Model* find(uint32_t id);
    const Model& insert(Model model);
    std::size_t held_bytes() const { return held_; }

private:
    struct Entry {
        Model model;
        std::size_t cost;
        std::list<uint32_t>::iterator age;
    };
    std::size_t budget_;
    std::size_t held_ = 0;
    std::list<uint32_t> by_age_;  // most recently used first
    std::unordered_map<uint32_t, Entry> entries_;
};

// An upper bound of what a model holds in memory, from its content.
std::size_t model_memory_bound(const Model& model);

struct Connection {
    Connection(sqlite3* database, const sqlite3_api_routines* host) : db(database), routines(host) {}
    sqlite3* db;
    // The routines of the SQLite library this connection belongs to.
    const sqlite3_api_routines* routines;
    ModelCache models;
    // Set while tarvex itself drops a transparent table's virtual table to
    // make it anew, so that its backing table stays.
    bool rebuilding = false;
};

// The models of one database of the connection, as one statement reads
// them: numbers are looked up once per statement (forget() starts the
// next), models come from the connection's cache.
class SchemaModels {
public:
    SchemaModels(Connection& connection, std::string schema) : connection_(connection), schema_(std::move(schema)) {}

    const std::string& schema() const { return schema_; }
    Connection& connection() const { return connection_; }

    // The model a record names: the built-in tables for 0, else the stored
    // model of that number. Throws MissingModel.
    Model by_number(int64_t number);
    // The number of the stored model of this id (eight hexadecimal digits).
    // Throws MissingModel.
    int64_t number_of(std::string_view id);
    // Stores `model` unless a model of its id is there; either way its number.
    int64_t store(const Model& model);
    void forget() { numbers_.clear(); }

    // The text of a record of this database, no longer than the host
    // lets a value be.
    std::string record_text(std::span<const uint8_t> record);

    // Creates tarvex_models, tarvex_model_numbers and the model table's
    // triggers where they are missing.
    void create_tables();
    bool has_model_table();

private:
    Model load(int64_t number, uint32_t id);
    // The row's id, or nothing where the database has no such row (or no
    // model table).
    std::optional<std::string> id_of(int64_t number);

    Connection& connection_;
    std::string schema_;
    // Numbers already looked up by this statement, and their ids: the
    // models themselves stay in the connection's cache, so that a statement
    // that reads many models holds no more of them than the cache allows.
    std::vector<std::pair<int64_t, uint32_t>> numbers_;
    // Kept while this object lives (a transparent table keeps one until
    // SQLite disconnects it), so that a statement's lookup costs a step,
    // not a prepare.
    sql::Statement lookup_;
};

// The text a record can decode to at most on this connection.
std::size_t longest_text(sqlite3* db);

}  // namespace tarvex
