/*
 * Implements the SQLite virtual table that shows a transparent table as it was, while its rows
 * live in a backing table with some texts stored as records. connect reads the backing table's
 * shape into a TransparentTable, which the later methods share together with its kept statements
 * and models. For a read, best_index writes a WHERE clause, SQLite carries it to filter as idxStr,
 * filter runs a SELECT on the backing table with it, and column turns records back into text. For
 * a write, update picks a DELETE, insert_row or update_row, and bind_column has record_for code
 * the new texts. rename and destroy drop the kept statements before they touch the backing table,
 * since those were prepared against its old name.
 */
#include "sqlite/transparent_table.h"

#include <new>
#include <unordered_map>

#include "record/record.h"
#include "sqlite/column_registry.h"
#include "sqlite/sql.h"

namespace tarvex {
namespace {

using sql::qualified;
using sql::quote_identifier;

// One virtual table of one connection. SQLite hands its methods a
// sqlite3_vtab*, the base.
struct TransparentTable : sqlite3_vtab {
    // Members are initialised in the order they are declared, not the order of this list: name has
    // to stay ahead of backing, and connection and schema ahead of models.
    TransparentTable(std::shared_ptr<Connection> owner, std::string schema_name, std::string table_name)
        : sqlite3_vtab{}, connection(std::move(owner)), schema(std::move(schema_name)), name(std::move(table_name)),
          backing(backing_table_name(name)), models(*connection, schema) {}

    // Declared first and so destroyed last: the statements below are finalized while this
    // reference still holds the Connection.
    std::shared_ptr<Connection> connection;
    std::string schema;
    std::string name;
    std::string backing;
    // In the backing table's order. A position here is also SQLite's column number in best_index
    // and column, and argv[position + 2] in update.
    std::vector<sql::ColumnInfo> columns;
    // Parallel to columns: true where the backing table holds records, so that its own comparisons
    // would not be those of the texts.
    std::vector<bool> transparent;
    std::vector<bool> leads_index;  // the first column of an index of the backing table
    // Whichever of rowid, _rowid_ and oid no column has taken. It goes unquoted into the SQL built
    // below.
    std::string rowid;
    SchemaModels models;
    // Prepared statements kept between statements: a point SELECT would
    // otherwise spend more on preparing than on its row. They are finalized
    // when SQLite disconnects the table, before it closes the connection.
    std::unordered_map<std::string, std::vector<sql::Statement>> idle_reads;
    // Keyed by the whole SQL text, so each combination of written columns has a statement of its
    // own.
    std::unordered_map<std::string, sql::Statement> writes;
    // Looks up the model number new texts are coded with; record_for prepares it at the first
    // need.
    sql::Statement current_model;

    sqlite3* db() const { return connection->db; }
};

// One scan of the backing table. It owns its statement while scanning and hands it to the table's
// idle_reads afterwards. Two cursors open at once with the same clause, as in a self join,
// therefore hold two statements, which is why idle_reads keeps a list for each clause.
struct TableCursor : sqlite3_vtab_cursor {
    explicit TableCursor(TransparentTable& owner) : sqlite3_vtab_cursor{}, table(owner) {}
    ~TableCursor() { give_back(); }

    // Files the statement under the clause it was prepared with, so it must run before sql is
    // changed. Without a statement, as before the first filter, it does nothing.
    void give_back() {
        if (!statement) return;
        sql::rewind(statement.get());
        table.idle_reads[sql].push_back(std::move(statement));
    }

