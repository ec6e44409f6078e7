"""The codecs the benchmark compares, one row each.

Each row says which package it needs (the codec is skipped when that package
is missing), the options shown in the tables, whether it takes and gives back
`str` (tarvex, smaz, unishox2) or `bytes` (the rest), whether it is measured on
short texts only, and how to make its compress and decompress functions from
the imported package.
"""

from dataclasses import dataclass
from typing import Callable


@dataclass(frozen=True)
class Codec:
    name: str
    package: str  # the module to import
    options: str  # as shown in the tables
    make: Callable  # make(module, zstd_dictionary or None) -> (compress, decompress)
    text_api: bool = False  # str in and out; otherwise bytes
    short_only: bool = False  # measured on lines and paragraphs only
    dictionary: bool = False  # needs a zstd dictionary trained on another file


def make_tarvex(tarvex, _dictionary):
    return tarvex.compress, tarvex.decompress


def make_zlib(level):
    def make(zlib, _dictionary):
        return (lambda data: zlib.compress(data, level)), zlib.decompress

    return make


def make_bz2(bz2, _dictionary):
    return (lambda data: bz2.compress(data, 9)), bz2.decompress


def make_lzma(lzma, _dictionary):
    preset = 9 | lzma.PRESET_EXTREME
    return (lambda data: lzma.compress(data, preset=preset)), lzma.decompress


def make_zstd(zstandard, dictionary):
    shared = zstandard.ZstdCompressionDict(dictionary) if dictionary else None
    compressor = zstandard.ZstdCompressor(level=19, dict_data=shared)
    decompressor = zstandard.ZstdDecompressor(dict_data=shared)
    return compressor.compress, decompressor.decompress


def make_brotli(brotli, _dictionary):
    return (lambda data: brotli.compress(data, quality=11)), brotli.decompress


def make_smaz(smaz, _dictionary):
    return smaz.compress, smaz.decompress


def make_unishox2(unishox2, _dictionary):
    # unishox2.decompress needs the original length, so the stream carries it
    # in front (LEB128), and its size counts here like any other header.
    def compress(text):
        data, length = unishox2.compress(text)
        return leb128(length) + data

    def decompress(stream):
        length, start = read_leb128(stream)
        return unishox2.decompress(stream[start:], length)

    return compress, decompress


def leb128(number):
    out = bytearray()
    while True:
        low, number = number & 0x7F, number >> 7
        out.append(low | (0x80 if number else 0))
        if not number:
            return bytes(out)


def read_leb128(data):
    number = shift = 0
    for position, byte in enumerate(data):
        number |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return number, position + 1
    raise ValueError("truncated length prefix")


CODECS = [
    Codec("tarvex", "tarvex", "defaults", make_tarvex, text_api=True),
    Codec("zlib-6", "zlib", "level 6", make_zlib(6)),
    Codec("zlib-9", "zlib", "level 9", make_zlib(9)),
    Codec("bz2-9", "bz2", "level 9", make_bz2),
    Codec("lzma-9e", "lzma", "preset 9 extreme, xz container", make_lzma),
    Codec("zstd-19", "zstandard", "level 19", make_zstd),
    Codec("zstd-19+dict", "zstandard", "level 19, 16 KB dictionary trained on another file",
          make_zstd, short_only=True, dictionary=True),
    Codec("brotli-11", "brotli", "quality 11", make_brotli),
    Codec("smaz", "smaz", "smaz-py3", make_smaz, text_api=True, short_only=True),
    Codec("unishox2", "unishox2", "unishox2-py3, length prefix counted", make_unishox2,
          text_api=True, short_only=True),
]

BY_NAME = {codec.name: codec for codec in CODECS}
