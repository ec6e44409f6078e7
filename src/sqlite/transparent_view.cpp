/*
 * Builds and runs the SQL that puts a view with three INSTEAD OF triggers in front of a backing
 * table. create_transparent_view() drops the earlier view and triggers, reads the backing table's
 * columns, and in one pass over them fills the lists that the new statements are pasted together
 * from. The backing table must already exist under its own name, since its columns are read before
 * anything is created. Model numbers are written into the trigger text, so a column whose model
 * changes keeps coding with the old one until the view is made anew.
 */
#include "sqlite/transparent_view.h"

#include <algorithm>
#include <stdexcept>

#include "sqlite/statement.h"

namespace tarvex {
namespace {

using sql::quote_identifier;

// Creating and dropping both take the name from here, so the two agree. The event is joined on
// before quoting, which keeps it inside the quoted name.
std::string trigger_name(const std::string& table, const char* event) {
    return quote_identifier(backing_table_name(table) + "_" + event);
}

// Compares without regard to ASCII case, as SQLite does for column names. The pointer leads into
// `transparent` and lasts only as long as that vector; null means a plain column.
const TransparentColumn* transparent_one(const std::vector<TransparentColumn>& transparent,
                                         const std::string& column) {
    for (const TransparentColumn& candidate : transparent) {
        if (sqlite3_stricmp(candidate.column.c_str(), column.c_str()) == 0) return &candidate;
    }
    return nullptr;
}

// NEW's value of a column as the backing table stores it.
std::string stored_value(const TableColumn& column, const TransparentColumn* transparent, bool inserting) {
    std::string value = "NEW." + quote_identifier(column.name);
    // A trigger sees a left-out column and an explicit NULL alike, so both take the default here.
    // An UPDATE skips this step: its NEW already holds the old value of a column it does not set,
    // and a NULL there was asked for.
    if (inserting && column.not_null && column.default_sql) value = "coalesce(" + value + ", " + *column.default_sql + ")";
    // Coding goes around the default, so that a default text is stored as a record too: with
    // default 'x' and model 3 the value is tarvex_compress(coalesce(NEW.body, 'x'), 3).
    if (transparent != nullptr) {
        value = "tarvex_compress(" + value + ", " + std::to_string(transparent->model) + ")";
    }
    return value;
}

// Compares with OLD, so an UPDATE that changes the key still finds its row. A key of a and b gives
// a = OLD.a AND b = OLD.b.
std::string key_condition(const std::vector<TableColumn>& columns) {
    std::string condition;
    for (const TableColumn& column : columns) {
        if (column.primary_key == 0) continue;
        if (!condition.empty()) condition += " AND ";
        condition += quote_identifier(column.name) + " = OLD." + quote_identifier(column.name);
    }
    if (condition.empty()) throw std::logic_error("a transparent table has a primary key");
    return condition;
}

}  // namespace

std::vector<TableColumn> table_columns(sqlite3* db, std::string_view table) {
    const sql::Statement statement =
        sql::prepare(db, "SELECT name, \"notnull\", dflt_value, pk FROM pragma_table_info(?1, 'main')");
    sql::bind(statement.get(), 1, table);
    std::vector<TableColumn> columns;
    while (sql::step(db, statement.get())) {
        TableColumn column{sql::column_text(statement.get(), 0), sqlite3_column_int(statement.get(), 1) != 0,
                           std::nullopt, sqlite3_column_int(statement.get(), 3)};
        // NULL here means no DEFAULT clause. Otherwise the column holds the default as SQL source,
        // quotes included, which is why stored_value() can paste it unquoted.
        if (sqlite3_column_type(statement.get(), 2) != SQLITE_NULL) {
            column.default_sql = sql::column_text(statement.get(), 2);
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

void drop_transparent_view(sqlite3* db, const std::string& table) {
    for (const char* event : {"insert", "update", "delete"}) {
        sql::execute(db, "DROP TRIGGER IF EXISTS " + trigger_name(table, event));
    }
    // SQLite refuses DROP VIEW on a table even with IF EXISTS, so a real table of this name must
    // have been renamed first.
    sql::execute(db, "DROP VIEW IF EXISTS " + quote_identifier(table));
}

void create_transparent_view(sqlite3* db, const std::string& table,
                             const std::vector<TransparentColumn>& transparent) {
    drop_transparent_view(db, table);
    const std::string backing = quote_identifier(backing_table_name(table));
    const std::vector<TableColumn> columns = table_columns(db, backing_table_name(table));

    std::string shown, names, values, assignments;
    for (const TableColumn& column : columns) {
        const std::string name = quote_identifier(column.name);
        const TransparentColumn* coded = transparent_one(transparent, column.name);
        // Chosen before `names` grows, so one test serves all four lists and the columns stay in
        // step between them.
        const char* comma = names.empty() ? "" : ", ";
        // Without the AS, the view's column would be named after the expression, and NEW and OLD
        // could not find it by its own name.
        shown += comma + (coded ? "tarvex_column_text(" + name + ") AS " + name : name);
        names += comma + name;
        values += comma + stored_value(column, coded, true);
        // A text the UPDATE leaves as it was keeps its record.
        assignments += comma + name + " = " +
                       (coded ? "CASE WHEN NEW." + name + " IS OLD." + name + " THEN " + name + " ELSE " +
                                    stored_value(column, coded, false) + " END"
                              : "NEW." + name);
    }
    const std::string view = quote_identifier(table);
    const std::string key = key_condition(columns);
    sql::execute(db, "CREATE VIEW " + view + " AS SELECT " + shown + " FROM " + backing);
    sql::execute(db, "CREATE TRIGGER " + trigger_name(table, "insert") + " INSTEAD OF INSERT ON " + view +
                         " BEGIN INSERT INTO " + backing + "(" + names + ") VALUES (" + values + "); END");
    sql::execute(db, "CREATE TRIGGER " + trigger_name(table, "update") + " INSTEAD OF UPDATE ON " + view +
                         " BEGIN UPDATE " + backing + " SET " + assignments + " WHERE " + key + "; END");
    sql::execute(db, "CREATE TRIGGER " + trigger_name(table, "delete") + " INSTEAD OF DELETE ON " + view +
                         " BEGIN DELETE FROM " + backing + " WHERE " + key + "; END");
}

}  // namespace tarvex