    TransparentTable& table;
    std::string sql;  // the WHERE clause the statement was prepared with
    sql::Statement statement;
    // True until filter has found a row, so a cursor that was only opened reads as empty.
    bool at_end = true;
};

// The casts hold because connect and open create these objects. The SQLite bases have no virtual
// destructor, so deletion too must go through the derived type.
TransparentTable& table_of(sqlite3_vtab* vtab) { return *static_cast<TransparentTable*>(vtab); }
TableCursor& cursor_of(sqlite3_vtab_cursor* cursor) { return *static_cast<TableCursor*>(cursor); }

// SQLite releases zErrMsg with sqlite3_free, so the text has to come from its own allocator, and
// an earlier message is freed first. The "%s" keeps a percent sign in the message from being read
// as a format.
void set_error(sqlite3_vtab* vtab, const char* message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message);
}

// Runs a method's body with every C++ exception turned into SQLite's result
// code and the table's error message, so that nothing unwinds into SQLite.
template <class Body>
int guarded(sqlite3_vtab* vtab, Body&& body) noexcept {
    // Ahead of the body, because both the body and the handlers below call SQLite.
    use_routines(table_of(vtab).connection->routines);
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const sql::Error& error) {
        set_error(vtab, error.what());
        // An error that carries SQLITE_OK must not be returned as it is: SQLite would take the
        // failed call for a success.
        return error.code() == SQLITE_OK ? SQLITE_ERROR : error.code();
    } catch (const std::exception& error) {
        set_error(vtab, error.what());
        return SQLITE_ERROR;
    } catch (...) {
        set_error(vtab, "tarvex: unexpected error");
        return SQLITE_ERROR;
    }
}

// The shape SQLite is told: names, types and collations in the backing table's order. A table of
// id INTEGER and name TEXT COLLATE NOCASE gives CREATE TABLE x(id INTEGER, name TEXT COLLATE
// NOCASE), with the identifiers quoted. Defaults and constraints are left out, since the backing
// table applies them when a row is written.
std::string declaration(const TransparentTable& table) {
    std::string sql = "CREATE TABLE x(";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const sql::ColumnInfo& column = table.columns[i];
        if (i > 0) sql += ", ";
        sql += quote_identifier(column.name);
        if (!column.declared_type.empty()) sql += " " + column.declared_type;
        // Without its collation a column would be compared as BINARY, and a query on a NOCASE
        // column would lose matches it had on the plain table.
        if (!sql::same_name(column.collation, "BINARY")) sql += " COLLATE " + quote_identifier(column.collation);
    }
    return sql + ")";
}

// Reads the backing table's shape and which of its columns are transparent.
void read_shape(TransparentTable& table) {
    sqlite3* db = table.db();
    if (!sql::table_name(db, table.schema, table.backing)) {
        throw std::runtime_error("tarvex: the rows of transparent table " + quote_identifier(table.name) +
                                 " are gone (no table " + quote_identifier(table.backing) + ")");
    }
    if (sqlite3_api->table_column_metadata == nullptr) {
        throw std::runtime_error("tarvex: this SQLite was built without column metadata "
                                 "(SQLITE_ENABLE_COLUMN_METADATA), which a transparent table needs to keep its "
                                 "columns' collations");
    }
    table.columns = sql::table_columns(db, table.schema, table.backing);
    table.transparent.assign(table.columns.size(), false);
    const auto registered = ColumnRegistry(db, table.schema).of_table(table.name);
    if (registered.empty()) {
        throw std::runtime_error("tarvex: " + quote_identifier(table.name) +
                                 " is no transparent table: make one with tarvex_enable(table, column)");
    }
    for (const TransparentColumn& column : registered) {
        bool found = false;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            // Found by name, as the registry knows columns by name while the methods work by
            // position.
            if (sql::same_name(table.columns[i].name, column.column)) table.transparent[i] = found = true;
        }
        if (!found) {
            throw std::runtime_error("tarvex: transparent column " + quote_identifier(column.column) + " is gone from " +
                                     quote_identifier(table.backing));
        }
    }
    table.leads_index.assign(table.columns.size(), false);
    // Only the first column of an index counts, because a search on a later one alone cannot seek
    // in it: an index on (a, b) marks a, not b. best_index bases its costs on this.
    const sql::Statement indexed = sql::prepare(
        db, "SELECT info.name FROM pragma_index_list(?1, ?2) AS list, pragma_index_info(list.name, ?2) AS info "
            "WHERE info.seqno = 0");
    sql::bind(indexed.get(), 1, table.backing);
    sql::bind(indexed.get(), 2, table.schema);
    while (sql::step(db, indexed.get())) {
        const std::string name = sql::column_text(indexed.get(), 0);
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (sql::same_name(table.columns[i].name, name)) table.leads_index[i] = true;
        }
    }
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        // An INTEGER PRIMARY KEY is the rowid itself, which needs no index.
        if (table.columns[i].primary_key == 1 && sql::affinity_of(table.columns[i].declared_type) == sql::Affinity::integer) {
            table.leads_index[i] = true;
        }
    }
    const auto rowid = rowid_name(table.columns);
    if (!rowid) throw std::runtime_error("tarvex: columns named rowid, _rowid_ and oid hide the rowid of " + table.name);
    table.rowid = *rowid;
}

