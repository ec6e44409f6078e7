#pragma once
// The table tarvex_columns: which columns are transparent, the model each
// one's new records take, and how far maintenance has come.
//
//   table, column   the table's name (now its virtual table's) and the column's
//   model           the number of the model new records take (0: the
//                   built-in tables until a trained one pays for itself)
//   checked_rowid   every row up to this rowid holds a record of `model`
//                   (NULL: no row yet; rowids may be 0 or negative)
//   tried_rows      the column's row count when a model was last tried
//                   and did not pay for itself (0: never tried)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite/sqlite_api.h"

namespace tarvex {

struct TransparentColumn {
    std::string table;
    std::string column;
    int64_t model = 0;
    std::optional<int64_t> checked_rowid;
    int64_t tried_rows = 0;
};

// The registry of one database (main or attached): its transparent
// columns are its own tables'.
class ColumnRegistry {
public:
    ColumnRegistry(sqlite3* db, std::string schema) : db_(db), schema_(std::move(schema)) {}

    void create_table();
    bool table_exists();
    std::vector<TransparentColumn> all();
    std::vector<TransparentColumn> of_table(std::string_view table);
    std::optional<TransparentColumn> find(std::string_view table, std::string_view column);
    void add(std::string_view table, std::string_view column);
    void remove(std::string_view table, std::string_view column);
    void save(const TransparentColumn& column);
    // Follows a transparent table that was renamed.
    void rename_table(std::string_view from, std::string_view to);
    void remove_table(std::string_view table);

private:
    std::vector<TransparentColumn> select(const char* where, std::string_view table, std::string_view column);
    std::string name() const;
    // Runs a statement that names rows by ?1 (and ?2, where it has one).
    void run(const std::string& sql, std::string_view first, std::string_view second);
    sqlite3* db_;
    std::string schema_;
};

// The backing table that holds a transparent table's rows, records and all.
std::string backing_table_name(std::string_view table);

}  // namespace tarvex
