#pragma once
// The database's models and one connection's cache of them.
//
// Models live in the table tarvex_models: a number (what a record's header
// names), the id, and the model file's bytes. Numbers come from
// AUTOINCREMENT, so a number once committed never names another model;
// stored models cannot be changed (a trigger refuses), and one that a
// transparent column still uses cannot be deleted.
//
// Loading a model takes milliseconds, so the connection keeps every model it
// has loaded. A row read inside an open transaction may yet be rolled back,
// and its number then given to another model: such an entry is checked
// against the table each time it is used until it is seen with no
// transaction open, when it is committed for good.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/model.h"
#include "sqlite/sqlite_api.h"
#include "sqlite/statement.h"

namespace tarvex {

// A record or call names a model the database does not hold.
class MissingModel : public std::runtime_error {
public:
    explicit MissingModel(const std::string& what) : std::runtime_error(what) {}
};

// The built-in tables, built on first use and shared by every connection.
const Model& builtin_tables_model();

class ModelTable {
public:
    explicit ModelTable(sqlite3* db) : db_(db) {}

    // The model of a record's header: the built-in tables for
    // builtin_model_number, otherwise the stored model of that number.
    // Throws MissingModel.
    const Model& by_number(int64_t number);

    struct Found {
        int64_t number;
        const Model* model;
    };
    // A stored model by its id (eight hexadecimal digits). Throws MissingModel.
    Found by_id(std::string_view id);

    // Stores `model` unless a model of its id is already stored; either way
    // returns its number. Creates the table on first use.
    int64_t store(const Model& model);

    // Creates tarvex_models and its triggers if they are not there.
    void create_table();

private:
    struct Entry {
        Model model;
        std::string id;
        bool provisional;
    };
    const Entry* load(int64_t number);
    bool still_stored(int64_t number, const Entry& entry);

    sqlite3* db_;
    std::map<int64_t, Entry> entries_;
};

}  // namespace tarvex
