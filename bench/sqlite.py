"""Benchmark: tarvex's SQLite extension against a plain TEXT column and zstd -19 with a dictionary.

    .venv/bin/python -m bench sqlite             # the full run; writes bench/results/sqlite.md
    .venv/bin/python -m bench sqlite --quick     # fewer rounds, prints only
    PYTHONPATH=build/sqlbench/python .venv/bin/python -m bench sqlite --quick --out /tmp/sqlite-other

Two tables, each in four forms, each form a database file of its own:

- Tables: the changelog entries of
  ../shared/corpus/short/debian-changelog-entries.jsonl (field `text`), and the
  lines of the corpus books ../shared/corpus/*.txt (each line with a non-blank
  character, without its line ending), one text a row.
- Forms: plain TEXT; tarvex on the built-in tables (tarvex_enable, rows inserted
  through its virtual table, no maintenance); tarvex trained on the table (the same, then
  tarvex_maintenance(), which trains a model and recodes the rows with it); zstd
  -19 with a dictionary trained on the same column (16, 32, 64 and 112 KB tried,
  the smallest database kept), stored in the database, its frames made and read
  by SQL functions registered on the connection behind a view of the same shape
  as tarvex's.

For each: the database's size after VACUUM (models and dictionaries included)
and its ratio to plain and to zstd; rows inserted per second (all rows in one
transaction, through SQL); a point SELECT by primary key (random ids, the mean
time per query); a full scan reading every text, time per row. Then one
tarvex_maintenance() call on a table of 100,000 rows (changelog entries and
book lines, repeated), wall and CPU time.

Goals: the trained tarvex database at least 20% smaller than the zstd one on
both tables; a point SELECT through tarvex's table in at most 1.2 times the plain
table's time; a full scan in at most 1.5 times the zstd table's; maintenance of
100,000 rows (training and recoding) in under 10 s of wall time.

Times are CPU time of the calling thread (time.thread_time_ns; SQLite and the
functions it calls run on it), the median of several rounds; in a round every
form of a table runs once, in turn, the order reversed every other round. A run
at default settings writes bench/results/sqlite.md; a run with --quick, other
rounds or another maintenance size prints and writes only into a folder given
with --out. Exit status 1 when a database did not give back its texts, 2 when
the corpus or tarvex's SQLite extension is missing.
"""

import dataclasses
import itertools
import json
import os
import pathlib
import random
import sys
import tempfile
import time

from bench import common

ROUNDS, QUICK_ROUNDS = 11, 3
INSERT_ROUNDS = 5  # at most this many: each one deletes and inserts every row of every form again
POINT_QUERIES = 2_000
MAINTENANCE_ROWS = 100_000
DICTIONARY_SIZES = (16 * 1024, 32 * 1024, 64 * 1024, 112 * 1024)
ZSTD_LEVEL = 19
SEED = 20_240_601  # the point queries' ids: the same in every run

PLAIN, BUILTIN, TRAINED, ZSTD = "plain TEXT", "tarvex built-in", "tarvex trained", "zstd -19 + dict"
FORMS = (PLAIN, BUILTIN, TRAINED, ZSTD)
TARVEX_FORMS = (BUILTIN, TRAINED)

SIZE_GOAL = 0.80  # trained tarvex at most this share of the zstd database: at least 20% smaller
POINT_GOAL = 1.2  # times the plain table's point SELECT
SCAN_GOAL = 1.5  # times the zstd table's full scan
MAINTENANCE_GOAL_S = 10.0

INSERT = "INSERT INTO t(id, body) VALUES (?, ?)"
POINT_SELECT = "SELECT body FROM t WHERE id = ?"
SCAN = "SELECT body FROM t"
JOINED_SELECT = "SELECT sum(length(t.body)) FROM temp.probe JOIN t ON t.id = probe.id"


@dataclasses.dataclass
class Database:
    """One form of one table: its file and open connection, and what building it gave."""
    form: str
    path: pathlib.Path
    connection: object
    extra_bytes: int = 0  # the models or the dictionary stored in it
    notes: dict = dataclasses.field(default_factory=dict)
    size: int = 0


