"""tarvex Python extension module"""

# The extension as the package's own modules see it. Its public calls are
# typed once, in __init__.pyi, where users meet them, and only re-exported
# here; the private calls below serve tarvex.sqlite.

from collections.abc import Callable

from . import (
    Model as Model,
    compress as compress,
    compress_many as compress_many,
    decompress as decompress,
    decompress_bytes as decompress_bytes,
    decompress_many as decompress_many,
    train as train,
)

__version__: str

def _decode_record(record: bytes, model_for: Callable[[int], Model], max_length: int | None, /) -> str:
    """The text of a database record; model_for(number) gives a stored model"""

def _model_content_bytes(model: Model, /) -> int:
    """The bytes of a model's word list and router text"""
