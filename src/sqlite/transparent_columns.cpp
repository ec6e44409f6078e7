/*
 * Switches a text column to stored records and back by swapping a table with a view. Enabling
 * moves the rows to a backing table and gives the old name to a view; disabling decodes the column
 * and then either rebuilds the view for the columns that remain or puts the table back under its
 * name. The column registry is the state these functions share: the view is built from it, and
 * maintenance and the model check walk it. Enabling, disabling and maintenance each hold a
 * savepoint that is released only after their last change.
 */
#include "sqlite/transparent_columns.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "sqlite/column_registry.h"
#include "record/record.h"
#include "sqlite/statement.h"
#include "sqlite/transparent_view.h"

namespace tarvex {
namespace {

using sql::quote_identifier;

// Gives the column as the table spells it, or an empty string when there is none. Callers need the
// stored spelling because check_can_enable compares names exactly.
std::string column_spelling(const std::vector<TableColumn>& columns, std::string_view name) {
    for (const TableColumn& column : columns) {
        if (sqlite3_stricmp(column.name.c_str(), std::string(name).c_str()) == 0) return column.name;
    }
    return {};
}

// Renames a table without rewriting what refers to it: views and triggers
// that name the table then reach the view that takes its name.
void rename_table(sqlite3* db, const std::string& from, const std::string& to) {
    // The setting belongs to the connection, not to this call, so it is read first and switched
    // off again only if it was off before.
    const sql::Statement read = sql::prepare(db, "PRAGMA legacy_alter_table");
    sql::step(db, read.get());
    const bool legacy = sqlite3_column_int(read.get(), 0) != 0;
    sql::execute(db, "PRAGMA legacy_alter_table = ON");
    try {
        sql::execute(db, "ALTER TABLE " + quote_identifier(from) + " RENAME TO " + quote_identifier(to));
    } catch (...) {
        // Uses sqlite3_exec directly because a throwing call here would replace the error already
        // on its way out.
        if (!legacy) sqlite3_exec(db, "PRAGMA legacy_alter_table = OFF", nullptr, nullptr, nullptr);
        throw;
    }
    if (!legacy) sql::execute(db, "PRAGMA legacy_alter_table = OFF");
}

// A table can be made transparent when its rows have rowids (maintenance
// walks them in that order) and it has a PRIMARY KEY, through which the
// view's triggers find a row, and the column is neither in the key nor
// holding anything but texts.
void check_can_enable(sqlite3* db, const std::string& table, const std::string& column,
                      const std::vector<TableColumn>& columns) {
    const std::string where = quote_identifier(table);
    sqlite3_stmt* probe = nullptr;
    // Compiling is the whole test: the probe is finalized without a step, and it fails where rowid
    // names nothing. The plain SQLite call is used so that the failure can get a message of its
    // own.
    const int status = sqlite3_prepare_v2(db, ("SELECT rowid FROM " + where + " LIMIT 0").c_str(), -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (status != SQLITE_OK) {
        throw std::invalid_argument("tarvex_enable: table " + where + " is WITHOUT ROWID, which cannot be made transparent");
    }
    const bool has_key = std::any_of(columns.begin(), columns.end(), [](const TableColumn& c) { return c.primary_key > 0; });
    if (!has_key) {
        throw std::invalid_argument("tarvex_enable: table " + where +
                                    " has no PRIMARY KEY, by which its view would update and delete rows");
    }
    for (const TableColumn& candidate : columns) {
        // An exact comparison is enough, as the caller passes the spelling found in these same
        // columns.
        if (candidate.name == column && candidate.primary_key > 0) {
            throw std::invalid_argument("tarvex_enable: column " + quote_identifier(column) +
                                        " is in the PRIMARY KEY of " + where);
        }
    }
    // Blobs are refused along with numbers because a blob in a transparent column is taken for a
    // record, and sql_column_text would try to decode it. NULLs may stay.
    const sql::Statement other = sql::prepare(
        db, "SELECT rowid, typeof(" + quote_identifier(column) + ") FROM " + where + " WHERE typeof(" +
                quote_identifier(column) + ") NOT IN ('text', 'null') LIMIT 1");
    if (sql::step(db, other.get())) {
        throw std::invalid_argument("tarvex_enable: row " + std::to_string(sqlite3_column_int64(other.get(), 0)) +
                                    " of " + where + " holds " + sql::column_text(other.get(), 1) + " in " +
                                    quote_identifier(column) + "; a transparent column holds only TEXT");
    }
}

}  // namespace

void sql_enable(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    sqlite3* db = connection.db;
    const std::string given_table = text_argument("tarvex_enable", arguments[0], "the table");
    const std::string given_column = text_argument("tarvex_enable", arguments[1], "the column");
    sql::Savepoint savepoint(db, "tarvex_enable");
    ColumnRegistry registry(db);
    // Empty means that this is the table's first transparent column, in which case the table is
    // still an ordinary one and has to be moved.
    std::vector<TransparentColumn> transparent = registry.of_table(given_table);
    std::string table;
    if (transparent.empty()) {
        const auto plain = sql::table_name(db, given_table);
        if (!plain) throw std::invalid_argument("tarvex_enable: no table " + quote_identifier(given_table));
        table = *plain;
        if (sql::table_name(db, backing_table_name(table))) {
            throw std::invalid_argument("tarvex_enable: a table " + quote_identifier(backing_table_name(table)) +
                                        " is in the way of the one that would hold " + quote_identifier(table) + "'s rows");
        }
    } else {
        table = transparent.front().table;
    }
    // Once a table has a transparent column, its own name belongs to the view, so columns and
    // values must be read from the backing table.
    const std::string source = transparent.empty() ? table : backing_table_name(table);
    const std::vector<TableColumn> columns = table_columns(db, source);
    const std::string column = column_spelling(columns, given_column);
    if (column.empty()) {
        throw std::invalid_argument("tarvex_enable: no column " + quote_identifier(given_column) + " in table " +
                                    quote_identifier(table));
    }
    if (registry.find(table, column)) {
        throw std::invalid_argument("tarvex_enable: column " + quote_identifier(column) + " of " +
                                    quote_identifier(table) + " is transparent already");
    }
    check_can_enable(db, source, column, columns);
    connection.models.create_table();
    // The rename has to come before the view is made, since the view takes the name the table
    // gives up.
    if (transparent.empty()) rename_table(db, table, backing_table_name(table));
    // Registered before the view is built, because the view is generated from what the registry
    // lists for the table.
    registry.add(table, column);
    create_transparent_view(db, table, registry.of_table(table));
    // Released before the result is set: if RELEASE throws, the function ends in an error instead
    // of answering 1.
    savepoint.release();
    sqlite3_result_int(context, 1);
}

void sql_disable(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    sqlite3* db = connection.db;
    const std::string given_table = text_argument("tarvex_disable", arguments[0], "the table");
    const std::string given_column = text_argument("tarvex_disable", arguments[1], "the column");
    sql::Savepoint savepoint(db, "tarvex_disable");
    ColumnRegistry registry(db);
    const auto found = registry.find(given_table, given_column);
    if (!found) {
        throw std::invalid_argument("tarvex_disable: column " + quote_identifier(given_column) + " of " +
                                    quote_identifier(given_table) + " is not transparent");
    }
    // Names come from the registry entry, not from the arguments, which may be spelled
    // differently.
    const std::string backing = quote_identifier(backing_table_name(found->table));
    const std::string column = quote_identifier(found->column);
    // Only blobs are rewritten; texts not yet coded and NULLs are already in their final form.
    // This has to happen before the view is replaced, since the new one is built without this
    // column and the records would show through.
    sql::execute(db, "UPDATE " + backing + " SET " + column + " = tarvex_column_text(" + column + ") WHERE typeof(" +
                         column + ") = 'blob'");
    registry.remove(found->table, found->column);
    const std::vector<TransparentColumn> rest = registry.of_table(found->table);
    if (rest.empty()) {
        // The view must go first, because the renamed table takes over its name.
        drop_transparent_view(db, found->table);
        rename_table(db, backing_table_name(found->table), found->table);
    } else {
        create_transparent_view(db, found->table, rest);
    }
    savepoint.release();
    sqlite3_result_int(context, 1);
}

void sql_column_text(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    sqlite3_value* value = arguments[0];
    // NULL and texts pass through unchanged, so the same call serves a column in which only some
    // rows have been coded.
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL: return sqlite3_result_null(context);
        case SQLITE_TEXT: return sqlite3_result_value(context, value);
        case SQLITE_BLOB: break;
        default:
            throw BadRecord(std::string("a transparent column holds TEXT or records, not ") + sql_type_name(value));
    }
    result_text(context, connection.record_text(blob_of(value)));
}

void sql_model_in_use(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    sqlite3* db = connection.db;
    const int64_t number = sqlite3_value_int64(arguments[0]);
    std::vector<uint8_t> header;
    // Builds the bytes that records of this model begin with, so rows can be matched by prefix
    // without decoding them.
    append_record_header(header, number);
    bool in_use = false;
    for (const TransparentColumn& column : ColumnRegistry(db).all()) {
        // A column's current model counts as in use even when no row has it yet, because the next
        // records would be written with it.
        if (column.model == number) in_use = true;
        if (in_use) break;
        const std::string name = quote_identifier(column.column);
        // The typeof test keeps texts out, for which substr would count characters instead of
        // bytes. If the header is 3 bytes long, for example, the first 3 bytes of each blob are
        // compared, and LIMIT 1 ends the scan at the first match.
        const sql::Statement statement = sql::prepare(
            db, "SELECT 1 FROM " + quote_identifier(backing_table_name(column.table)) + " WHERE typeof(" + name +
                    ") = 'blob' AND substr(" + name + ", 1, ?1) = ?2 LIMIT 1");
        sql::bind(statement.get(), 1, static_cast<int64_t>(header.size()));
        sql::bind_blob(statement.get(), 2, header.data(), header.size());
        in_use = sql::step(db, statement.get());
    }
    sqlite3_result_int(context, in_use ? 1 : 0);
}

}  // namespace tarvex

