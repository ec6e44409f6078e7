// The extension loaded into SQLite as any host loads it, by path, so that
// the sanitizer build runs its SQL functions, hostile records among them,
// under AddressSanitizer and UndefinedBehaviorSanitizer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Closer {
    // sqlite3_close() refuses to close a connection that still has unfinalized statements, which
    // is why ask() finalizes its own before returning.
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

// Each call gives a new, empty in-memory database, so tables and models made by one test cannot
// reach another. The checks are EXPECT because gtest's ASSERT macros need a function returning
// void.
Database open_with_extension() {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    Database db(raw);
    // SQLite keeps extension loading off by default, and the setting belongs to the connection, so
    // it is needed for every database opened here.
    sqlite3_enable_load_extension(db.get(), 1);
    char* error = nullptr;
    const int status = sqlite3_load_extension(db.get(), TARVEX_SQLITE_EXTENSION, nullptr, &error);
    EXPECT_EQ(status, SQLITE_OK) << (error ? error : "");
    // SQLite allocates the message, so it must be freed with sqlite3_free(), which accepts null
    // when loading succeeded.
    sqlite3_free(error);
    return db;
}

// The first column of the first row, or the error message.
struct Answer {
    // Empty when the first column is NULL, when there is no row, and on failure; only the last
    // also fills the error.
    std::optional<std::string> value;
    std::string error;
};

// Runs one statement, with the blobs bound to ?1, ?2 and so on, and steps it once. That single
// step completes a CREATE, INSERT or DELETE, while a SELECT is read no further than its first row.
// Callers check statements without a result by comparing the error with "".
Answer ask(sqlite3* db, const std::string& sql, const std::vector<std::string>& blobs = {}) {
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null, so there is nothing to finalize on this path.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {{}, sqlite3_errmsg(db)};
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        // Parameters count from 1. An empty std::string still has a non-null data(), so it is
        // bound as a blob of zero length and not as NULL.
        sqlite3_bind_blob(statement, static_cast<int>(i + 1), blobs[i].data(), static_cast<int>(blobs[i].size()),
                          SQLITE_TRANSIENT);
    }
    Answer answer;
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        // The bytes belong to the statement and must be copied before it is finalized. The
        // explicit length keeps embedded NULs.
        answer.value = std::string(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    } else if (status != SQLITE_ROW && status != SQLITE_DONE) {
        answer.error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    return answer;
}

TEST(SqliteExtension, TextsComeBackFromTheirRecords) {
    const Database db = open_with_extension();
    for (const std::string& text : {std::string(), std::string("hi"), std::string("The quick brown fox jumps."),
                                   std::string("NUL \0 inside", 12), std::string(5000, 'x')}) {
        // ask() binds only blobs, so the cast is what hands the function a TEXT value.
        const Answer record = ask(db.get(), "SELECT tarvex_compress(CAST(?1 AS TEXT))", {text});
        ASSERT_TRUE(record.value) << record.error;
        const Answer back = ask(db.get(), "SELECT tarvex_decompress(?1)", {*record.value});
        ASSERT_TRUE(back.value) << back.error;
        EXPECT_EQ(*back.value, text);
    }
}

// Each refusal says what it is: no record, a damaged stream (whatever in
// the stream gave it away), or a model the database lacks.
TEST(SqliteExtension, HostileRecordsAreErrors) {
    const Database db = open_with_extension();
    // Lengths are given explicitly because some records contain NUL bytes. In the last record the
    // literal is split because "abc" are hex digits and would otherwise be read as part of the
    // \x00 escape. Its first byte is 7 and the message names model 6, so a record stores the model
    // number plus one.
    const std::pair<std::string, std::string> hostile[] = {
        {std::string(), "not a tarvex record: it is empty"},
        {std::string("\xff", 1), "not a tarvex record: its model number is cut off"},
        {std::string("\xff\x80\x80\x00", 4), "not a tarvex record: its model number is not in its shortest form"},
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10), "not a tarvex record: its model number is too long"},
        {std::string("\x01\x42", 2), "corrupt tarvex stream: no payload for 66 tokens"},
        // The header's impossible lengths: a negative token count, leading
        // whitespace longer than the stream, and of 2^31 bytes.
        {std::string("\x01\xff\xff\xff\xff\x0f\x00\x01\x02\x03", 10), "corrupt tarvex stream: vector too long"},
        {std::string("\x01\x00\x05\x20", 4), "corrupt tarvex stream: vector too long"},
        {std::string("\x01\x00\x80\x80\x80\x80\x08", 7), "corrupt tarvex stream: string too long"},
        {std::string("\x07\x10\x00" "abc", 6), "tarvex model 6 is not in the tarvex_models table of database \"main\""},
    };
    for (const auto& [record, message] : hostile) {
        const Answer answer = ask(db.get(), "SELECT tarvex_decompress(?1)", {record});
        EXPECT_FALSE(answer.value);
        EXPECT_EQ(answer.error, message);
    }
}

