"""What the plotting scripts share: a patch as the state blob qelvane-render
reads, and the float WAV files it writes, with the standard library only."""
import struct
from pathlib import Path


def patch(values):
    """Parameter values (by ID) as a saved patch: the state blob's header and its XML."""
    xml = "<PARAMETERS>" + "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in values.items()) + "</PARAMETERS>"
    data = xml.encode() + b"\0"
    return b"VC2!" + struct.pack("<I", len(data)) + data


def read_float_wav(path):
    """A 32-bit float WAV file's channels, each a sequence of samples."""
    data = Path(path).read_bytes()
    position, channels, samples = 12, 0, b""
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        if chunk == b"fmt ":
            channels = struct.unpack_from("<H", data, position + 10)[0]
        elif chunk == b"data":
            samples = data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    values = struct.unpack("<%df" % (len(samples) // 4), samples)
    return [values[c::channels] for c in range(channels)]
