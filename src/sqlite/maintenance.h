#pragma once
// Training models on a column, and maintenance of transparent columns:
//
//   tarvex_maintenance([seconds])  for every transparent column of every
//       database of the connection, for as long as the caller allows:
//   1. a column still on the built-in tables with enough rows gets a model
//      trained on its texts, kept only if it pays for itself: the records
//      it saves on the column's rows must outweigh its own bytes twice
//      over; where it did not pay, the column is tried again at twice the
//      rows;
//   2. rows are recoded with their column's current model in rowid order,
//      a batch at a time; the column remembers the last rowid done.
//
// Outside a transaction of the caller's, it trains outside any transaction
// and writes in short ones, each taking the write lock first (BEGIN
// IMMEDIATE), so writers committing meanwhile cost it nothing; one that
// cannot get the lock fails with SQLITE_BUSY, never a report of work it
// did not do. Inside the caller's transaction it takes the lock before it
// trains, and everything it does is part of that transaction.
//
// The report is a JSON object: rows recoded (those whose bytes changed),
// their bytes before and after, the ids and bytes of models stored, whether
// every column is done, the bytes the database now holds free (VACUUM
// gives them back, or an incremental vacuum where auto_vacuum is
// INCREMENTAL, which maintenance runs itself), and notes: why a model was
// not kept, columns skipped and why.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/model.h"
#include "sqlite/connection.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

// Enough texts to learn a column's words and phrases from; more make a
// larger model for little gain and take longer to train on.
inline constexpr int64_t default_training_samples = 10000;
// Training time grows with the bytes trained on, so they are bounded too.
inline constexpr std::size_t default_training_bytes = std::size_t{4} << 20;

struct Samples {
    std::vector<std::string> texts;
    int64_t rows = 0;  // the column's rows that hold a text
};

// The texts of a column of `models`' database, at most `max_samples` of them
// and about `max_bytes`, spread evenly over the table; a transparent
// column's records are read as texts.
Samples column_samples(SchemaModels& models, const std::string& table, const std::string& column, int64_t max_samples,
                       std::size_t max_bytes);
Model train_on(const Samples& samples);

void run_maintenance(Connection& connection, sqlite3_context* context, std::span<sqlite3_value*> arguments);

}  // namespace tarvex
