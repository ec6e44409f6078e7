"""tarvex's benchmarks: `python -m bench --help` lists the measurements (bench/__main__.py)."""
