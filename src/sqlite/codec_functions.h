#pragma once
// The SQL functions that turn texts into records and back, and train models.
//
//   tarvex_compress(text)            a record of the built-in tables
//   tarvex_compress(text, model)     a record of a stored model, named by
//                                    its id or its number
//   tarvex_decompress(record)        the text, whatever model made it
//   tarvex_train(table, column [, max_samples])
//                                    trains a model on the column's texts,
//                                    stores it and returns its id
//
// NULL in gives NULL out; a value of another type is an error.

#include "sqlite/sql_function.h"

namespace tarvex {

void sql_compress(Connection& connection, sqlite3_context* context, SqlArguments arguments);
void sql_decompress(Connection& connection, sqlite3_context* context, SqlArguments arguments);
void sql_train(Connection& connection, sqlite3_context* context, SqlArguments arguments);

// The number of a model named by an SQL value: an integer is a number, a
// text an id (NULL and 0 the built-in tables).
int64_t model_number_of(Connection& connection, sqlite3_value* name);

// The texts of a column, at most `max_samples` of them spread evenly over
// the table, NULLs left out.
std::vector<std::string> column_samples(sqlite3* db, const std::string& table, const std::string& column,
                                        int64_t max_samples);

// Trains on `samples`, stores the model and returns its number.
int64_t train_and_store(Connection& connection, std::span<const std::string> samples);

}  // namespace tarvex
