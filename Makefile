# Two entry points: `make demo` (the main job) and `make test` (every test).
# Both set up what they need on their own; running them twice is cheap.
# `make demo` needs only CPython 3.13 and a C++ compiler, no root: the Python
# packages go into .venv. The C++ test targets install their system packages
# (GoogleTest, clang) themselves, which needs root when they are missing.

SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
SANITIZE_BUILD := build/sanitize
SCALAR_BUILD := build/scalar
TSAN_BUILD := build/tsan
# `make fuzz` runs each fuzz target this long; `make test` runs a short smoke run.
FUZZ_SECONDS ?= 1200
FUZZ_SMOKE_SECONDS ?= 20
# How many targets `make fuzz` runs side by side (make fuzz FUZZ_JOBS=2).
FUZZ_JOBS ?= 1
STAMP_BUILD := $(VENV)/.build-installed
STAMP_DEV := $(VENV)/.dev-installed
STAMP_MODULE := $(VENV)/.module-installed
STAMP_BENCH := $(VENV)/.bench-installed
MODULE_SOURCES := $(shell find src python -type f 2>/dev/null) CMakeLists.txt pyproject.toml

.PHONY: demo test test-cpp test-scalar sanitize-build test-sanitize test-tsan fuzz-smoke fuzz test-python setup clean

demo: $(STAMP_MODULE)
	@bash tools/demo.sh $(PY)

# The corpus check first: without ../shared the run stops at once, not after
# the minutes that installing the packages takes.
test: corpus-check test-cpp test-scalar test-sanitize test-tsan fuzz-smoke test-python

setup: $(STAMP_MODULE) $(STAMP_DEV)

# The tests read the texts of ../shared/corpus: without them each test target
# stops before its work with one message, instead of failing late and obscurely.
.PHONY: corpus-check system-packages
system-packages:
	@bash tools/setup-system.sh python

test-cpp test-scalar test-sanitize test-tsan fuzz-smoke test-python: | corpus-check
corpus-check:
	@bash tools/check-corpus.sh

$(VENV)/bin/python:
	"$$(bash tools/find-python.sh)" -m venv $(VENV)

# The demo needs only what builds the module; the tests need the rest.
$(STAMP_BUILD): requirements-build.txt | $(VENV)/bin/python
	$(PY) -m pip install --quiet --disable-pip-version-check -r requirements-build.txt
	@touch $@

$(STAMP_DEV): requirements-dev.txt requirements-build.txt | $(VENV)/bin/python
	$(PY) -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
	@touch $@

$(STAMP_MODULE): $(STAMP_BUILD) $(MODULE_SOURCES)
	$(PY) -m pip install --quiet --disable-pip-version-check --no-build-isolation .
	@touch $@

test-cpp: $(STAMP_DEV)
	@bash tools/setup-system.sh
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=ON -DTARVEX_BUILD_MODULE=OFF >/dev/null
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(CPP_BUILD)
	cd $(CPP_BUILD) && PATH="$(CURDIR)/$(VENV)/bin:$$PATH" ctest --output-on-failure

