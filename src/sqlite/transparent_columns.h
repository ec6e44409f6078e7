#pragma once
// The SQL functions of transparent columns:
//
//   tarvex_enable(table, column)     the column's texts are stored as
//                                    records from now on; the table's name
//                                    serves SELECT, INSERT, UPDATE and
//                                    DELETE as before (transparent_view.h)
//   tarvex_disable(table, column)    every record of the column back to its
//                                    text; the last one gives the plain
//                                    table back
//   tarvex_maintenance([seconds])    trains a model for each column that
//                                    has enough rows, where it pays for
//                                    itself, and recodes rows with their
//                                    column's current model (maintenance.h)
//
// and two that the view and the model table's triggers call:
//
//   tarvex_column_text(value)        a record's text; a text not yet
//                                    coded, as it is
//   tarvex_model_in_use(number)      whether a transparent column's rows
//                                    or new records take that model
//
// Each runs inside a savepoint of its own, so it can be called inside the
// caller's transaction and leaves nothing half done when it fails.

#include "sqlite/sql_function.h"

namespace tarvex {

void sql_enable(Connection& connection, sqlite3_context* context, SqlArguments arguments);
void sql_disable(Connection& connection, sqlite3_context* context, SqlArguments arguments);
void sql_maintenance(Connection& connection, sqlite3_context* context, SqlArguments arguments);
void sql_column_text(Connection& connection, sqlite3_context* context, SqlArguments arguments);
void sql_model_in_use(Connection& connection, sqlite3_context* context, SqlArguments arguments);

}  // namespace tarvex
