"""What a .tvx file holds, from its headers alone: for listing, without decoding a byte."""

import dataclasses
from typing import BinaryIO

from .layout import model_id_text
from .scanner import Scanner


@dataclasses.dataclass(frozen=True)
class FrameInfo:
    offset: int  # of the frame's header in the file
    text_length: int
    stream_length: int
    model_id: str  # as Model.id shows it


@dataclasses.dataclass(frozen=True)
class FileInfo:
    members: int
    frames: list[FrameInfo]
    compressed_size: int
    text_length: int

    @property
    def ratio(self) -> float:
        """Compressed size over text size (0.0 for a file without text)."""
        return self.compressed_size / self.text_length if self.text_length else 0.0

    @property
    def model_ids(self) -> list[str]:
        """The models the file needs, each once, in order of first use."""
        return list(dict.fromkeys(frame.model_id for frame in self.frames))


def describe_stream(source: BinaryIO) -> FileInfo:
    """Walks every header, checking its checksum, caps and end markers; streams are skipped, not read."""
    scanner = Scanner(source)
    frames = []
    while (frame := scanner.next_frame()) is not None:
        header = frame.header
        frames.append(FrameInfo(frame.offset, header.text_length, header.stream_length,
                                model_id_text(header.model_id)))
        scanner.skip_stream(frame)
    return FileInfo(scanner.members, frames, scanner.offset, sum(frame.text_length for frame in frames))
