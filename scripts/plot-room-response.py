#!/usr/bin/env python3
"""Draws what a listener on headphones hears of one short noise burst from a
voice to the right, in each room: both ears' levels over the first 120 ms
(the direct sound and the walls' first reflections) and over the whole tail.
Renders with qelvane-render, measures with the standard library only, and
draws a PNG with ImageMagick.

    scripts/plot-room-response.py [RENDERER] [OUT.png]
    (default: build/qelvane-render and docs/room-response.png)
"""
import math
import struct
import subprocess
import sys
import tempfile
from functools import partial
from pathlib import Path

from renders import draw, label, legend, patch, polyline, read_float_wav

RATE = 48000
ROOMS = (("dry", "Dry"), ("studio", "Studio"), ("hall", "Hall"))
EARLY_MS, TAIL_S = 120, 2.0
FLOOR_DB = -70


def midi_file():
    """One short note, A5, at the very start, held for 10 ms (120 bpm: 960 ticks a second)."""
    events = bytes([0x00, 0x90, 81, 110, 0x0A, 0x80, 81, 0, 0x00, 0xFF, 0x2F, 0x00])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
            + b"MTrk" + struct.pack(">I", len(events)) + events)


def sound():
    """A burst of noise a few milliseconds long, held still to the right, as a state blob."""
    return patch({"noise": 1.0, "oscMix": 0.5, "attack": 0.005, "decay": 0.005, "sustain": 0.0, "release": 0.01,
                  "cutoff": 20000.0, "spread": 1.0, "depth": 1.0, "motion": 0.0})


def levels(signal, window, until, reference):
    """The level (dB against `reference`) of each window of `window` samples, up to sample `until`."""
    points = []
    for start in range(0, min(until, len(signal)) - window, window):
        power = sum(v * v for v in signal[start:start + window]) / window
        db = 10 * math.log10(power / reference) if power > 0 else FLOOR_DB
        points.append(((start + window / 2) / RATE, max(FLOOR_DB, db)))
    return points


def plot(rows, out):
    """Two panels a room, drawn with ImageMagick's own vector primitives (MVG)."""
    width, height = 1000, 760
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
    mvg = [f"viewbox 0 0 {width} {height}", f"fill '#0b1020' rectangle 0,0 {width},{height}",
           f"font '{bold}' font-size 17 fill '#edf4ff' stroke none text 70,30 'A noise burst from a voice to the right, heard on headphones in each room'",
           f"font '{font}' font-size 13"]

    text = partial(label, mvg)

    text(70, 50, "Each ear: level in dB, in 0.5 ms windows (left) and 10 ms windows (right): the direct sound, the first reflections, the tail.")
    columns = ((70, 390, EARLY_MS / 1000, 20 / 1000, "ms", 1000), (530, 440, TAIL_S, 0.25, "s", 1))
    for row, (name, curves) in enumerate(rows):
        top, plot_h = 90 + row * 215, 160
        y_of = lambda v: top + plot_h * (0 - v) / (0 - FLOOR_DB)
        text(70, top - 8, name, colour="#edf4ff")
        for column, (left, plot_w, span, step, unit, scale) in enumerate(columns):
            x_of = lambda t: left + plot_w * t / span
            for db in range(0, FLOOR_DB - 1, -10):
                mvg.append(f"stroke '#1d2740' stroke-width 1 line {left},{y_of(db):.1f} {left + plot_w},{y_of(db):.1f}")
                if db % 20 == 0:
                    text(left - 6, y_of(db) + 4, f"{db}", anchor="end")
            t = 0.0
            while t <= span + 1e-9:
                mvg.append(f"stroke '#1d2740' stroke-width 1 line {x_of(t):.1f},{top} {x_of(t):.1f},{top + plot_h}")
                text(x_of(t), top + plot_h + 16, f"{t * scale:g} {unit}", anchor="middle")
                t += step
            mvg.append(f"fill none stroke '#34415a' stroke-width 1 rectangle {left},{top} {left + plot_w},{top + plot_h}")
            for ear, colour in (("left", "#a58cff"), ("right", "#3ddcb4")):
                points = [p for p in curves[column][ear] if p[0] <= span]
                polyline(mvg, [(x_of(p[0]), y_of(p[1])) for p in points], colour, 1.4)
    legend(mvg, (("left ear", "#a58cff"), ("right ear", "#3ddcb4")), 70, 160, height)

    draw(mvg, width, height, out)


def main():
    root = Path(__file__).resolve().parent.parent
    renderer = sys.argv[1] if len(sys.argv) > 1 else str(root / "build" / "qelvane-render")
    out = sys.argv[2] if len(sys.argv) > 2 else str(root / "docs" / "room-response.png")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        (folder / "burst.mid").write_bytes(midi_file())
        (folder / "burst.qelpatch").write_bytes(sound())
        renders = {}
        for room, _ in ROOMS:
            wav = folder / f"{room}.wav"
            subprocess.run([renderer, "--midi", str(folder / "burst.mid"), "--patch", str(folder / "burst.qelpatch"),
                            "--space", "headphones", "--room", room, "--float", "--seed", "1", "--out", str(wav)],
                           check=True, stdout=subprocess.DEVNULL)
            renders[room] = read_float_wav(wav)

    # Every level against the loudest half millisecond of the dry sound.
    fine, coarse = RATE // 2000, RATE // 100
    reference = max(sum(v * v for v in ear[s:s + fine]) / fine
                    for ear in renders["dry"] for s in range(0, len(ear) - fine, fine))
    for room, name in ROOMS:
        left, right = renders[room]
        early = {ear: levels(x, fine, int(EARLY_MS * RATE / 1000), reference) for ear, x in (("left", left), ("right", right))}
        tail = {ear: levels(x, coarse, int(TAIL_S * RATE), reference) for ear, x in (("left", left), ("right", right))}
        rows.append((name, (early, tail)))
    plot(rows, out)


if __name__ == "__main__":
    main()
