"""What the plotting scripts share: a patch as the state blob qelvane-render
reads, and the float WAV files it writes, with the standard library only."""
import struct
import subprocess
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


# Drawing with ImageMagick's own vector primitives (MVG): each helper appends
# to a list of commands that draw() renders into a PNG.

def label(mvg, x, y, words, colour="#9fb2cc", anchor="start"):
    mvg.append(f"push graphic-context fill '{colour}' stroke none text-anchor {anchor} "
               f"text {x:.1f},{y:.1f} '{words}' pop graphic-context")


def polyline(mvg, xy, colour, width):
    # Segment by segment: ImageMagick strokes a polyline's closing edge too.
    mvg.append(f"stroke '{colour}' stroke-width {width} stroke-linecap round")
    mvg.extend(f"line {a[0]:.1f},{a[1]:.1f} {b[0]:.1f},{b[1]:.1f}" for a, b in zip(xy, xy[1:]))


def legend(mvg, entries, left, spacing, height):
    """A colour swatch and a name for each (name, colour), along the bottom."""
    for i, (name, colour) in enumerate(entries):
        x = left + spacing * i
        mvg.append(f"fill '{colour}' stroke none rectangle {x},{height - 22} {x + 14},{height - 18}")
        label(mvg, x + 20, height - 15, name, colour="#edf4ff")


def draw(mvg, width, height, out):
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#0b1020", "-draw", "\n".join(mvg), out], check=True)