// Serves both CREATE VIRTUAL TABLE and the opening of an existing one. argv holds the module, the
// schema and the table name, then any arguments, so argc above 3 means arguments were given. There
// is no table object yet to carry a message, hence the handlers here in place of guarded and the
// text put into *error.
int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** error) noexcept {
    try {
        if (argc > 3) throw std::invalid_argument("tarvex: a transparent table takes no arguments");
        const auto& connection = *static_cast<std::shared_ptr<Connection>*>(aux);
        use_routines(connection->routines);
        // Owned here until the last step has succeeded, so a throw or a refused declaration frees
        // it and *out stays unset.
        auto table = std::make_unique<TransparentTable>(connection, argv[1], argv[2]);
        read_shape(*table);
        const int status = sqlite3_declare_vtab(db, declaration(*table).c_str());
        if (status != SQLITE_OK) return status;
        // Promises SQLite that a write which fails on a constraint has changed nothing, which is
        // what lets it carry out OR IGNORE and the other conflict modes. REPLACE is left to the
        // table itself; see conflict_clause.
        sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
        // Its reads and writes are those of its backing table, so a view or
        // trigger of the schema may use it where the schema is not trusted.
        sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
        *out = table.release();
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& failure) {
        *error = sqlite3_mprintf("%s", failure.what());
        return SQLITE_ERROR;
    }
}

int disconnect(sqlite3_vtab* vtab) noexcept {
    use_routines(table_of(vtab).connection->routines);
    delete &table_of(vtab);
    return SQLITE_OK;
}

// DROP TABLE of a transparent table drops its rows too, as it would have;
// tarvex's own rebuilding of the virtual table keeps them.
int destroy(sqlite3_vtab* vtab) noexcept {
    // The object is deleted only on success. After a failure SQLite goes on using it and reads the
    // error message from it.
    const int status = guarded(vtab, [&] {
        TransparentTable& table = table_of(vtab);
        // Success without touching the rows: the object goes, the backing table and the registry
        // stay for the virtual table made next.
        if (table.connection->rebuilding) return SQLITE_OK;
        table.idle_reads.clear();
        table.writes.clear();
        table.current_model.reset();
        // IF EXISTS lets the drop go through when the backing table has vanished while this object
        // was in use.
        sql::execute(table.db(), "DROP TABLE IF EXISTS " + qualified(table.schema, table.backing));
        ColumnRegistry(table.db(), table.schema).remove_table(table.name);
        return SQLITE_OK;
    });
    if (status == SQLITE_OK) disconnect(vtab);
    return status;
}

int rename(sqlite3_vtab* vtab, const char* new_name) noexcept {
    return guarded(vtab, [&] {
        TransparentTable& table = table_of(vtab);
        // idle_reads is keyed by the WHERE clause alone, so a statement kept across the rename
        // would be found again and still name the old backing table.
        table.idle_reads.clear();
        table.writes.clear();
        table.current_model.reset();
        sql::execute(table.db(), "ALTER TABLE " + qualified(table.schema, table.backing) + " RENAME TO " +
                                     quote_identifier(backing_table_name(new_name)));
        ColumnRegistry(table.db(), table.schema).rename_table(table.name, new_name);
        // Set after both changes have succeeded: the registry call needs the old name, and a throw
        // leaves the object with the names it had.
        table.name = new_name;
        table.backing = backing_table_name(new_name);
        return SQLITE_OK;
    });
}

