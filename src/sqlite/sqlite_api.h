#pragma once
// SQLite's interface for loadable extensions. Every call goes through the
// table of routines the host hands the entry point (sqlite3ext.h's macros),
// so the extension runs inside whichever SQLite loads it: the shell's,
// Python's or APSW's. The table's pointer, defined once in extension.cpp,
// is the one global that interface requires.

#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT3
