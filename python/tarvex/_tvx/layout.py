"""The bytes of a .tvx file, version 1: constants, and packing and unpacking its records.

A file is one or more members back to back. A member is the magic number and
the version byte, zero or more frames, then an end marker. Every integer is
unsigned and little-endian. docs/FORMAT.md describes the layout in full.
"""

import struct
import zlib
from typing import NamedTuple

from .._errors import BadTvxFile

MiB = 1 << 20

# PNG's trick: a high-bit first byte shows a 7-bit transfer, CR LF and LF a
# transfer that rewrote line endings, ^Z stops `type` on DOS. No bare tarvex
# stream can begin like this (see docs/FORMAT.md).
MAGIC = b"\x89TVX\r\n\x1a\n"
FORMAT_VERSION = 1
MEMBER_HEADER = MAGIC + bytes([FORMAT_VERSION])

# What a reader trusts: a frame larger than these is refused before anything
# is allocated for it. Four times the default frame, for writers that trade
# memory for the last percent on very long texts; the stream cap leaves room
# above the worst ratio seen (1.19 stream bytes per text byte).
MAX_FRAME_TEXT = 16 * MiB
MAX_FRAME_STREAM = 32 * MiB
# The writer's target; the smallest target still leaves room for a character
# of four bytes, so a cut at a character boundary is never empty.
DEFAULT_FRAME_SIZE = 4 * MiB
MIN_FRAME_SIZE = 4

FRAME_KIND = 0x46  # "F"
END_KIND = 0x45  # "E"

# kind, text_length, stream_length, model_id, text_crc; then a CRC of those 17 bytes.
_FRAME_FIELDS = struct.Struct("<BIIII")
# kind, frame_count, text_length; then a CRC of those 17 bytes.
_END_FIELDS = struct.Struct("<BQQ")
_CRC = struct.Struct("<I")
RECORD_SIZE = _FRAME_FIELDS.size + _CRC.size
assert RECORD_SIZE == _END_FIELDS.size + _CRC.size == 21


class FrameHeader(NamedTuple):
    text_length: int
    stream_length: int
    model_id: int
    text_crc: int


class EndMarker(NamedTuple):
    frame_count: int
    text_length: int


def model_id_text(model_id: int) -> str:
    """The id as `Model.id` shows it."""
    return f"{model_id:08x}"


def _sealed(fields: bytes) -> bytes:
    return fields + _CRC.pack(zlib.crc32(fields))


def pack_frame_header(header: FrameHeader) -> bytes:
    return _sealed(_FRAME_FIELDS.pack(FRAME_KIND, *header))


def pack_end_marker(end: EndMarker) -> bytes:
    return _sealed(_END_FIELDS.pack(END_KIND, *end))


def _check_seal(record: bytes, what: str) -> None:
    fields, (crc,) = record[:-_CRC.size], _CRC.unpack(record[-_CRC.size:])
    if zlib.crc32(fields) != crc:
        raise BadTvxFile(f"damaged {what}")


def unpack_frame_header(record: bytes, where: str) -> FrameHeader:
    """A frame header whose checksum holds and whose lengths are within the caps.

    `where` names the frame and its offset in messages."""
    _check_seal(record, f"frame header ({where})")
    _, text_length, stream_length, model_id, text_crc = _FRAME_FIELDS.unpack(record[:_FRAME_FIELDS.size])
    if not 0 < text_length <= MAX_FRAME_TEXT:
        raise BadTvxFile(f"{where} claims {text_length:,} bytes of text; a frame holds 1 byte to "
                         f"{MAX_FRAME_TEXT // MiB} MiB")
    if not 0 < stream_length <= MAX_FRAME_STREAM:
        raise BadTvxFile(f"{where} claims a stream of {stream_length:,} bytes; a frame holds 1 byte to "
                         f"{MAX_FRAME_STREAM // MiB} MiB")
    return FrameHeader(text_length, stream_length, model_id, text_crc)


def unpack_end_marker(record: bytes, where: str) -> EndMarker:
    _check_seal(record, f"end marker ({where})")
    _, frame_count, text_length = _END_FIELDS.unpack(record[:_END_FIELDS.size])
    return EndMarker(frame_count, text_length)