// The SQL for a constraint, or nullptr for one that is not handed down, such as LIKE or LIMIT.
// best_index skips those and SQLite evaluates them itself.
const char* comparison(unsigned char op) {
    switch (op) {
        case SQLITE_INDEX_CONSTRAINT_EQ: return " = ";
        case SQLITE_INDEX_CONSTRAINT_GT: return " > ";
        case SQLITE_INDEX_CONSTRAINT_LE: return " <= ";
        case SQLITE_INDEX_CONSTRAINT_LT: return " < ";
        case SQLITE_INDEX_CONSTRAINT_GE: return " >= ";
        case SQLITE_INDEX_CONSTRAINT_IS: return " IS ";
        case SQLITE_INDEX_CONSTRAINT_ISNULL: return " IS NULL";
        case SQLITE_INDEX_CONSTRAINT_ISNOTNULL: return " IS NOT NULL";
        default: return nullptr;
    }
}

bool takes_value(unsigned char op) {
    return op != SQLITE_INDEX_CONSTRAINT_ISNULL && op != SQLITE_INDEX_CONSTRAINT_ISNOTNULL;
}

// Hands the backing table the constraints it can answer on columns that
// hold what they show (every column but the transparent ones), with the
// collation the comparison uses. SQLite still checks each row it is given,
// so the backing table's answer needs only to hold every row that passes.
int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) noexcept {
    return guarded(vtab, [&] {
        const TransparentTable& table = table_of(vtab);
        std::string where;
        // Numbers the parameters from 1 without gaps, as SQLite requires of argvIndex. With city =
        // 'Rome' AND rowid > 5 on a plain column city, the clause becomes WHERE city = ?1 AND
        // rowid > ?2, and filter receives 'Rome' in argv[0] and 5 in argv[1]. An IS NULL term
        // takes no number.
        int values = 0;
        bool by_rowid = false, by_value = false, by_range = false;
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& constraint = info->aConstraint[i];
            const char* op = comparison(constraint.op);
            // A constraint is unusable when its right side is not known yet in the join order
            // being tried; there would be no value to bind.
            if (!constraint.usable || op == nullptr) continue;
            const int column = constraint.iColumn;
            // The backing table would compare the record with the text and drop rows that match.
            // SQLite tests such a constraint on the text that column returns.
            if (column >= 0 && table.transparent[static_cast<std::size_t>(column)]) continue;
            std::string term = column < 0 ? table.rowid : quote_identifier(table.columns[static_cast<std::size_t>(column)].name);
            term += op;
            if (takes_value(constraint.op)) {
                info->aConstraintUsage[i].argvIndex = ++values;
                term += "?" + std::to_string(values);
                // Where the comparison differs from the column's own collation it must be spelled
                // out. For a BINARY column compared as NOCASE, the backing table would otherwise
                // hold back 'Rome' when asked for 'rome', and SQLite never gets to check a row it
                // is not given.
                const char* collation = sqlite3_vtab_collation(info, i);
                if (column >= 0 && collation != nullptr &&
                    !sql::same_name(collation, table.columns[static_cast<std::size_t>(column)].collation)) {
                    term += " COLLATE " + quote_identifier(collation);
                }
            }
            where += (where.empty() ? " WHERE " : " AND ") + term;
            // Only what an index of the backing table answers is cheap: the
            // rest costs a scan, and SQLite then plans as it would for one.
            const bool equal = constraint.op == SQLITE_INDEX_CONSTRAINT_EQ || constraint.op == SQLITE_INDEX_CONSTRAINT_IS;
            const bool indexed = column < 0 || table.leads_index[static_cast<std::size_t>(column)];
            if (equal && column < 0) by_rowid = true;
            else if (equal && indexed) by_value = true;
            else if (indexed) by_range = true;
        }
        // The strongest kind of term decides: a rowid equality, then an indexed equality, then an
        // indexed range, then a full scan. An equality on an unindexed column sets none of the
        // flags and is priced as a scan, though its term still narrows the result.
        if (by_rowid) {
            info->estimatedCost = 10;
            info->estimatedRows = 1;
            // At most one row can have a given rowid, and SQLite may plan on that.
            info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
        } else if (by_value) {
            info->estimatedCost = 100;
            info->estimatedRows = 10;
        } else if (by_range) {
            info->estimatedCost = 100000;
            info->estimatedRows = 10000;
        } else {
            info->estimatedCost = 1000000;
            info->estimatedRows = 1000000;
        }
        // With no term to hand down idxStr stays null, and filter then reads the whole backing
        // table. needToFreeIdxStr makes SQLite free the string.
        if (!where.empty()) {
            info->idxStr = sqlite3_mprintf("%s", where.c_str());
            if (info->idxStr == nullptr) return SQLITE_NOMEM;
            info->needToFreeIdxStr = 1;
        }
        return SQLITE_OK;
    });
}

