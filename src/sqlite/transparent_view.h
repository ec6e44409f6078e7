#pragma once
// A transparent table: the rows live in a backing table whose transparent
// columns hold records, and the table's own name is a view that shows their
// texts, with INSTEAD OF triggers that take INSERT, UPDATE and DELETE
// through to the backing table, coding each new text with its column's
// current model. The view selects the columns in the table's order, so
// `SELECT *` reads as it did before.
//
// UPDATE and DELETE find a view row's backing row by the table's PRIMARY
// KEY, so only a table with one can be made transparent. A column left out
// of an INSERT takes NULL, as a view has no defaults, except where the
// column is NOT NULL and has a default, which it then takes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/column_registry.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

struct TableColumn {
    std::string name;
    bool not_null = false;
    std::optional<std::string> default_sql;
    int primary_key = 0;  // position in the primary key from 1; 0 when not in it
};

// The columns of a table or view of the main database, in their order.
std::vector<TableColumn> table_columns(sqlite3* db, std::string_view table);

// Drops the view and triggers of `table`, if it has them, and makes them
// anew over its backing table for the transparent columns given.
void create_transparent_view(sqlite3* db, const std::string& table,
                             const std::vector<TransparentColumn>& transparent);

void drop_transparent_view(sqlite3* db, const std::string& table);

}  // namespace tarvex
