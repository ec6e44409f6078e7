/*
 * Makes a column transparent by moving its table to a backing name and putting a virtual table
 * under the old one, and reverses that on request. Both directions first resolve the names against
 * the schema and the registry; enabling then runs checks that refuse by throwing, and both end in
 * move_table, or in rebuild_virtual_table when the table has other transparent columns. The
 * registry must be right at the moment the virtual table is made or dropped, which fixes the order
 * of the steps. A savepoint around each operation undoes everything when a step throws.
 */
#include "sqlite/transparent_setup.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "record/record.h"
#include "sqlite/column_registry.h"
#include "sqlite/sql.h"
#include "sqlite/transparent_table.h"

namespace tarvex {
namespace {

using sql::qualified;
using sql::quote_identifier;

// Callers rely on this to leave by an exception: their open savepoints roll back as the stack
// unwinds.
[[noreturn]] void refuse(const char* function, const std::string& why) {
    throw std::invalid_argument(std::string(function) + ": " + why);
}

struct Target {
    std::string schema;
    std::string table;
    std::string column;
};

// Needs at least two arguments, which it reads without checking the count. Table and column keep
// the caller's spelling here; enable_column replaces them with the stored one.
Target target_of(const char* function, std::span<sqlite3_value*> arguments, sqlite3* db) {
    Target target{"main", sql::text_argument(function, arguments[0], "the table"),
                  sql::text_argument(function, arguments[1], "the column")};
    if (arguments.size() > 2) {
        target.schema = sql::text_argument(function, arguments[2], "the schema");
        // Checked up front so that a mistyped schema gets a message of its own, not the error of
        // the first query that names it.
        if (!sql::has_schema(db, target.schema)) refuse(function, "no database " + quote_identifier(target.schema));
    }
    return target;
}

// A view or trigger as its schema stores it, to be made again as it was.
struct SchemaObject {
    std::string type;
    std::string name;
    std::string sql;
};

// The views and triggers of `schema` that name `table` or `other`, other
// than the triggers on those tables themselves. Renaming a table makes
// SQLite check and rewrite every one of them; set aside and made again from
// their own text, they name the table's new occupant, the virtual table or
// the table again.
std::vector<SchemaObject> dependents(sqlite3* db, const std::string& schema, const std::string& table,
                                     const std::string& other) {
    // The match is by substring and so errs on the wide side: for a table "log", a view that
    // mentions "catalog" is listed too, which only means that it is dropped and made again from
    // the same text. Triggers on the two tables are left out because they move with their table.
    // Views sort before triggers, as an INSTEAD OF trigger can only be made once its view exists.
    const sql::Statement statement = sql::prepare(
        db, "SELECT type, name, sql FROM " + qualified(schema, "sqlite_schema") +
                " WHERE type IN ('view', 'trigger') AND sql IS NOT NULL"
                " AND (instr(lower(sql), lower(?1)) > 0 OR instr(lower(sql), lower(?2)) > 0)"
                " AND NOT (type = 'trigger' AND (tbl_name = ?1 COLLATE NOCASE OR tbl_name = ?2 COLLATE NOCASE))"
                " AND name <> ?1 COLLATE NOCASE AND name <> ?2 COLLATE NOCASE"
                " ORDER BY type = 'trigger', rowid");
    sql::bind(statement.get(), 1, table);
    sql::bind(statement.get(), 2, other);
    std::vector<SchemaObject> objects;
    // Everything is copied out before returning, so no statement is still reading the schema table
    // when the caller starts to drop objects.
    while (sql::step(db, statement.get())) {
        objects.push_back({sql::column_text(statement.get(), 0), sql::column_text(statement.get(), 1),
                           sql::column_text(statement.get(), 2)});
    }
    return objects;
}

// The stored text begins "CREATE VIEW name" or "CREATE TRIGGER name"; in an
// attached database the name must say where it goes.
std::string in_schema(const SchemaObject& object, const std::string& schema) {
    const std::string prefix = object.type == "view" ? "CREATE VIEW " : "CREATE TRIGGER ";
    // Unqualified names already land in main, so the text is used as it is there, and also when it
    // does not begin as expected.
    if (schema == "main" || object.sql.compare(0, prefix.size(), prefix) != 0) return object.sql;
    // For a schema aux, "CREATE VIEW v AS ..." becomes CREATE VIEW "aux".v AS ...; the rest of the
    // text is not touched.
    return prefix + quote_identifier(schema) + "." + object.sql.substr(prefix.size());
}

// The modern ALTER TABLE for as long as it lives: it carries other tables'
// foreign keys along when a table is renamed, and finds every place that
// reads a column when one is. The connection's own setting comes back after.
class ModernAlter {
public:
    // Touches the setting only if it was on, and remembers that, so the destructor has something
    // to undo only in that case.
    explicit ModernAlter(sqlite3* db) : db_(db) {
        const sql::Statement read = sql::prepare(db_, "PRAGMA legacy_alter_table");
        sql::step(db_, read.get());
        legacy_ = sqlite3_column_int(read.get(), 0) != 0;
        if (legacy_) sql::execute(db_, "PRAGMA legacy_alter_table = OFF");
    }
    ModernAlter(const ModernAlter&) = delete;
    ModernAlter& operator=(const ModernAlter&) = delete;
    ~ModernAlter() {
        // The status is ignored because a destructor must not throw, least of all while another
        // error unwinds.
        if (legacy_) sqlite3_exec(db_, "PRAGMA legacy_alter_table = ON", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_;
    bool legacy_ = false;
};

void rename_table(sqlite3* db, const std::string& schema, const std::string& from, const std::string& to) {
    // Has to be alive while the ALTER TABLE below runs, since the setting decides how the rename
    // treats references.
    const ModernAlter modern(db);
    // Only the old name is qualified: RENAME TO takes a bare name, and the table stays in its
    // schema.
    sql::execute(db, "ALTER TABLE " + qualified(schema, from) + " RENAME TO " + quote_identifier(to));
}

// Renames table `from` to `to`, with `vacate` run before (to clear the new
// name) and `occupy` after (to fill the old one), and the views and
// triggers that name either kept as they were.
template <class Vacate, class Occupy>
void move_table(sqlite3* db, const std::string& schema, const std::string& from, const std::string& to, Vacate&& vacate,
                Occupy&& occupy) {
    // Collected before anything changes, as the texts are gone from the schema once the objects
    // are dropped.
    const std::vector<SchemaObject> kept = dependents(db, schema, from, to);
    // IF EXISTS is needed because dropping a view takes its triggers along: views come first in
    // the list, so a trigger on one of them may already be gone when its turn comes.
    for (const SchemaObject& object : kept) {
        sql::execute(db, "DROP " + std::string(object.type == "view" ? "VIEW" : "TRIGGER") + " IF EXISTS " +
                             qualified(schema, object.name));
    }
    // The order is fixed: the new name must be free before the rename, the old one is free only
    // after it, and the views and triggers come back last, when both names have their final
    // owners.
    vacate();
    rename_table(db, schema, from, to);
    occupy();
    for (const SchemaObject& object : kept) sql::execute(db, in_schema(object, schema));
}

void create_virtual_table(sqlite3* db, const std::string& schema, const std::string& table) {
    sql::execute(db, "CREATE VIRTUAL TABLE " + qualified(schema, table) + " USING tarvex");
}

bool is_view(sqlite3* db, const std::string& schema, const std::string& name) {
    const sql::Statement statement = sql::prepare(
        db, "SELECT 1 FROM " + qualified(schema, "sqlite_schema") + " WHERE type = 'view' AND name = ?1");
    // The name is compared exactly, so it must be given as the schema spells it.
    sql::bind(statement.get(), 1, name);
    return sql::step(db, statement.get());
}

bool is_virtual(sqlite3* db, const std::string& schema, const std::string& table) {
    // The schema table lists virtual tables with type 'table' like ordinary ones, so only the
    // stored statement tells them apart.
    const sql::Statement statement = sql::prepare(
        db, "SELECT 1 FROM " + qualified(schema, "sqlite_schema") +
                " WHERE type = 'table' AND name = ?1 AND sql LIKE 'CREATE VIRTUAL TABLE%'");
    sql::bind(statement.get(), 1, table);
    return sql::step(db, statement.get());
}

// Drops a transparent table's virtual table, keeping its rows.
void drop_virtual_table(Connection& connection, const std::string& schema, const std::string& table) {
    // Earlier releases put a view with triggers where the virtual table
    // goes; disabling such a table takes the view away.
    if (is_view(connection.db, schema, table)) {
        sql::execute(connection.db, "DROP VIEW " + qualified(schema, table));
        return;
    }
    // The flag sits on the connection and outlives this call, so it is cleared on the failing path
    // too; otherwise it would still be set for whatever the connection does next.
    connection.rebuilding = true;
    try {
        sql::execute(connection.db, "DROP TABLE " + qualified(schema, table));
    } catch (...) {
        connection.rebuilding = false;
        throw;
    }
    connection.rebuilding = false;
}

// Drops and makes the virtual table anew, so that every connection reads
// the new set of transparent columns (a change to the schema makes each
// connect again).
void rebuild_virtual_table(Connection& connection, const std::string& schema, const std::string& table) {
    // The drop comes first because both use the same name. Where the old object is a view, this
    // also replaces it with a virtual table.
    drop_virtual_table(connection, schema, table);
    create_virtual_table(connection.db, schema, table);
}

// What of the table itself reads the column, found by SQLite's own parser:
// renamed for a moment to a name nothing else has, the column's name shows
// wherever it is read.
void check_nothing_reads(sqlite3* db, const Target& target) {
    constexpr std::string_view probe = "tarvex column probe 5c1e";
    // Never released, so the rename is undone on every way out, also when nothing is found. Being
    // declared first, it is destroyed last: the statement below is finalized and the ALTER setting
    // restored before the rollback runs.
    sql::Savepoint savepoint(db, "tarvex_probe");
    const ModernAlter modern(db);
    try {
        // The rename makes SQLite parse the schema, so it can fail for reasons outside this table,
        // such as a view that no longer resolves. That is a refusal too, as the readers then stay
        // unknown.
        sql::execute(db, "ALTER TABLE " + qualified(target.schema, target.table) + " RENAME COLUMN " +
                             quote_identifier(target.column) + " TO " + quote_identifier(probe));
    } catch (const sql::Error& error) {
        refuse("tarvex_enable", "cannot tell what reads column " + quote_identifier(target.column) + ": " + error.what());
    }
    // Indexes that SQLite makes for constraints have no stored text; instr gives NULL for them and
    // they drop out. unique_index_covers looks at those.
    const sql::Statement statement = sql::prepare(
        db, "SELECT type, name, sql FROM " + qualified(target.schema, "sqlite_schema") +
                " WHERE tbl_name = ?1 COLLATE NOCASE AND instr(sql, ?2) > 0");
    sql::bind(statement.get(), 1, target.table);
    sql::bind(statement.get(), 2, probe);
    std::string why;
    while (why.empty() && sql::step(db, statement.get())) {
        const std::string type = sql::column_text(statement.get(), 0);
        const std::string name = sql::column_text(statement.get(), 1);
        const std::string text = sql::column_text(statement.get(), 2);
        std::size_t mentions = 0;
        for (std::size_t at = text.find(probe); at != std::string::npos; at = text.find(probe, at + 1)) ++mentions;
        // One mention is the column's own definition. With a TEXT CHECK (length(a) > 0) the name
        // shows up twice, so the count is 2 and the column is refused.
        if (type == "table" && mentions > 1) {
            why = "a CHECK constraint, generated column or table constraint of " + quote_identifier(target.table) +
                  " reads it";
        } else if (type == "trigger") {
            // One mention is enough for a trigger or a unique index, since neither defines the
            // column. An index that is not unique is let through.
            why = "trigger " + quote_identifier(name) + " of the table reads it";
        } else if (type == "index" && text.rfind("CREATE UNIQUE", 0) == 0) {
            why = "unique index " + quote_identifier(name) + " reads it";
        }
    }
    // The savepoint's destructor undoes the probe's renaming.
    if (!why.empty()) {
        refuse("tarvex_enable", "column " + quote_identifier(target.column) + " cannot be transparent: " + why +
                                    ", and would see records instead of texts");
    }
}

bool unique_index_covers(sqlite3* db, const Target& target) {
    const sql::Statement statement = sql::prepare(
        db, "SELECT 1 FROM pragma_index_list(?1, ?2) AS list, pragma_index_info(list.name, ?2) AS info "
            "WHERE list.\"unique\" AND info.name = ?3 COLLATE NOCASE");
    sql::bind(statement.get(), 1, target.table);
    sql::bind(statement.get(), 2, target.schema);
    sql::bind(statement.get(), 3, target.column);
    return sql::step(db, statement.get());
}

bool foreign_key_from(sqlite3* db, const Target& target) {
    const sql::Statement statement = sql::prepare(
        db, "SELECT 1 FROM pragma_foreign_key_list(?1, ?2) WHERE \"from\" = ?3 COLLATE NOCASE");
    sql::bind(statement.get(), 1, target.table);
    sql::bind(statement.get(), 2, target.schema);
    sql::bind(statement.get(), 3, target.column);
    return sql::step(db, statement.get());
}

// Reads source but names target.table in the message: after the first column the rows live in the
// backing table, while the caller knows only the table's own name. Blobs are refused because
// decode_column would later take them for records.
void check_values_are_texts(sqlite3* db, const Target& target, const std::string& source) {
    const std::string column = quote_identifier(target.column);
    const sql::Statement other = sql::prepare(
        db, "SELECT typeof(" + column + ") FROM " + qualified(target.schema, source) + " WHERE typeof(" + column +
                ") NOT IN ('text', 'null') LIMIT 1");
    if (sql::step(db, other.get())) {
        refuse("tarvex_enable", "column " + column + " of " + quote_identifier(target.table) + " holds " +
                                    sql::column_text(other.get(), 0) + " values; a transparent column holds only TEXT");
    }
}

void check_column(sqlite3* db, const Target& target, const std::vector<sql::ColumnInfo>& columns, bool first) {
    const std::string table = quote_identifier(target.table);
    const std::string column = quote_identifier(target.column);
    // The result is dereferenced without a test against end(), so the column must be spelled
    // exactly as in columns; enable_column ensures this through column_spelling.
    const auto info = std::find_if(columns.begin(), columns.end(),
                                   [&](const sql::ColumnInfo& c) { return c.name == target.column; });
    if (!rowid_name(columns)) refuse("tarvex_enable", "table " + table + " has no rowid a transparent table could use");
    if (info->primary_key > 0) refuse("tarvex_enable", "column " + column + " is in the PRIMARY KEY of " + table);
    if (info->generated) refuse("tarvex_enable", "column " + column + " is a generated column");
    // Under integer or numeric affinity the text '007' would be stored as the number 7. A column
    // with no declared type has blob affinity, which converts nothing, and is accepted.
    const sql::Affinity affinity = sql::affinity_of(info->declared_type);
    if (affinity != sql::Affinity::text && affinity != sql::Affinity::blob) {
        refuse("tarvex_enable", "column " + column + " is declared " + info->declared_type +
                                    ", which turns texts that look like numbers into numbers; a transparent "
                                    "column is declared TEXT (or with no type)");
    }
    if (first) {
        if (unique_index_covers(db, target)) {
            refuse("tarvex_enable", "column " + column + " is UNIQUE, and records of one text under two models differ");
        }
        if (foreign_key_from(db, target)) refuse("tarvex_enable", "column " + column + " is a foreign key");
        check_nothing_reads(db, target);
    }
}

void check_table(sqlite3* db, const Target& target) {
    // Only compiled, never stepped, so the size of the table does not matter.
    const std::string probe = "SELECT rowid FROM " + qualified(target.schema, target.table) + " LIMIT 0";
    sqlite3_stmt* raw = nullptr;
    const int status = sqlite3_prepare_v2(db, probe.c_str(), -1, &raw, nullptr);
    sqlite3_finalize(raw);
    if (status != SQLITE_OK && rowid_name(sql::table_columns(db, target.schema, target.table))) {
        refuse("tarvex_enable", "table " + quote_identifier(target.table) + " is WITHOUT ROWID, which cannot be made transparent");
    }
}

// An empty result means there is no such column; otherwise the spelling is the table's own, which
// the exact comparisons later on depend on.
std::string column_spelling(const std::vector<sql::ColumnInfo>& columns, std::string_view name) {
    for (const sql::ColumnInfo& column : columns) {
        if (sql::same_name(column.name, name)) return column.name;
    }
    return {};
}

}  // namespace

// Turns the column's records back into texts in batches, each read in full before its rows are
// written, so that no read is open on the table while it is updated. Rows that hold texts or NULL
// are skipped by the query.
void decode_column(SchemaModels& models, const std::string& backing, const std::string& column) {
    sqlite3* db = models.connection().db;
    const std::string table = qualified(models.schema(), backing);
    const std::string name = quote_identifier(column);
    // Must exist before the two statements are prepared, because triggers are left out when a
    // statement is compiled, not when it runs.
    const sql::TriggersOff triggers_off(db);
    const sql::Statement read = sql::prepare(db, "SELECT rowid, " + name + " FROM " + table + " WHERE rowid > ?1 AND typeof(" +
                                                     name + ") = 'blob' ORDER BY rowid LIMIT 256");
    const sql::Statement write = sql::prepare(db, "UPDATE " + table + " SET " + name + " = ?1 WHERE rowid = ?2");
    int64_t after = INT64_MIN;
    for (bool more = true; more;) {
        std::vector<std::pair<int64_t, std::string>> batch;
        sql::bind(read.get(), 1, after);
        while (sql::step(db, read.get())) {
            // The blob view is valid only until the next step, so the record is decoded here and
            // the batch keeps the text itself.
            batch.emplace_back(sqlite3_column_int64(read.get(), 0), models.record_text(sql::column_blob(read.get(), 1)));
        }
        // Ends the read before the updates begin, and readies the statement for the next batch's
        // starting rowid.
        sql::rewind(read.get());
        for (const auto& [rowid, text] : batch) {
            sql::bind(write.get(), 1, text);
            sql::bind(write.get(), 2, rowid);
            sql::step(db, write.get());
            sql::rewind(write.get());
        }
        // The loop ends on an empty batch, not on a short one: 600 records are read as 256, 256,
        // 88 and then 0. Going on from the last rowid means that finished rows are not visited
        // again.
        more = !batch.empty();
        if (more) after = batch.back().first;
    }
}

void enable_column(Connection& connection, sqlite3_context* context, std::span<sqlite3_value*> arguments) {
    sqlite3* db = connection.db;
    Target target = target_of("tarvex_enable", arguments, db);
    // Opened before the first change, so any refusal or SQLite error below leaves the schema as it
    // was.
    sql::Savepoint savepoint(db, "tarvex_enable");
    ColumnRegistry registry(db, target.schema);
    const std::vector<TransparentColumn> transparent = registry.of_table(target.table);
    const bool first = transparent.empty();
    if (first) {
        const auto plain = sql::table_name(db, target.schema, target.table);
        if (!plain) {
            std::string why = "no table " + quote_identifier(target.table);
            // A hint for callers who write 'aux.t' as the table: the dot is taken as part of the
            // name, and the schema belongs in the third argument.
            if (target.table.find('.') != std::string::npos && arguments.size() < 3) {
                why += " (a table of an attached database is named by a third argument, its schema)";
            }
            refuse("tarvex_enable", why);
        }
        // From here on the stored spelling is used, so the virtual table gets the very name the
        // table had.
        target.table = *plain;
        if (is_virtual(db, target.schema, target.table)) {
            refuse("tarvex_enable", quote_identifier(target.table) + " is a virtual table");
        }
        // The rows are about to move to this name, so a table already there would make the rename
        // fail; asking now gives a clearer message.
        if (sql::table_name(db, target.schema, backing_table_name(target.table))) {
            refuse("tarvex_enable", "a table " + quote_identifier(backing_table_name(target.table)) +
                                        " is in the way of the one that would hold " + quote_identifier(target.table) +
                                        "'s rows");
        }
        check_table(db, target);
    } else {
        target.table = transparent.front().table;
    }
    // For a second column the rows are already in the backing table, and the table's own name
    // leads to the virtual table.
    const std::string source = first ? target.table : backing_table_name(target.table);
    const std::vector<sql::ColumnInfo> columns = sql::table_columns(db, target.schema, source);
    // Kept for the error below, because a failed lookup leaves target.column empty.
    const std::string given_column = target.column;
    target.column = column_spelling(columns, given_column);
    if (target.column.empty()) {
        refuse("tarvex_enable", "no column " + quote_identifier(given_column) + " in table " + quote_identifier(target.table));
    }
    if (registry.find(target.table, target.column)) {
        refuse("tarvex_enable", "column " + quote_identifier(target.column) + " of " + quote_identifier(target.table) +
                                    " is transparent already");
    }
    // The checks must look at the table that really holds the rows, while target keeps the public
    // name for the registry and the virtual table.
    Target checked = target;
    checked.table = source;
    check_column(db, checked, columns, true);
    check_values_are_texts(db, target, source);
    SchemaModels(connection, target.schema).create_tables();
    registry.create_table();
    // Must come before the virtual table is made below, since that is when the set of transparent
    // columns is read.
    registry.add(target.table, target.column);
    if (first) {
        // Nothing has to be vacated, as the backing name was found free above. The virtual table
        // is made straight after the rename, so the views and triggers made again afterwards find
        // it under the old name.
        move_table(db, target.schema, target.table, backing_table_name(target.table), [] {},
                   [&] { create_virtual_table(db, target.schema, target.table); });
    } else {
        rebuild_virtual_table(connection, target.schema, target.table);
    }
    // Released before the result is set, so a failing RELEASE is reported as an error and not as
    // success.
    savepoint.release();
    sqlite3_result_int(context, 1);
}

void disable_column(Connection& connection, sqlite3_context* context, std::span<sqlite3_value*> arguments) {
    sqlite3* db = connection.db;
    const Target target = target_of("tarvex_disable", arguments, db);
    sql::Savepoint savepoint(db, "tarvex_disable");
    ColumnRegistry registry(db, target.schema);
    const auto found = registry.find(target.table, target.column);
    if (!found) {
        refuse("tarvex_disable", "column " + quote_identifier(target.column) + " of " + quote_identifier(target.table) +
                                     " is not transparent");
    }
    const std::string backing = backing_table_name(found->table);
    // Without the backing table there is nothing to decode or rename, so removing the registry row
    // completes the work.
    if (!sql::table_name(db, target.schema, backing)) {
        // The table was dropped without tarvex: only its registry row is left.
        registry.remove(found->table, found->column);
        savepoint.release();
        return sqlite3_result_int(context, 1);
    }
    SchemaModels models(connection, target.schema);
    // Done first, while the rows are still under the backing name; afterwards the column holds no
    // records, and the table can serve as a plain one again.
    decode_column(models, backing, found->column);
    // This column is still registered and is counted: 2 means that another one stays transparent
    // and the virtual table is still needed, 1 means that this was the last.
    if (registry.of_table(found->table).size() > 1) {
        // Removed before the rebuild, so the new virtual table is made from the remaining columns
        // only.
        registry.remove(found->table, found->column);
        rebuild_virtual_table(connection, target.schema, found->table);
    } else {
        // The virtual table is dropped while the registry still names its
        // column: a connection that never read it connects to drop it.
        move_table(db, target.schema, backing, found->table, [&] {
            // Runs as move_table's vacate step: the virtual table holds the name the backing table
            // is about to take back. The occupy step is empty because nothing takes the backing
            // name afterwards.
            drop_virtual_table(connection, target.schema, found->table);
            registry.remove(found->table, found->column);
        }, [] {});
    }
    savepoint.release();
    sqlite3_result_int(context, 1);
}

}  // namespace tarvex
