/*
 * Reads and writes the rows of one database's tarvex_columns table. Reads go through select, which
 * gives an empty list while the table does not exist. Writes that need only names go through run,
 * while save binds a column's progress itself. add creates the table when it is missing, but
 * remove, rename_table and save expect it to be there. No rows are kept in memory, so a rollback
 * or another connection's change shows in the next read.
 */
#include "sqlite/column_registry.h"

#include "sqlite/sql.h"

namespace tarvex {

std::string backing_table_name(std::string_view table) { return "_tarvex_" + std::string(table); }

std::string ColumnRegistry::name() const { return sql::qualified(schema_, "tarvex_columns"); }

void ColumnRegistry::create_table() {
    // NOCASE makes "Notes" and "notes" one key, in the primary key and in the WHERE clauses below,
    // as SQLite itself treats table and column names.
    sql::execute(db_, "CREATE TABLE IF NOT EXISTS " + name() + R"sql((
    "table" TEXT NOT NULL COLLATE NOCASE,
    "column" TEXT NOT NULL COLLATE NOCASE,
    model INTEGER NOT NULL DEFAULT 0,
    checked_rowid INTEGER,
    tried_rows INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY ("table", "column")) WITHOUT ROWID
)sql");
}

bool ColumnRegistry::table_exists() { return sql::table_name(db_, schema_, "tarvex_columns").has_value(); }

std::vector<TransparentColumn> ColumnRegistry::select(const char* where, std::string_view table,
                                                      std::string_view column) {
    if (!table_exists()) return {};
    const sql::Statement statement = sql::prepare(
        db_, std::string("SELECT \"table\", \"column\", model, checked_rowid, tried_rows FROM ") + name() + " " +
                 where + " ORDER BY \"table\", \"column\"");
    // The clause decides what is bound: all() has no parameter, of_table() has ?1 and find() has
    // both. Binding an index the statement lacks would be a range error.
    if (sqlite3_bind_parameter_count(statement.get()) >= 1) sql::bind(statement.get(), 1, table);
    if (sqlite3_bind_parameter_count(statement.get()) >= 2) sql::bind(statement.get(), 2, column);
    std::vector<TransparentColumn> columns;
    while (sql::step(db_, statement.get())) {
        TransparentColumn column{sql::column_text(statement.get(), 0), sql::column_text(statement.get(), 1),
                                 sqlite3_column_int64(statement.get(), 2), std::nullopt,
                                 sqlite3_column_int64(statement.get(), 4)};
        // sqlite3_column_int64 reads NULL as 0, which is also a possible rowid, so the type has to
        // be asked first.
        if (sqlite3_column_type(statement.get(), 3) != SQLITE_NULL) {
            column.checked_rowid = sqlite3_column_int64(statement.get(), 3);
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<TransparentColumn> ColumnRegistry::all() { return select("", {}, {}); }

std::vector<TransparentColumn> ColumnRegistry::of_table(std::string_view table) {
    return select("WHERE \"table\" = ?1", table, {});
}

std::optional<TransparentColumn> ColumnRegistry::find(std::string_view table, std::string_view column) {
    auto found = select("WHERE \"table\" = ?1 AND \"column\" = ?2", table, column);
    if (found.empty()) return std::nullopt;
    return found.front();
}

void ColumnRegistry::run(const std::string& sql, std::string_view first, std::string_view second) {
    const sql::Statement statement = sql::prepare(db_, sql);
    sql::bind(statement.get(), 1, first);
    if (sqlite3_bind_parameter_count(statement.get()) > 1) sql::bind(statement.get(), 2, second);
    sql::step(db_, statement.get());
}

// The new row takes the defaults: model 0, no checked rowid, 0 tried rows. Adding a pair that is
// already there breaks the primary key and is not ignored.
void ColumnRegistry::add(std::string_view table, std::string_view column) {
    create_table();
    run("INSERT INTO " + name() + "(\"table\", \"column\") VALUES (?1, ?2)", table, column);
}

void ColumnRegistry::remove(std::string_view table, std::string_view column) {
    run("DELETE FROM " + name() + " WHERE \"table\" = ?1 AND \"column\" = ?2", table, column);
}

void ColumnRegistry::rename_table(std::string_view from, std::string_view to) {
    run("UPDATE " + name() + " SET \"table\" = ?2 WHERE \"table\" = ?1", from, to);
}

void ColumnRegistry::remove_table(std::string_view table) {
    if (!table_exists()) return;
    run("DELETE FROM " + name() + " WHERE \"table\" = ?1", table, {});
}

// Updates an existing row only: for a column that was never added, or was removed meanwhile,
// nothing is written and no row appears.
void ColumnRegistry::save(const TransparentColumn& column) {
    const sql::Statement statement = sql::prepare(
        db_, "UPDATE " + name() + " SET model = ?3, checked_rowid = ?4, tried_rows = ?5 "
             "WHERE \"table\" = ?1 AND \"column\" = ?2");
    sql::bind(statement.get(), 1, column.table);
    sql::bind(statement.get(), 2, column.column);
    sql::bind(statement.get(), 3, column.model);
    // A parameter left unbound is NULL, which is how an empty checked_rowid is stored.
    if (column.checked_rowid) sql::bind(statement.get(), 4, *column.checked_rowid);
    sql::bind(statement.get(), 5, column.tried_rows);
    sql::step(db_, statement.get());
}

}  // namespace tarvex
