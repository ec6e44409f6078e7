#include "sqlite/connection.h"

#include "record/record.h"

namespace tarvex {

std::string Connection::record_text(std::span<const uint8_t> record) {
    const auto max_length = static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
    return read_record(record, [this](int64_t number) -> const Model& { return models.by_number(number); },
                       max_length);
}

}  // namespace tarvex
