"""The two errors a .tvx file can raise, beside those of the file system."""


class BadTvxFile(OSError):
    """The data is not a whole, undamaged .tvx file; the message says where it went wrong."""


class MissingModel(BadTvxFile):
    """A frame was compressed with a trained model the reader was not given."""

    def __init__(self, model_id: str, frame_number: int) -> None:
        super().__init__(f"frame {frame_number} needs tarvex model {model_id}, which was not given")
        self.model_id = model_id