# ---- inputs ---------------------------------------------------------------------

def read_tables(corpus):
    """Table name -> its texts, one a row."""
    entries = common.read_short_texts(corpus)
    lines = [line for path in sorted(corpus.glob("*.txt"))
             for line in common.split_lines(common.read_corpus_file(path))]
    return {"changelog entries": entries, "book lines": lines}


def maintenance_texts(tables, count):
    """`count` rows: the texts of every table one after another, again from the start as often as needed."""
    every = [text for texts in tables.values() for text in texts]
    return list(itertools.islice(itertools.cycle(every), count))


# ---- the four forms -------------------------------------------------------------

def connect(path, tarvex_loaded):
    import apsw
    import tarvex.sqlite

    connection = apsw.Connection(str(path))
    if tarvex_loaded:
        tarvex.sqlite.load(connection)
    return connection


def value(connection, query, *parameters):
    return next(iter(connection.execute(query, parameters)))[0]


def insert_all(connection, texts):
    """Every text in one transaction, ids from 1."""
    connection.execute("BEGIN")
    connection.executemany(INSERT, enumerate(texts, start=1))
    connection.execute("COMMIT")


def plain_database(folder, table):
    path = folder / f"{table} plain.db"
    connection = connect(path, False)
    connection.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)")
    return Database(PLAIN, path, connection)


def tarvex_database(folder, table, form=BUILTIN):
    path = folder / f"{table} {form}.db"
    connection = connect(path, True)
    connection.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)")
    value(connection, "SELECT tarvex_enable('t', 'body')")
    return Database(form, path, connection)


def trained_database(folder, table, texts):
    """Enabled and filled on the built-in tables, then one maintenance call trains its model and recodes."""
    database = tarvex_database(folder, table, TRAINED)
    connection = database.connection
    insert_all(connection, texts)
    maintenance = timed_maintenance(connection)
    database.notes = maintenance
    database.extra_bytes = value(connection, "SELECT coalesce(sum(length(model)), 0) FROM tarvex_models")
    return database


def timed_maintenance(connection):
    start_wall, start_cpu = time.perf_counter(), time.thread_time()
    answer = value(connection, "SELECT tarvex_maintenance()")
    return {"wall": time.perf_counter() - start_wall, "cpu": time.thread_time() - start_cpu,
            "report": json.loads(answer), "json": answer}


def zstd_functions(connection, dictionary):
    """zstd_compress(text) and zstd_decompress(frame) on the connection, both with the dictionary."""
    import zstandard

    data = zstandard.ZstdCompressionDict(dictionary)
    compressor = zstandard.ZstdCompressor(level=ZSTD_LEVEL, dict_data=data, write_checksum=False,
                                          write_content_size=False, write_dict_id=False)
    decompressor = zstandard.ZstdDecompressor(dict_data=data)

    def compress(text):
        return None if text is None else compressor.compress(text.encode("utf-8"))

    def decompress(frame):
        # The frames carry no content size, which the one-shot decompress() needs: the streaming
        # object reads them to their end without a bound on the text's length.
        return None if frame is None else decompressor.decompressobj().decompress(frame).decode("utf-8")

    connection.create_scalar_function("zstd_compress", compress, 1, deterministic=True)
    connection.create_scalar_function("zstd_decompress", decompress, 1, deterministic=True)


def zstd_database(folder, table, dictionary):
    """Frames in a backing table, read and written through a view with the same SQL as the other forms."""
    path = folder / f"{table} zstd {len(dictionary)}.db"
    connection = connect(path, False)
    connection.execute("""
        CREATE TABLE zstd_dict(id INTEGER PRIMARY KEY, dict BLOB);
        CREATE TABLE _zstd_t(id INTEGER PRIMARY KEY, body BLOB);
        CREATE VIEW t AS SELECT id, zstd_decompress(body) AS body FROM _zstd_t;
        CREATE TRIGGER _zstd_t_insert INSTEAD OF INSERT ON t
            BEGIN INSERT INTO _zstd_t(id, body) VALUES (NEW.id, zstd_compress(NEW.body)); END;
        CREATE TRIGGER _zstd_t_delete INSTEAD OF DELETE ON t BEGIN DELETE FROM _zstd_t WHERE id = OLD.id; END;
    """)
    connection.execute("INSERT INTO zstd_dict(id, dict) VALUES (1, ?)", (dictionary,))
    # What a reader of the file does: the dictionary comes from the database itself.
    zstd_functions(connection, value(connection, "SELECT dict FROM zstd_dict WHERE id = 1"))
    return Database(ZSTD, path, connection, extra_bytes=len(dictionary))


