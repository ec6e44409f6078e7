# tarvex: a word-level compressor for English text.
#
# The codec, Model and train come from the C++ extension (tarvex._core) as
# they are, so that tarvex.compress is the extension's own function, with its
# docstring and signature text. The .tvx file format (open, compress_file,
# decompress_file, describe) is plain Python over the codec, as gzip.py is
# over zlib; every exception the package raises is defined in _errors.
#
# The order of these imports does not matter: no submodule imports tarvex
# itself, each takes what it needs from the module that defines it, and the
# extension looks its error classes up in tarvex._errors only when it raises.
from ._errors import BadTvxFile, CorruptStream, InvalidModel, MissingModel, OutputTooLong, TarvexError, TextTooLong
from ._core import (
    Model, __doc__, __version__, compress, compress_many, decompress, decompress_bytes, decompress_many, train,
)
from ._tvx import (
    DEFAULT_FRAME_SIZE, FORMAT_VERSION, MAGIC, MAX_FRAME_STREAM, MAX_FRAME_TEXT, MIN_FRAME_SIZE, FileInfo, FrameInfo,
    TvxFile, compress_file, decompress_file, describe, open,
)

__all__ = [
    "DEFAULT_FRAME_SIZE", "FORMAT_VERSION", "MAGIC", "MAX_FRAME_STREAM", "MAX_FRAME_TEXT", "MIN_FRAME_SIZE",
    "BadTvxFile", "CorruptStream", "FileInfo", "FrameInfo", "InvalidModel", "MissingModel", "Model", "OutputTooLong",
    "TarvexError", "TextTooLong", "TvxFile",
    "compress", "compress_file", "compress_many", "decompress", "decompress_bytes", "decompress_file",
    "decompress_many", "describe",
    "open", "train",
]
