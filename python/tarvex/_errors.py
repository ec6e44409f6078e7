"""Every exception tarvex raises of its own, in one family.

Each is also the built-in type callers have always caught: a damaged stream,
a text longer than max_length, a text too long for one stream and a bad
model are ValueErrors (as they were before the family existed), a damaged
.tvx file is an OSError (as gzip's BadGzipFile). `except tarvex.TarvexError`
catches them all. The extension raises the first four by these classes,
looked up here by name, so no caller ever needs to read a message to tell
them apart.
"""


class TarvexError(Exception):
    """The base of every error tarvex raises of its own."""


class CorruptStream(TarvexError, ValueError):
    """The bytes are not a stream this model made: damaged, cut short, or not tarvex data at all."""


class OutputTooLong(TarvexError, ValueError):
    """The stream's text is longer than the max_length the caller allowed; decoding stopped there."""


class TextTooLong(TarvexError, ValueError):
    """The text is too long for one stream: 2^31 tokens or more, or 2 GiB of leading whitespace.

    Nothing is wrong with the text; tarvex.open() writes it as a .tvx file of many streams.
    """


class InvalidModel(TarvexError, ValueError):
    """The bytes are not a model file, or hold a model the codec cannot use."""


class BadTvxFile(TarvexError, OSError):
    """The data is not a whole, undamaged .tvx file; the message says where it went wrong."""


class MissingModel(BadTvxFile):
    """A frame was compressed with a trained model the reader was not given."""

    def __init__(self, model_id: str, frame_number: int) -> None:
        super().__init__(f"frame {frame_number} needs tarvex model {model_id}, which was not given "
                         f"(`tarvex -l MODEL.tvxm` shows a model file's id)")
        self.model_id = model_id
        self.frame_number = frame_number

    def __reduce__(self) -> tuple[type["MissingModel"], tuple[str, int]]:
        # Errors cross process boundaries (a Dask worker's reach its client) by pickling.
        return MissingModel, (self.model_id, self.frame_number)


# Shown, pickled and documented as tarvex.<Name>, where users meet them.
for _error in (TarvexError, CorruptStream, OutputTooLong, TextTooLong, InvalidModel, BadTvxFile, MissingModel):
    _error.__module__ = "tarvex"
del _error