def vacuumed_size(database):
    database.connection.execute("VACUUM")
    database.size = database.path.stat().st_size
    return database.size


def best_zstd_database(folder, table, texts):
    """The smallest database over the dictionary sizes; every size tried is in the notes (or why it was not)."""
    import zstandard

    samples = [text.encode("utf-8") for text in texts]
    tried, best = {}, None
    for size in DICTIONARY_SIZES:
        start = time.thread_time()
        try:
            dictionary = zstandard.train_dictionary(size, samples).as_bytes()
        except zstandard.ZstdError as error:
            tried[size] = {"error": str(error)}
            continue
        seconds = time.thread_time() - start
        database = zstd_database(folder, table, dictionary)
        insert_all(database.connection, texts)
        tried[size] = {"bytes": vacuumed_size(database), "dictionary": len(dictionary), "seconds": seconds}
        if best is None or database.size < best.size:
            if best is not None:
                discard(best)
            best = database
        else:
            discard(database)
    if best is not None:
        best.notes = {"tried": tried}
    return best, tried


def discard(database):
    database.connection.close()
    database.path.unlink()


def build_databases(folder, table, texts):
    """Form -> Database, each already holding the table's rows once; zstd is missing when no dictionary trained."""
    databases = {PLAIN: plain_database(folder, table), BUILTIN: tarvex_database(folder, table),
                 TRAINED: trained_database(folder, table, texts)}
    zstd, tried = best_zstd_database(folder, table, texts)
    if zstd is not None:
        databases[ZSTD] = zstd
    return databases, tried


def read_back(database):
    return [body for (body,) in database.connection.execute("SELECT body FROM t ORDER BY id")]


# ---- timing ---------------------------------------------------------------------

def insert_contenders(databases, texts):
    def contender(connection):
        return (lambda: connection.execute("DELETE FROM t"), lambda: insert_all(connection, texts))
    return {form: contender(database.connection) for form, database in databases.items()}


def point_contenders(databases, ids):
    def contender(connection):
        def select():
            for key in ids:
                for (_body,) in connection.execute(POINT_SELECT, (key,)):
                    pass
        return None, select
    return {form: contender(database.connection) for form, database in databases.items()}


def joined_contenders(databases, ids):
    """The same lookups in one statement, the ids in a temporary table: the per-row cost without Python's."""
    def contender(connection):
        connection.execute("CREATE TEMP TABLE probe(id INTEGER)")
        connection.executemany("INSERT INTO temp.probe(id) VALUES (?)", ((key,) for key in ids))
        return None, lambda: value(connection, JOINED_SELECT)
    return {form: contender(database.connection) for form, database in databases.items()}


def scan_contenders(databases):
    def contender(connection):
        return None, lambda: sum(len(body) for (body,) in connection.execute(SCAN))
    return {form: contender(database.connection) for form, database in databases.items()}


