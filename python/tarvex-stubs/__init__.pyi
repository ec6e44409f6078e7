"""tarvex Python extension module"""

__version__: str

def compress(text: str | bytes | bytearray, /) -> bytes:
    """Compresses a string into tarvex bytes"""

def decompress(data: str | bytes | bytearray, /) -> str:
    """Decompresses tarvex bytes back into a string"""