TEST(SqliteExtension, TransparentTableFromEnableToDisable) {
    const Database db = open_with_extension();
    ASSERT_EQ(ask(db.get(), "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)").error, "");
    // The rows share most of their wording but none are equal: row 38 has 38 % 37 = 1 and ends in
    // "#100038).".
    ASSERT_EQ(ask(db.get(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                            "INSERT INTO notes SELECT i, 'Fix the ' || (i % 37) || ' crash in the parser when the "
                            "file is empty (Closes: #' || (100000 + i) || ').' FROM n").error,
              "");
    // group_concat joins rows in the order they are visited, so the later comparisons cover the
    // order of the rows as well as their text.
    const Answer before = ask(db.get(), "SELECT group_concat(body, '|') FROM notes");
    ASSERT_EQ(ask(db.get(), "SELECT tarvex_enable('notes', 'body')").error, "");
    // Written after enabling, so it goes through the transparent table. It is deleted again before
    // the comparison, since the snapshot does not contain it.
    ASSERT_EQ(ask(db.get(), "INSERT INTO notes(id, body) VALUES (5000, 'a new note')").error, "");
    const Answer report = ask(db.get(), "SELECT tarvex_maintenance()");
    ASSERT_TRUE(report.value) << report.error;
    EXPECT_NE(report.value->find("\"done\": true"), std::string::npos) << *report.value;
    // The quote after the bracket requires at least one entry; an empty list would not match.
    EXPECT_NE(report.value->find("\"models\": [\""), std::string::npos) << *report.value;
    ASSERT_EQ(ask(db.get(), "DELETE FROM notes WHERE id = 5000").error, "");
    EXPECT_EQ(ask(db.get(), "SELECT group_concat(body, '|') FROM notes").value, before.value);
    ASSERT_EQ(ask(db.get(), "SELECT tarvex_disable('notes', 'body')").error, "");
    // Compared once while enabled and once more here, so disabling must leave the same plain texts
    // behind.
    EXPECT_EQ(ask(db.get(), "SELECT group_concat(body, '|') FROM notes").value, before.value);
}

// Two databases whose models share number 1: each table reads and writes
// with its own database's model, through one connection, and a row written
// through the attachment reads the same once its database is opened alone.
TEST(SqliteExtension, EachDatabaseReadsWithItsOwnModels) {
    const std::string folder = ::testing::TempDir();
    const std::string paths[] = {folder + "/tarvex_a.db", folder + "/tarvex_b.db"};
    // The two texts have little wording in common, so a row decoded with the other database's
    // model would not come out as expected.
    const std::string fill[] = {"'Fix the ' || (i % 37) || ' crash in the parser when the file is empty'",
                                "'zebras and giraffes graze near okapi number ' || (i % 41) || ' at dawn'"};
    for (int i = 0; i < 2; ++i) {
        // A file left by an earlier run would make CREATE TABLE fail. The result is ignored
        // because there is usually nothing to remove.
        std::remove(paths[i].c_str());
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(paths[i].c_str(), &raw), SQLITE_OK);
        // Closes at the end of each pass, so neither file is still open here when both are joined
        // in one connection below.
        Database alone(raw);
        sqlite3_enable_load_extension(alone.get(), 1);
        ASSERT_EQ(sqlite3_load_extension(alone.get(), TARVEX_SQLITE_EXTENSION, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(ask(alone.get(), "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)").error, "");
        // Enabled while the table is still empty, unlike in the test above, so all 1500 rows are
        // inserted through the transparent table.
        ASSERT_EQ(ask(alone.get(), "SELECT tarvex_enable('notes', 'body')").error, "");
        ASSERT_EQ(ask(alone.get(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                                   "INSERT INTO notes(body) SELECT " + fill[i] + " FROM n").error,
                  "");
        const Answer report = ask(alone.get(), "SELECT tarvex_maintenance()");
        ASSERT_TRUE(report.value && report.value->find("\"models\": [\"") != std::string::npos) << report.error;
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(paths[0].c_str(), &raw), SQLITE_OK);
    Database db(raw);
    sqlite3_enable_load_extension(db.get(), 1);
    ASSERT_EQ(sqlite3_load_extension(db.get(), TARVEX_SQLITE_EXTENSION, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(ask(db.get(), "ATTACH '" + paths[1] + "' AS b").error, "");
    // Row 7 gives 7 under both % 41 and % 37, so the two expected texts differ only in their
    // wording.
    EXPECT_EQ(ask(db.get(), "SELECT body FROM b.notes WHERE id = 7").value, "zebras and giraffes graze near okapi number 7 at dawn");
    EXPECT_EQ(ask(db.get(), "SELECT body FROM main.notes WHERE id = 7").value, "Fix the 7 crash in the parser when the file is empty");
    ASSERT_EQ(ask(db.get(), "INSERT INTO b.notes(id, body) VALUES (9000, 'zebras and giraffes graze near okapi')").error, "");
    // The 1500 rows from the loop and the one just inserted.
    EXPECT_EQ(ask(db.get(), "SELECT count(*) FROM b.notes WHERE body LIKE 'zebras%'").value, "1501");
    // Closes the joined connection first, so the last read depends on what reached the second file
    // and on the models stored there.
    db.reset();
    ASSERT_EQ(sqlite3_open(paths[1].c_str(), &raw), SQLITE_OK);
    Database alone(raw);
    sqlite3_enable_load_extension(alone.get(), 1);
    ASSERT_EQ(sqlite3_load_extension(alone.get(), TARVEX_SQLITE_EXTENSION, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(ask(alone.get(), "SELECT body FROM notes WHERE id = 9000").value, "zebras and giraffes graze near okapi");
}

}  // namespace
