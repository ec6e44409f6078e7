#pragma once
// Maintenance of transparent columns, a step at a time, for as long as the
// caller allows:
//
// 1. A column still on the built-in tables with enough rows gets a model
//    trained on its texts, which is kept only if it pays for itself: the
//    records it saves on the column's rows must outweigh its own bytes
//    twice over. A column where it did not pay is tried again once it has
//    twice the rows.
// 2. Rows are recoded with their column's current model, in rowid order,
//    in batches; the column remembers the last rowid done, so the next call
//    goes on from there and rows written since already took the model.
//
// The report is a JSON object: rows recoded, their bytes before and after,
// the ids and bytes of models stored, and whether every column is done.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/column_registry.h"
#include "sqlite/connection.h"

namespace tarvex {

struct MaintenanceReport {
    int64_t rows = 0;
    int64_t bytes_before = 0;
    int64_t bytes_after = 0;
    std::vector<std::string> models;
    int64_t model_bytes = 0;
    bool done = true;

    std::string to_json() const;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

void maintain_column(Connection& connection, TransparentColumn column, const Deadline& deadline,
                     MaintenanceReport& report);

}  // namespace tarvex