// The cursor starts without a statement: the clause is known only when SQLite calls filter.
int open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) noexcept {
    return guarded(vtab, [&] {
        *out = new TableCursor(table_of(vtab));
        return SQLITE_OK;
    });
}

// The cursor's destructor puts its statement back into the table's idle_reads, so this makes
// SQLite calls and needs the connection's routines.
int close(sqlite3_vtab_cursor* cursor) noexcept {
    use_routines(cursor_of(cursor).table.connection->routines);
    delete &cursor_of(cursor);
    return SQLITE_OK;
}

// Result column 0 is the rowid and column i of the table is result column i + 1; rowid and column
// rely on that. The clause from best_index brings its own leading space.
std::string select_sql(const TransparentTable& table, const char* where) {
    std::string sql = "SELECT " + table.rowid;
    for (const sql::ColumnInfo& column : table.columns) sql += ", " + quote_identifier(column.name);
    return sql + " FROM " + qualified(table.schema, table.backing) + (where != nullptr ? where : "");
}

void advance(TableCursor& cursor) { cursor.at_end = !sql::step(cursor.table.db(), cursor.statement.get()); }

int filter(sqlite3_vtab_cursor* base, int, const char* where, int argc, sqlite3_value** argv) noexcept {
    TableCursor& cursor = cursor_of(base);
    return guarded(cursor.pVtab, [&] {
        TransparentTable& table = cursor.table;
        // SQLite may call filter again on the same cursor, for example once for each outer row of
        // a join. The old statement goes back first, while cursor.sql still names its clause.
        cursor.give_back();
        cursor.sql = where != nullptr ? where : "";
        auto& idle = table.idle_reads[cursor.sql];
        if (idle.empty()) {
            cursor.statement = sql::prepare(table.db(), select_sql(table, where));
        } else {
            cursor.statement = std::move(idle.back());
            idle.pop_back();
        }
        // argv[i] belongs to ?(i + 1), the numbering best_index gave out.
        for (int i = 0; i < argc; ++i) sql::bind_value(cursor.statement.get(), i + 1, argv[i]);
        // A new statement: the database's models are looked up afresh.
        table.models.forget();
        // Steps to the first row at once, because SQLite asks eof before it calls next.
        advance(cursor);
        return SQLITE_OK;
    });
}

int next(sqlite3_vtab_cursor* base) noexcept {
    TableCursor& cursor = cursor_of(base);
    return guarded(cursor.pVtab, [&] {
        advance(cursor);
        return SQLITE_OK;
    });
}

int eof(sqlite3_vtab_cursor* base) noexcept { return cursor_of(base).at_end ? 1 : 0; }

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) noexcept {
    use_routines(cursor_of(base).table.connection->routines);
    *out = sqlite3_column_int64(cursor_of(base).statement.get(), 0);
    return SQLITE_OK;
}

