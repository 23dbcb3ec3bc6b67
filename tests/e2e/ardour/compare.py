"""Helpers of the Ardour end-to-end test: the reference MIDI file and patch, and
checks of WAV files and of the saved session.

  compare.py midi FILE          the chords of create_session.lua as a MIDI file
  compare.py patch FILE         a patch with "waveform" Square and "gain" -20 dB
  compare.py frames WAV         fails unless the WAV holds at least 4 s of float stereo,
                                every sample a number the instrument can make
  compare.py equal WAV REF      fails unless the WAVs agree sample for sample
  compare.py state SESSION_DIR  fails unless the saved plug-in state holds the patch's values
"""
import array, base64, re, struct, sys
from pathlib import Path

RATE = 48000
SET_VALUES = {"waveform": 1.0, "gain": -20.0}


def write_midi(path):
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, (n & 0x7F) | 0x80)
            n >>= 7
        return bytes(out)

    # 480 ticks a beat at 120 bpm: the same chords, at the same times, as in Ardour.
    events = [(0, 0x90, n, 100) for n in (60, 64, 67)] + [(960, 0x80, n, 0) for n in (60, 64, 67)]
    events += [(1440, 0x90, n, 90) for n in (62, 65, 69)] + [(2400, 0x80, n, 0) for n in (62, 65, 69)]
    track, last = b"", 0
    for tick, status, note, velocity in sorted(events, key=lambda e: e[0]):
        track += vlq(tick - last) + bytes([status, note, velocity])
        last = tick
    track += b"\x00\xff\x2f\x00"
    Path(path).write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)


def write_patch(path):
    xml = "<PARAMETERS>" + "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in SET_VALUES.items()) + "</PARAMETERS>"
    text = xml.encode()
    Path(path).write_bytes(b"VC2!" + struct.pack("<I", len(text)) + text + b"\0")


def read_float_wav(path):
    data = Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", f"{path} is no WAV file"
    i, channels, bits = 12, 0, 0
    while i + 8 <= len(data):
        chunk, size = data[i:i + 4], struct.unpack("<I", data[i + 4:i + 8])[0]
        body = data[i + 8:i + 8 + size]
        if chunk == b"fmt ":
            channels, bits = struct.unpack("<H", body[2:4])[0], struct.unpack("<H", body[14:16])[0]
        elif chunk == b"data":
            assert bits == 32 and len(body) == size, f"{path}: incomplete, or not 32-bit float"
            samples = array.array("f")
            samples.frombytes(body[: len(body) // 4 * 4])
            return channels, samples
        i += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no audio")


def check_frames(path):
    channels, samples = read_float_wav(path)
    assert channels == 2 and len(samples) // 2 >= 4 * RATE, f"{path}: {len(samples) // max(1, channels)} frames"
    # An exporter that aborts as it exits has once left a file of the right
    # length holding leftover memory from its 2049th frame on (values of 1e23).
    wild = next((x for x in samples if not abs(x) <= 8.0), None)
    assert wild is None, f"{path}: a sample of {wild:.3g}"


def check_equal(path, reference):
    _, a = read_float_wav(path)
    _, b = read_float_wav(reference)
    n = min(len(a), len(b))
    differences = [abs(a[k] - b[k]) for k in range(n)]
    worst = max(differences)
    tail = max((abs(x) for x in (a[n:] if len(a) > n else b[n:])), default=0.0)
    peak = max(abs(x) for x in a[:n])
    first = next((k // 2 for k, d in enumerate(differences) if d > 1e-6), None)
    print(f"{n // 2} frames compared: largest difference {worst:.3g}, peak {peak:.3f}, longer file's tail {tail:.3g}, first difference at frame {first}")
    if worst > 1e-6:
        describe_offset(a, b)
    assert peak > 0.05, "silent"
    assert worst <= 1e-6 and tail <= 1e-6


def describe_offset(a, b):
    """When two renders differ, whether one is the other come earlier or later:
    their sounds' first frames, and how far apart they are once aligned."""
    def onset(samples):
        return next((k // 2 for k, x in enumerate(samples) if abs(x) > 1e-6), None)

    start_a, start_b = onset(a), onset(b)
    if start_a is None or start_b is None:
        return
    shift = 2 * (start_a - start_b)
    aligned = [abs(a[k + shift] - b[k]) for k in range(max(0, -shift), min(len(b), len(a) - shift))]
    print(f"the sound starts at frame {start_a} in the first file and {start_b} in the second; "
          f"aligned there, they differ by at most {max(aligned, default=0.0):.3g}")


def juce_base64_decode(text):
    """The framework's own base-64 text (MemoryBlock::toBase64Encoding): size, '.', then 6 bits a character."""
    size, _, encoded = text.partition(".")
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = bytearray(int(size))
    position = 0
    for character in encoded:
        value = alphabet.index(character)
        for bit in range(6):
            if value & (1 << bit) and position // 8 < len(bits):
                bits[position // 8] |= 1 << (position % 8)
            position += 1
    return bytes(bits)


def saved_states(session):
    """Every qelvane state blob found in the session's files, however the host wrapped it."""
    for file in Path(session).rglob("*"):
        if not file.is_file() or file.suffix in (".wav", ".mid", ".bak", ".pending", ".history"):
            continue
        text = file.read_text(errors="ignore")
        for token in re.findall(r"[0-9]+\.[A-Za-z0-9.+]{20,}|[A-Za-z0-9+/=]{40,}", text):
            for decode in (juce_base64_decode, base64.b64decode):
                try:
                    data = decode(token)
                except Exception:
                    continue
                start = data.find(b"VC2!")
                if start >= 0:
                    length = struct.unpack("<I", data[start + 4:start + 8])[0]
                    yield file, data[start + 8:start + 8 + length].decode(errors="replace")


def check_state(session):
    # Hosts keep earlier saves beside the newest one: the newest counts.
    found = sorted(saved_states(session), key=lambda state: Path(state[0]).stat().st_mtime)
    assert found, f"no qelvane state in {session}"
    file, xml = found[-1]
    values = {m[0]: float(m[1]) for m in re.findall(r'<PARAM id="(\w+)" value="([^"]+)"', xml)}
    shown = {k: values.get(k) for k in SET_VALUES}
    print(f"saved state ({Path(file).relative_to(session)}): {shown}")
    assert shown == SET_VALUES, f"{file}: {shown}"


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    try:
        {"midi": write_midi, "patch": write_patch, "frames": check_frames, "equal": check_equal, "state": check_state}[command](*arguments)
    except AssertionError as error:
        print(f"FAIL: {error}")
        sys.exit(1)
