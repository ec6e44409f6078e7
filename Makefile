# Two entry points: `make demo` (the main job) and `make test` (every test).
# Both set up what they need on their own; running them twice is cheap.

SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
STAMP_DEV := $(VENV)/.dev-installed
STAMP_MODULE := $(VENV)/.module-installed
MODULE_SOURCES := $(shell find src python -type f 2>/dev/null) CMakeLists.txt pyproject.toml

.PHONY: demo test test-cpp test-python setup clean

demo: $(STAMP_MODULE)
	@bash tools/demo.sh $(PY)

test: test-cpp test-python

setup: $(STAMP_MODULE)

$(VENV)/bin/python:
	@bash tools/setup-system.sh
	"$$(bash tools/find-python.sh)" -m venv $(VENV)

$(STAMP_DEV): requirements-dev.txt | $(VENV)/bin/python
	$(PY) -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
	@touch $@

$(STAMP_MODULE): $(STAMP_DEV) $(MODULE_SOURCES)
	$(PY) -m pip install --quiet --disable-pip-version-check --no-build-isolation .
	@touch $@

test-cpp: $(STAMP_DEV)
	@bash tools/setup-system.sh
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=ON -DTARVEX_BUILD_MODULE=OFF >/dev/null
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(CPP_BUILD)
	cd $(CPP_BUILD) && PATH="$(CURDIR)/$(VENV)/bin:$$PATH" ctest --output-on-failure

test-python: $(STAMP_MODULE)
	$(PY) -m pytest -q tests/python

clean:
	rm -rf build $(VENV)
