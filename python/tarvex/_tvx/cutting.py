"""Where a frame ends: at whitespace near the target size, else at a character boundary.

Frames depend on the text alone (and on explicit flushes), never on how it
was handed over, so the same text always gives the same file.
"""


_WHITESPACE = b" \n\t\r\f\v"
# How far back from the target a cut looks for whitespace: a frame is never
# shorter than the target by more than this, unless the text ends.
_MAX_LOOK_BACK = 64 * 1024


def look_back(target: int) -> int:
    return max(1, min(target // 8, _MAX_LOOK_BACK))


def cut_length(buffer: bytes | bytearray, target: int) -> int:
    """The length of the next frame of `buffer`, which holds more than `target` bytes.

    After the last whitespace byte at or before the target, so that words stay
    whole; where the look-back window holds none, at the last character
    boundary at or before the target (so each frame is whole UTF-8)."""
    start = target - look_back(target)
    space = max(buffer.rfind(byte, start, target) for byte in _WHITESPACE)
    if space >= 0:
        return space + 1
    cut = target
    # Continuation bytes are 10xxxxxx; a character has at most three of them.
    while cut > target - 3 and 0x80 <= buffer[cut] < 0xC0:
        cut -= 1
    return cut


def utf8_error(frame: bytes, offset: int) -> ValueError | None:
    """None if the frame is UTF-8, else the error naming the first bad byte's offset in the whole input."""
    if frame.isascii():
        return None
    try:
        frame.decode("utf-8")
    except UnicodeDecodeError as error:
        return ValueError(f"not UTF-8 text: invalid byte 0x{frame[error.start]:02x} at offset "
                          f"{offset + error.start}")
    return None