#include <chrono>

#include "sqlite/maintenance.h"

namespace tarvex {

void sql_maintenance(Connection& connection, sqlite3_context* context, SqlArguments arguments) {
    // Without an argument, or with NULL, this stays as constructed. An argument of 0 sets it to
    // the present moment, and 2.5 to two and a half seconds ahead.
    Deadline deadline;
    if (!arguments.empty() && sqlite3_value_type(arguments[0]) != SQLITE_NULL) {
        const int type = sqlite3_value_type(arguments[0]);
        const double seconds = sqlite3_value_double(arguments[0]);
        // The type is tested as well as the value, because the text '5' would convert to 5.0 and
        // pass. Written as !(seconds >= 0), the test also turns away NaN, which seconds < 0 would
        // let by.
        if ((type != SQLITE_INTEGER && type != SQLITE_FLOAT) || !(seconds >= 0)) {
            throw std::invalid_argument("tarvex_maintenance: seconds must be a number of 0 or more");
        }
        // Beyond a year is no limit, and would overflow the clock.
        if (seconds < 365.0 * 24 * 3600) deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    // One savepoint spans all columns, so an exception from a later column also undoes what was
    // done for earlier ones.
    sql::Savepoint savepoint(connection.db, "tarvex_maintenance");
    MaintenanceReport report;
    // The deadline and the report are shared by all columns: time spent on an earlier one is gone
    // for those after it.
    for (const TransparentColumn& column : ColumnRegistry(connection.db).all()) {
        maintain_column(connection, column, deadline, report);
    }
    savepoint.release();
    result_text(context, report.to_json());
}

}  // namespace tarvex