def measure_table(folder, table, texts, rounds):
    """Sizes, times and notes of every form of one table; raises RuntimeError when a form loses a text."""
    databases, tried = build_databases(folder, table, texts)
    inserts = common.interleaved(insert_contenders(databases, texts), min(rounds, INSERT_ROUNDS))
    for database in databases.values():
        vacuumed_size(database)
        if read_back(database) != texts:
            raise RuntimeError(f"{table}, {database.form}: the database did not give back its texts")
    ids = random.Random(f"{SEED} {table}").choices(range(1, len(texts) + 1), k=POINT_QUERIES)
    points = common.interleaved(point_contenders(databases, ids), rounds)
    joined = common.interleaved(joined_contenders(databases, ids), rounds)
    scans = common.interleaved(scan_contenders(databases), rounds)
    result = {
        "rows": len(texts), "bytes": common.utf8_size(texts), "forms": list(databases), "tried": tried,
        "size": {form: database.size for form, database in databases.items()},
        "extra": {form: database.extra_bytes for form, database in databases.items()},
        "notes": {form: database.notes for form, database in databases.items()},
        "insert": {form: timing.thread for form, timing in inserts.items()},
        "insert_wall": {form: timing.wall for form, timing in inserts.items()},
        "point": {form: timing.thread / POINT_QUERIES for form, timing in points.items()},
        "joined": {form: timing.thread / POINT_QUERIES for form, timing in joined.items()},
        "scan": {form: timing.thread / len(texts) for form, timing in scans.items()},
    }
    for database in databases.values():
        database.connection.close()
    return result


def measure_maintenance(folder, texts):
    """One tarvex_maintenance() call on a freshly enabled and filled table of `texts`."""
    database = tarvex_database(folder, "maintenance")
    insert_all(database.connection, texts)
    measured = timed_maintenance(database.connection)
    lost = read_back(database) != texts
    database.connection.close()
    if lost:
        raise RuntimeError("maintenance: the table did not give back its texts")
    return {"rows": len(texts), "bytes": common.utf8_size(texts), **measured}


# ---- goals ----------------------------------------------------------------------

def goals(results, maintenance):
    rows = []
    for table, result in results.items():
        size, point, scan = result["size"], result["point"], result["scan"]
        if ZSTD in size:
            rows.append(common.Goal(f"{table}: trained tarvex database / zstd -19 + dict database "
                                   "(at least 20% smaller)", size[TRAINED] / size[ZSTD], SIZE_GOAL, at_most=True))
        for form in TARVEX_FORMS:
            rows.append(common.Goal(f"{table}: point SELECT, {form} time / plain TEXT", point[form] / point[PLAIN],
                                   POINT_GOAL, at_most=True))
        if ZSTD in scan:
            for form in TARVEX_FORMS:
                rows.append(common.Goal(f"{table}: full scan, {form} time / zstd -19 + dict", scan[form] / scan[ZSTD],
                                       SCAN_GOAL, at_most=True))
    rows.append(common.Goal(f"tarvex_maintenance() on {maintenance['rows']:,} rows, wall time", maintenance["wall"],
                           MAINTENANCE_GOAL_S, at_most=True, unit=" s"))
    return rows


# ---- report ---------------------------------------------------------------------

def ratio(numerator, denominator):
    return f"{numerator / denominator:.3f}" if denominator else "—"


def size_table(result):
    size, plain, zstd = result["size"], result["size"][PLAIN], result["size"].get(ZSTD)
    rows = []
    for form in result["forms"]:
        extra = result["extra"][form]
        stored = {TRAINED: f"model: {extra:,}", ZSTD: f"dictionary: {extra:,}"}.get(form, "—")
        rows.append([form, f"{size[form]:,}", ratio(size[form], plain),
                     ratio(size[form], zstd) if zstd else "—", stored])
    return common.table(("form", "database bytes", "/ plain TEXT", f"/ {ZSTD}", "model or dictionary bytes"), rows)


def dictionary_table(tried):
    rows = []
    for size, outcome in tried.items():
        if "error" in outcome:
            rows.append([f"{size // 1024} KB", f"skipped: {outcome['error']}", "", ""])
        else:
            rows.append([f"{size // 1024} KB", f"{outcome['dictionary']:,}", f"{outcome['bytes']:,}",
                         f"{outcome['seconds']:.2f}"])
    return common.table(("asked", "dictionary bytes", "database bytes", "training CPU s"), rows)