# The unit tests of the code that has SSE2 paths, again with the plain C++
# in place of the SSE2 code, which every x86-64 build would otherwise take.
# The files of src that test __SSE2__ decide the list: each lies in a
# subsystem (src/NAME), whose own program test_NAME runs its code, and whose
# tests carry the ctest label NAME. Today they are src/entropy/sum_blocks.h,
# src/text/candidate_rings.h and src/codec/decompressor.cpp; the other
# programs would only run the same plain code again. The first step fails
# when a file of src with an SSE2 path lies in a subsystem the list leaves out.
SCALAR_SUBSYSTEMS := entropy text codec
scalar_nothing :=
scalar_space := $(scalar_nothing) $(scalar_nothing)
SCALAR_LABELS := ^($(subst $(scalar_space),|,$(SCALAR_SUBSYSTEMS)))$$
test-scalar: $(STAMP_DEV)
	@uncovered=$$(grep -rl --include='*.h' --include='*.cpp' '__SSE2__' src | cut -d/ -f2 | sort -u | grep -vx $(SCALAR_SUBSYSTEMS:%=-e %)); \
	if [ -n "$$uncovered" ]; then \
	  echo "test-scalar: src/ has SSE2 code in" $$uncovered "which SCALAR_SUBSYSTEMS leaves out" >&2; exit 1; fi
	@bash tools/setup-system.sh
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(SCALAR_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=ON -DTARVEX_BUILD_MODULE=OFF -DTARVEX_SCALAR=ON >/dev/null
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(SCALAR_BUILD) --target $(SCALAR_SUBSYSTEMS:%=test_%)
	cd $(SCALAR_BUILD) && PATH="$(CURDIR)/$(VENV)/bin:$$PATH" ctest --output-on-failure -L '$(SCALAR_LABELS)'

# The same unit tests again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding aborts), plus the fuzz targets.
sanitize-build: $(STAMP_DEV)
	@bash tools/setup-system.sh
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=ON -DTARVEX_BUILD_FUZZERS=ON -DTARVEX_BUILD_MODULE=OFF >/dev/null
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(SANITIZE_BUILD)

test-sanitize: sanitize-build
	cd $(SANITIZE_BUILD) && UBSAN_OPTIONS=print_stacktrace=1 PATH="$(CURDIR)/$(VENV)/bin:$$PATH" ctest --output-on-failure

# The tests that run code on several threads at once, built by clang with
# ThreadSanitizer (any data race aborts), the C library's program among them
# (four threads share one model). Only their three programs are built.
TSAN_TESTS := ^(RunBatch|ModelBatch)\.|^capi\.c_program$$
test-tsan: $(STAMP_DEV)
	@bash tools/setup-system.sh
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=ON -DTARVEX_BUILD_MODULE=OFF -DTARVEX_TSAN=ON >/dev/null
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(TSAN_BUILD) --target test_codec test_model test_capi
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" PATH="$(CURDIR)/$(VENV)/bin:$$PATH" ctest --output-on-failure -R '$(TSAN_TESTS)'

# Two targets at a time: nothing else runs beside the smoke run, and it
# halves the two minutes that six targets one after another take.
fuzz-smoke: sanitize-build
	FUZZ_JOBS=2 bash tools/fuzz.sh $(SANITIZE_BUILD) $(FUZZ_SMOKE_SECONDS)

# Fuzzes every target tests/fuzz/CMakeLists.txt lists for FUZZ_SECONDS each
# (make fuzz FUZZ_SECONDS=3600).
fuzz: sanitize-build
	FUZZ_JOBS=$(FUZZ_JOBS) bash tools/fuzz.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS)

# The SQLite extension builds only where SQLite's headers are, and its tests
# run the sqlite3 shell: both come before the module is built.
test-python: system-packages $(STAMP_MODULE) $(STAMP_DEV)
	$(PY) -m pytest -q tests/python

# Every measurement of bench/, in turn, each in a process of its own:
# `.venv/bin/python -m bench --help` lists them in the order they run, and
# `.venv/bin/python -m bench NAME` runs one. Writes bench/results/ and prints
# the tables; stops at the first measurement that fails.
# Packages marked "optional" in bench/requirements.txt may fail to install:
# the benchmark then skips their codecs (delete $(STAMP_BENCH) to try again).
# gzip, xz, zstd and GNU time come from tools/setup-bench-system.sh (as root;
# without root a missing one is skipped with a note).
.PHONY: bench
bench: $(STAMP_MODULE) $(STAMP_BENCH)
	@bash tools/setup-bench-system.sh
	$(PY) -m bench all

$(STAMP_BENCH): bench/requirements.txt | $(VENV)/bin/python
	@while read -r requirement note; do \
	  case "$$requirement" in ''|\#*) continue;; esac; \
	  if [[ "$$note" == *optional* ]]; then \
	    $(PY) -m pip install --quiet --disable-pip-version-check "$$requirement" \
	      || echo "bench: optional $$requirement did not install; its codec will be skipped" >&2; \
	  else \
	    $(PY) -m pip install --quiet --disable-pip-version-check "$$requirement" || exit 1; \
	  fi; \
	done < bench/requirements.txt
	@touch $@

clean:
	rm -rf build $(VENV)
