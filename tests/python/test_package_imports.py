"""No module of tarvex imports the package itself: each takes what it needs from the module that defines it.

Else a module that reads a name from the half-loaded package works or
breaks with the order of tarvex/__init__.py's imports.
"""

import ast
import os
import pathlib
import subprocess
import sys

import pytest

import tarvex

PACKAGE = pathlib.Path(tarvex.__file__).parent
SUBPACKAGES = {path.name for path in PACKAGE.iterdir() if path.is_dir() and (path / "__init__.py").exists()}
SUBMODULES = {path.stem for path in PACKAGE.glob("*.py") if path.stem != "__init__"} | SUBPACKAGES | {
    path.name.split(".")[0] for path in PACKAGE.glob("*.so")}


def module_name(path):
    parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


MODULES = sorted(module_name(path) for path in PACKAGE.rglob("*.py") if path.name != "__main__.py")


def upward_imports(path):
    """Each import in the file that reaches for a name of the package itself, as a line of text."""
    package = module_name(path).split(".")
    if path.name != "__init__.py":
        package = package[:-1]
    found = []
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            found += [f"line {node.lineno}: import {alias.name}" for alias in node.names
                      if alias.name.split(".")[0] == "tarvex"]
        elif isinstance(node, ast.ImportFrom):
            base = package[:len(package) - node.level + 1] if node.level else []
            source = ".".join(base + (node.module.split(".") if node.module else []))
            # `from . import _core` takes a module, which does not need the package's own names.
            found += [f"line {node.lineno}: from {source} import {alias.name}" for alias in node.names
                      if source == "tarvex" and alias.name not in SUBMODULES]
    return found


def test_no_module_reaches_for_the_package_itself():
    found = {str(path.relative_to(PACKAGE)): imports for path in sorted(PACKAGE.rglob("*.py"))
             if (imports := upward_imports(path))}
    assert found == {}


@pytest.mark.parametrize("order", [MODULES, MODULES[::-1]], ids=["in order", "in reverse"])
def test_every_submodule_imports_without_the_package_init(order):
    # The package as an empty shell: a module that read any name from tarvex/__init__.py would fail.
    program = ("import importlib, importlib.util, sys, types\n"
               "spec = importlib.util.find_spec('tarvex')\n"
               "shell = types.ModuleType('tarvex')\n"
               "shell.__path__ = list(spec.submodule_search_locations)\n"
               "sys.modules['tarvex'] = shell\n"
               "for name in sys.argv[1:]:\n"
               "    importlib.import_module(name)\n")
    modules = [name for name in order if name != "tarvex"]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(map(os.path.abspath, sys.path[1:]))}
    done = subprocess.run([sys.executable, "-c", program, *modules], env=env, capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, ""), modules