def speed_table(result):
    rows, point, joined, scan = [], result["point"], result["joined"], result["scan"]
    zstd = ZSTD in result["forms"]
    for form in result["forms"]:
        rows.append([form, f"{result['rows'] / result['insert'][form] * 1e9:,.0f}",
                     f"{result['rows'] / result['insert_wall'][form] * 1e9:,.0f}",
                     f"{point[form] / 1e3:.2f}", ratio(point[form], point[PLAIN]),
                     f"{joined[form] / 1e3:.2f}", ratio(joined[form], joined[PLAIN]),
                     f"{scan[form]:,.0f}", ratio(scan[form], scan[ZSTD]) if zstd else "—"])
    return common.table(("form", "insert rows/s (CPU)", "insert rows/s (wall)", "point SELECT µs",
                         "/ plain TEXT", "lookup in one statement µs", "/ plain TEXT", "full scan ns/row",
                         f"/ {ZSTD}"), rows)


def table_section(table, result):
    trained = result["notes"][TRAINED]
    parts = [
        f"## {table}",
        f"{result['rows']:,} rows, {result['bytes']:,} UTF-8 bytes of text "
        f"({result['bytes'] / result['rows']:.1f} bytes a row on average).",
        size_table(result),
        speed_table(result),
        f"The trained form's `tarvex_maintenance()` took {trained['wall']:.2f} s of wall time "
        f"({trained['cpu']:.2f} s of CPU time) and answered `{trained['json']}`.",
        f"zstd dictionaries tried (all {result['rows']:,} texts as samples; the smallest database is the one "
        "above):\n\n" + dictionary_table(result["tried"]),
    ]
    return "\n\n".join(parts)


def maintenance_section(maintenance):
    return "\n\n".join([
        "## Maintenance of a large table",
        f"{maintenance['rows']:,} rows ({maintenance['bytes']:,} UTF-8 bytes): the changelog entries, then the "
        "book lines, again from the start until the count is reached. The table was enabled, filled through its "
        f"virtual table in one transaction, then one `tarvex_maintenance()` call trained the model and recoded every row: "
        f"**{maintenance['wall']:.2f} s** of wall time, {maintenance['cpu']:.2f} s of CPU time. It answered "
        f"`{maintenance['json']}`.",
    ])


def method_notes(rounds, insert_rounds):
    sizes = ", ".join(f"{size // 1024}" for size in DICTIONARY_SIZES)
    return f"""\
- **Databases**: every form of a table is a file of its own (SQLite's default page size and rollback
  journal), `VACUUM`ed before its size is taken; the size counts the whole file, models and dictionaries
  included. Every database gives back every text, in order, before anything is timed.
- **Forms**: *plain TEXT* is `CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)`. *tarvex built-in* is
  the same table after `tarvex_enable('t', 'body')`, rows inserted through its virtual table, so they are coded
  with the built-in tables, and no maintenance. *tarvex trained* is filled the same way, then one
  `tarvex_maintenance()` trains a model on the column and recodes the rows; the timed inserts that follow
  go through the virtual table with that model in place. *zstd -19 + dict* keeps frames in `_zstd_t(id INTEGER
  PRIMARY KEY, body BLOB)` behind a view `t` whose `body` column is `zstd_decompress(body)`, with an
  INSTEAD OF INSERT trigger calling `zstd_compress(NEW.body)`: the same SQL reads and writes every form.
  The two functions are Python callables registered on the connection (APSW's `create_scalar_function`),
  with the dictionary read from the database's `zstd_dict(id INTEGER PRIMARY KEY, dict BLOB)`; frames
  carry no dictionary id, checksum or content size (`ZstdCompressor(level={ZSTD_LEVEL}, dict_data=d,
  write_checksum=False, write_content_size=False, write_dict_id=False)`). Dictionaries of {sizes} KB come
  from `zstandard.train_dictionary(size, every text of the column)`; the one whose database is smallest
  is kept. tarvex's functions are C; zstd's pay for a call into Python per row, which is part of
  what this form costs through SQL.
- **Times**: CPU time of the calling thread (`time.thread_time_ns`), on which SQLite and every function
  it calls run; the median of {rounds} rounds for the point SELECTs and scans, {insert_rounds} for the
  inserts. In a round every form of the table runs once, in turn, the order reversed every other round;
  the garbage collector is off while timing. Ratios between forms of one table hold on a busy machine;
  the absolute figures do not.
- **Insert**: `DELETE FROM t` (untimed), then `BEGIN`, `executemany("{INSERT}")` over every row, ids
  from 1, and `COMMIT`; wall time (`time.perf_counter_ns`) is shown beside the CPU time, since the commit
  also waits for the disk.
- **Point SELECT**: `{POINT_SELECT}` for {POINT_QUERIES:,} ids drawn at random (a fixed seed) from the
  table, each row read in Python; the mean per query, APSW's per-query cost in Python included for
  every form alike. *Lookup in one statement* reads the same rows without a round trip to Python per
  row: the ids in a temporary table, `{JOINED_SELECT}`, time per row.
- **Full scan**: `{SCAN}`, the lengths of every text summed in Python; time per row.
- **Maintenance**: wall (`time.perf_counter`) and CPU time of the one call, on a table enabled and
  filled through its virtual table just before."""