std::string column_label(const TransparentTable& table, std::size_t column) {
    return "column " + quote_identifier(table.columns[column].name) + " of " + quote_identifier(table.name);
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) noexcept {
    TableCursor& cursor = cursor_of(base);
    use_routines(cursor.table.connection->routines);
    // An UPDATE that leaves the column as it is needs no value, and then
    // keeps the very record it had.
    if (sqlite3_vtab_nochange(context)) return SQLITE_OK;
    sqlite3_stmt* statement = cursor.statement.get();
    const auto column = static_cast<std::size_t>(index);
    // One further than the table's own numbering, as the rowid comes first in the SELECT.
    sqlite3_value* value = sqlite3_column_value(statement, index + 1);
    // In a transparent column a BLOB is taken for a record, and NULL and TEXT pass unchanged. In
    // any other column a BLOB is just the value stored there.
    if (!cursor.table.transparent[column] || sqlite3_value_type(value) != SQLITE_BLOB) {
        // A transparent column's TEXT is a row maintenance has not coded yet.
        sqlite3_result_value(context, value);
        return SQLITE_OK;
    }
    try {
        const std::string text = cursor.table.models.record_text(sql::blob_of(value));
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since text is gone when this block ends.
        sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& error) {
        const std::string message = std::string(error.what()) + " (" + column_label(cursor.table, column) + ", rowid " +
                                    std::to_string(sqlite3_column_int64(statement, 0)) + ")";
        // The error travels in the context and fails the query from there, so the method itself
        // can return SQLITE_OK.
        sqlite3_result_error(context, message.c_str(), -1);
    }
    return SQLITE_OK;
}

// The record a new text of a transparent column is stored as.
std::vector<uint8_t> record_for(TransparentTable& table, std::size_t column, sqlite3_value* value) {
    sqlite3* db = table.db();
    // Prepared once and kept, since this runs for each new text that is written.
    if (!table.current_model) {
        table.current_model = sql::prepare(db, "SELECT model FROM " + qualified(table.schema, "tarvex_columns") +
                                                   " WHERE \"table\" = ?1 AND \"column\" = ?2");
    }
    sqlite3_stmt* lookup = table.current_model.get();
    sql::bind(lookup, 1, table.name);
    sql::bind(lookup, 2, table.columns[column].name);
    // The number is read before the rewind, which ends the current row. A column with no registry
    // row falls back to the builtin model.
    const int64_t number = sql::step(db, lookup) ? sqlite3_column_int64(lookup, 0) : builtin_model_number;
    sql::rewind(lookup);
    return make_record(sql::text_of(value), table.models.by_number(number), number);
}

// Binds what a column of the backing table is given.
void bind_column(TransparentTable& table, sqlite3_stmt* statement, int parameter, std::size_t column, sqlite3_value* value) {
    // NULL is stored as NULL, so the backing table's own NOT NULL and IS NULL go on working.
    if (!table.transparent[column] || sqlite3_value_type(value) == SQLITE_NULL) {
        sql::bind_value(statement, parameter, value);
        return;
    }
    // column returns anything but a BLOB as it stands and decodes each BLOB as a record. A BLOB
    // from the caller would later be taken for a record, so it is refused along with numbers.
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        throw std::invalid_argument("tarvex: " + column_label(table, column) + " is transparent: it takes TEXT or NULL, not " +
                                    sql::type_name(value));
    }
    sql::bind_blob(statement, parameter, record_for(table, column, value));
}

// The map keeps ownership, so the pointer holds until rename or destroy clears writes. When
// preparing throws, the empty slot stays behind and the next call prepares again.
sqlite3_stmt* write_statement(TransparentTable& table, const std::string& sql) {
    auto& statement = table.writes[sql];
    if (!statement) statement = sql::prepare(table.db(), sql);
    return statement.get();
}

// Runs a write and leaves its statement ready for the next.
void run_write(TransparentTable& table, sqlite3_stmt* statement) {
    // A destructor, so that the statement is rewound after a constraint error as well; it could
    // not be bound again otherwise.
    struct Rewind {
        sqlite3_stmt* statement;
        ~Rewind() { sql::rewind(statement); }
    } rewind{statement};
    sql::step(table.db(), statement);
}

