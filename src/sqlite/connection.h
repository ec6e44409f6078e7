#pragma once
// What the extension keeps for one database connection: its models. Every
// SQL function registered on the connection shares it; it lives as long as
// the last of them (until the connection closes, or the functions are
// registered again).

#include <cstdint>
#include <span>
#include <string>

#include "sqlite/model_table.h"
#include "sqlite/sqlite_api.h"

namespace tarvex {

struct Connection {
    explicit Connection(sqlite3* database) : db(database), models(database) {}

    // A record's text, read with this database's models, no longer than
    // the host lets any value be.
    std::string record_text(std::span<const uint8_t> record);
    sqlite3* db;
    ModelTable models;
};

}  // namespace tarvex
