"""Walking the records of a .tvx file in order, with every check that needs no decoding.

The reader and `describe` share it: it reads from any binary file object,
never asks for more than a piece at a time (a pipe or a damaged length must
not make it allocate what the data does not hold), and raises `BadTvxFile`
with the frame and offset where the file stops making sense.
"""

from typing import BinaryIO, NamedTuple

from .._errors import BadTvxFile
from .layout import (
    END_KIND, FORMAT_VERSION, FRAME_KIND, MAGIC, MEMBER_HEADER, MiB, RECORD_SIZE, FrameHeader, unpack_end_marker,
    unpack_frame_header,
)

# The most one read call asks for: a stream's declared length is trusted only
# as far as its bytes arrive.
READ_PIECE = 1 * MiB


def seekable(source: BinaryIO) -> bool:
    """Whether `source` can seek; a file-like object without the method cannot."""
    check = getattr(source, "seekable", None)
    return bool(check()) if callable(check) else False


class Frame(NamedTuple):
    number: int  # from 1, counted over the whole file
    offset: int  # of its header in the file
    header: FrameHeader


class Scanner:
    """Frames one after the other, across members; `next_frame` is None at a clean end of the file."""

    def __init__(self, source: BinaryIO) -> None:
        self._source = source
        self.offset = 0
        self.members = 0
        self.frames = 0
        self._member_frames = 0
        self._member_text = 0
        self._in_member = False

    def next_frame(self) -> Frame | None:
        if not self._in_member and not self._start_member():
            return None
        while True:
            offset = self.offset
            kind = self._read_exact(1)
            if kind[0] == FRAME_KIND:
                return self._frame(offset, kind)
            if kind[0] != END_KIND:
                raise BadTvxFile(f"unknown record kind 0x{kind[0]:02x} at offset {offset} (damaged, or written "
                                 "by a newer tarvex)")
            self._end_member(offset, kind)
            if not self._start_member():
                return None

    def read_stream(self, frame: Frame) -> bytes:
        pieces = []
        left = frame.header.stream_length
        while left:
            piece = self._source.read(min(left, READ_PIECE))
            if not piece:
                raise self._truncated(f" in frame {frame.number}")
            # Counted piece by piece, so that a cut names the file's last byte.
            self.offset += len(piece)
            pieces.append(piece)
            left -= len(piece)
        return b"".join(pieces)

    def skip_stream(self, frame: Frame) -> None:
        if seekable(self._source):
            here = self._source.tell()
            end = self._source.seek(0, 2)
            if here + frame.header.stream_length > end:
                self.offset += end - here
                raise self._truncated(f" in frame {frame.number}")
            self._source.seek(here + frame.header.stream_length)
            self.offset += frame.header.stream_length
        else:
            self.read_stream(frame)

    def _frame(self, offset: int, kind: bytes) -> Frame:
        self.frames += 1
        where = f"frame {self.frames}, offset {offset}"
        header = unpack_frame_header(kind + self._read_exact(RECORD_SIZE - 1), where)
        self._member_frames += 1
        self._member_text += header.text_length
        return Frame(self.frames, offset, header)

    def _end_member(self, offset: int, kind: bytes) -> None:
        end = unpack_end_marker(kind + self._read_exact(RECORD_SIZE - 1), f"offset {offset}")
        if end != (self._member_frames, self._member_text):
            raise BadTvxFile(f"damaged .tvx file: its end marker (offset {offset}) counts {end.frame_count:,} "
                             f"frames and {end.text_length:,} bytes, the member holds {self._member_frames:,} "
                             f"and {self._member_text:,}")
        self._in_member = False

    def _start_member(self) -> bool:
        """Reads the next member's magic and version; False at the end of the file."""
        offset = self.offset
        head = self._read_some(len(MEMBER_HEADER))
        if not head:
            if self.members == 0:
                raise BadTvxFile("empty file, not a .tvx file")
            return False
        magic = head[:len(MAGIC)]
        if not MAGIC.startswith(magic):
            if self.members == 0:
                raise BadTvxFile("not a .tvx file")
            raise BadTvxFile(f"trailing data after the end of the .tvx file (offset {offset})")
        if len(head) < len(MEMBER_HEADER):
            raise self._truncated()
        if head[-1] != FORMAT_VERSION:
            raise BadTvxFile(f"unsupported .tvx format version {head[-1]} at offset {offset + len(MAGIC)} (this "
                             f"tarvex reads version {FORMAT_VERSION})")
        self.members += 1
        self._member_frames = self._member_text = 0
        self._in_member = True
        return True

    def _read_some(self, size: int) -> bytes:
        """Up to `size` bytes, fewer only at the end of the file."""
        pieces = []
        left = size
        while left:
            piece = self._source.read(left)
            if not piece:
                break
            pieces.append(piece)
            left -= len(piece)
        data = b"".join(pieces)
        self.offset += len(data)
        return data

    def _read_exact(self, size: int) -> bytes:
        data = self._read_some(size)
        if len(data) < size:
            raise self._truncated()
        return data

    def _truncated(self, where: str = "") -> BadTvxFile:
        return BadTvxFile(f"truncated .tvx file (it ends{where} at offset {self.offset})")