std::string conflict_clause(sqlite3* db) {
    // Under REPLACE the backing table replaces; under every other mode its
    // constraint error goes back to SQLite, which then ignores the row,
    // fails, aborts or rolls back as the statement asked.
    return sqlite3_vtab_on_conflict(db) == SQLITE_REPLACE ? " OR REPLACE" : "";
}

// argv[1] is the new rowid, or NULL to let the backing table choose one, and argv[2] onward are
// the columns. For columns a and b where b has a default, inserting (1, NULL) gives INSERT INTO
// the backing table (a) VALUES (?1), and b takes its default.
void insert_row(TransparentTable& table, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid) {
    std::string names, values;
    std::vector<std::pair<std::size_t, sqlite3_value*>> given;
    // The parameter number is given.size() + 1, so add must be called before the value is appended
    // to given.
    auto add = [&](const std::string& name) {
        names += (names.empty() ? "" : ", ") + name;
        values += (values.empty() ? "?" : ", ?") + std::to_string(given.size() + 1);
    };
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        add(table.rowid);
        // SIZE_MAX stands for the rowid, which is no entry of columns; it is bound as it is and
        // never coded as a record.
        given.emplace_back(SIZE_MAX, argv[1]);
    }
    for (int i = 2; i < argc; ++i) {
        const auto column = static_cast<std::size_t>(i - 2);
        const sql::ColumnInfo& info = table.columns[column];
        const bool null = sqlite3_value_type(argv[i]) == SQLITE_NULL;
        if (info.generated) {
            if (!null) throw std::invalid_argument("cannot INSERT into generated column " + quote_identifier(info.name));
            continue;
        }
        // A virtual table cannot tell a column left out from one given
        // NULL: both take the column's default, where it has one.
        if (null && info.default_sql) continue;
        add(quote_identifier(info.name));
        given.emplace_back(column, argv[i]);
    }
    const std::string into = "INSERT" + conflict_clause(table.db()) + " INTO " + qualified(table.schema, table.backing);
    sqlite3_stmt* statement =
        write_statement(table, names.empty() ? into + " DEFAULT VALUES" : into + "(" + names + ") VALUES (" + values + ")");
    for (std::size_t i = 0; i < given.size(); ++i) {
        const int parameter = static_cast<int>(i + 1);
        if (given[i].first == SIZE_MAX) sql::bind_value(statement, parameter, given[i].second);
        else bind_column(table, statement, parameter, given[i].first, given[i].second);
    }
    run_write(table, statement);
    *new_rowid = sqlite3_last_insert_rowid(table.db());
}

void update_row(TransparentTable& table, int argc, sqlite3_value** argv) {
    std::string assignments;
    std::vector<std::pair<std::size_t, sqlite3_value*>> given;
    // Here the value is appended first and given.size() is then its parameter number, the reverse
    // of insert_row.
    auto add = [&](const std::string& name, std::size_t column, sqlite3_value* value) {
        given.emplace_back(column, value);
        assignments += (assignments.empty() ? "" : ", ") + name + " = ?" + std::to_string(given.size());
    };
    // argv[0] is the old rowid and argv[1] the new one. The type is tested too because a text such
    // as 'abc' converts to 0 and would pass as unchanged on row 0; handed on, it is judged by the
    // backing table.
    if (sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]) || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
        add(table.rowid, SIZE_MAX, argv[1]);
    }
    for (int i = 2; i < argc; ++i) {
        const auto column = static_cast<std::size_t>(i - 2);
        // The other half of the early return in column: a value left unset there arrives marked as
        // unchanged, and the stored record is not coded again. Standing before the test for
        // generated columns, it also lets other columns of such a table be updated.
        if (sqlite3_value_nochange(argv[i])) continue;
        const sql::ColumnInfo& info = table.columns[column];
        if (info.generated) throw std::invalid_argument("cannot UPDATE generated column " + quote_identifier(info.name));
        add(quote_identifier(info.name), column, argv[i]);
    }
    // With nothing to set, the SET list would be empty and the SQL invalid.
    if (given.empty()) return;
    sqlite3_stmt* statement =
        write_statement(table, "UPDATE" + conflict_clause(table.db()) + " " + qualified(table.schema, table.backing) +
                                   " SET " + assignments + " WHERE " + table.rowid + " = ?" +
                                   std::to_string(given.size() + 1));
    for (std::size_t i = 0; i < given.size(); ++i) {
        const int parameter = static_cast<int>(i + 1);
        if (given[i].first == SIZE_MAX) sql::bind_value(statement, parameter, given[i].second);
        else bind_column(table, statement, parameter, given[i].first, given[i].second);
    }
    // The old rowid, under which the row is still stored, takes the parameter after the
    // assignments. Setting body and note of row 7 gives SET body = ?1, note = ?2 WHERE rowid = ?3,
    // with 7 bound to ?3.
    sql::bind_value(statement, static_cast<int>(given.size() + 1), argv[0]);
    run_write(table, statement);
}