def markdown(info, tarvex, rounds, insert_rounds, goal_rows, results, maintenance, command):
    return "\n\n".join([
        "# tarvex in SQLite against plain TEXT and zstd with a dictionary",
        f"Produced by `{command}`: {common.setup_line(info, ('zstandard', 'apsw', 'SQLite'))} "
        f"tarvex {tarvex.__version__} imported from `{pathlib.Path(tarvex.__file__).parent}`.",
        "## Goals",
        common.goal_table(goal_rows),
        *(table_section(table, result) for table, result in results.items()),
        maintenance_section(maintenance),
        "## How it was measured",
        method_notes(rounds, insert_rounds),
    ]) + "\n"


# ---- main -----------------------------------------------------------------------

def main(argv):
    parser = common.options(__name__, __doc__, rounds=ROUNDS, quick_rounds=QUICK_ROUNDS)
    parser.add_argument("--maintenance-rows", type=int, default=MAINTENANCE_ROWS,
                        help=f"rows of the table one maintenance call is timed on (default {MAINTENANCE_ROWS:,})")
    args = parser.parse_args(argv)
    if args.maintenance_rows < 1:
        parser.error("--maintenance-rows must be at least 1")
    if missing := common.missing_from_corpus(args.corpus, [common.CHANGELOG], any_txt=True):
        return common.no_corpus(__name__, args.corpus, missing)
    rounds = common.chosen_rounds(args, ROUNDS, QUICK_ROUNDS)
    insert_rounds = min(rounds, INSERT_ROUNDS)
    partial = rounds != ROUNDS or args.corpus != common.CORPUS or args.maintenance_rows != MAINTENANCE_ROWS
    out = common.results_folder(args, partial)

    import apsw
    import tarvex
    import tarvex.sqlite

    try:
        tarvex.sqlite.loadable_path()
    except tarvex.TarvexError as error:
        print(f"sqlite: {error} (it is built where SQLite's headers are: make system-packages)", file=sys.stderr)
        return 2
    info = common.machine_info()
    info["commit"] = common.module_commit(pathlib.Path(tarvex.__file__).parent, info["commit"])
    info["versions"] |= {"apsw": apsw.apsw_version(), "SQLite": apsw.sqlite_lib_version()}
    tables = read_tables(args.corpus)
    results = {}
    try:
        with tempfile.TemporaryDirectory(prefix="tarvex-sqlite-") as temporary:
            folder = pathlib.Path(temporary)
            for table, texts in tables.items():
                results[table] = measure_table(folder, table, texts, rounds)
                print(f"sqlite: {table} measured", file=sys.stderr, flush=True)
            maintenance = measure_maintenance(folder, maintenance_texts(tables, args.maintenance_rows))
            print(f"sqlite: maintenance of {args.maintenance_rows:,} rows measured", file=sys.stderr, flush=True)
    except RuntimeError as error:
        print(f"sqlite: {error}", file=sys.stderr)
        return 1
    info["load_after"] = os.getloadavg()[0]

    goal_rows = goals(results, maintenance)
    command = common.command_line(__name__, argv)
    document = markdown(info, tarvex, rounds, insert_rounds, goal_rows, results, maintenance, command)
    common.publish(document, out, "sqlite.md")
    return 0
