#pragma once
// SQLite's interface for loadable extensions. Every call goes through the
// table of routines the host hands the entry point (sqlite3ext.h's macros),
// so the extension runs inside whichever SQLite loads it: the shell's,
// Python's or APSW's.
//
// One process may hold two SQLite libraries that both load this file (APSW
// and a sqlite3 module, say); the file is loaded once, so one pointer to
// one table would send one library's connections into the other's
// routines. The pointer is therefore per thread, and every way in (an SQL
// function, a method of a transparent table) first points it at the table
// of the connection it serves.

#include <sqlite3ext.h>

extern thread_local const sqlite3_api_routines* sqlite3_api;

namespace tarvex {

// Points this thread's calls at the routines of the SQLite that called.
inline void use_routines(const sqlite3_api_routines* routines) { sqlite3_api = routines; }

}  // namespace tarvex