// SQLite sends all three kinds of write here: a single argument is a DELETE of that rowid, a NULL
// argv[0] an INSERT, and anything else an UPDATE of row argv[0].
int update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid) noexcept {
    return guarded(vtab, [&] {
        TransparentTable& table = table_of(vtab);
        table.models.forget();
        if (argc == 1) {
            sqlite3_stmt* statement = write_statement(
                table, "DELETE FROM " + qualified(table.schema, table.backing) + " WHERE " + table.rowid + " = ?1");
            sql::bind_value(statement, 1, argv[0]);
            run_write(table, statement);
        } else if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            insert_row(table, argc, argv, new_rowid);
        } else {
            update_row(table, argc, argv);
        }
        return SQLITE_OK;
    });
}

// The transaction methods stay null. The writes run on the caller's own connection against an
// ordinary table, so SQLite's transactions and savepoints already cover them.
sqlite3_module make_module() {
    sqlite3_module module{};
    module.iVersion = 1;
    // The same function as xConnect, as there is nothing to create: read_shape demands that the
    // backing table and the registry entries exist before the virtual table is made.
    module.xCreate = connect;
    module.xConnect = connect;
    module.xBestIndex = best_index;
    module.xDisconnect = disconnect;
    module.xDestroy = destroy;
    module.xOpen = open;
    module.xClose = close;
    module.xFilter = filter;
    module.xNext = next;
    module.xEof = eof;
    module.xColumn = column;
    module.xRowid = rowid;
    module.xUpdate = update;
    module.xRename = rename;
    return module;
}

// SQLite keeps the pointer and does not copy the module, so it has static lifetime.
const sqlite3_module transparent_module = make_module();

void drop_reference(void* reference) {
    // The temporary unique_ptr takes the heap copy back and deletes it at the end of the
    // statement.
    std::unique_ptr<std::shared_ptr<Connection>>(static_cast<std::shared_ptr<Connection>*>(reference));
}

}  // namespace

// A column may be called rowid and then hides the real one: with such a column the answer is
// _rowid_. When all three names are taken the rowid cannot be reached, and the result is empty.
std::optional<std::string> rowid_name(const std::vector<sql::ColumnInfo>& columns) {
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (const sql::ColumnInfo& column : columns) taken = taken || sql::same_name(column.name, name);
        if (!taken) return std::string(name);
    }
    return std::nullopt;
}

int register_transparent_tables(sqlite3* db, const std::shared_ptr<Connection>& connection) {
    // A shared_ptr of its own on the heap, handed to connect as aux. It keeps the Connection alive
    // for as long as the module is registered.
    auto reference = std::make_unique<std::shared_ptr<Connection>>(connection);
    // On failure SQLite calls drop_reference itself.
    return sqlite3_create_module_v2(db, "tarvex", &transparent_module, reference.release(), drop_reference);
}

}  // namespace tarvex
