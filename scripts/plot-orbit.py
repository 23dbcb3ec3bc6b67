#!/usr/bin/env python3
"""Draws what a listener on headphones hears of one voice going once round its
orbit: the level difference between the ears and the time difference, against
where the voice is, for Headphones 3-D and for Stereo. Renders with
qelvane-render, measures with the standard library only, and draws a PNG
with ImageMagick.

    scripts/plot-orbit.py [RENDERER] [OUT.png]
    (default: build/qelvane-render and docs/orbit-headphones.png)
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
MOTION = 0.25                                    # the default orbit speed
TURN_SECONDS = 1.0 / (MOTION * 0.45 + 0.02)      # one turn of the orbit
WINDOW, MAX_LAG = 2048, 48                       # 43 ms windows, lags up to 1 ms


def midi_file(seconds):
    """One note, A3, held for so many seconds at 120 bpm (960 ticks a second)."""
    ticks = int(seconds * 960)
    delta = bytearray()
    for shift in (21, 14, 7):
        if ticks >> shift:
            delta.append(0x80 | ((ticks >> shift) & 0x7F))
    delta.append(ticks & 0x7F)
    events = bytes([0x00, 0x90, 57, 100]) + bytes(delta) + bytes([0x80, 57, 0, 0x00, 0xFF, 0x2F, 0x00])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
            + b"MTrk" + struct.pack(">I", len(events)) + events)


def sound():
    """A bright, noisy sound on a round orbit of the widest spread, as a state blob."""
    return patch({"noise": 0.6, "spread": 1.0, "depth": 1.0, "motion": MOTION, "release": 0.01, "cutoff": 12000.0})


def azimuth_at(sample):
    """Voice 0's direction at a sample, in degrees: 0 ahead, 90 to the right."""
    angle = (sample * (MOTION * 0.45 + 0.02) * 2 * math.pi / RATE) % (2 * math.pi)
    elevation = 0.9 * math.sin(0.63 * angle)
    x, z = math.cos(angle) * math.cos(elevation), math.sin(angle) * math.cos(elevation)
    return math.degrees(math.atan2(x, z))


def differences(left, right):
    """Per window: the voice's azimuth, right minus left level (dB) and how much
    earlier the right ear hears it (microseconds, from the peak of the
    cross-correlation, refined between samples)."""
    points = []
    start = RATE // 5
    while start + WINDOW + MAX_LAG < len(left) and start < TURN_SECONDS * RATE:
        l = left[start:start + WINDOW]
        energy_l = sum(v * v for v in l)
        energy_r = sum(v * v for v in right[start:start + WINDOW])
        correlation = {}
        for lag in range(-MAX_LAG, MAX_LAG + 1):
            r = right[start + lag:start + lag + WINDOW]
            correlation[lag] = sum(a * b for a, b in zip(l, r))
        best = max(correlation, key=correlation.get)
        shift = 0.0
        if -MAX_LAG < best < MAX_LAG:
            a, b, c = correlation[best - 1], correlation[best], correlation[best + 1]
            if a - 2 * b + c != 0:
                shift = 0.5 * (a - c) / (a - 2 * b + c)
        itd = -(best + shift) / RATE * 1e6
        points.append((azimuth_at(start + WINDOW // 2), 10 * math.log10(energy_r / energy_l), itd))
        start += WINDOW * 2
    return points


def plot(series, out):
    """Two panels drawn with ImageMagick's own vector primitives (MVG)."""
    width, height, left_margin = 900, 600, 80
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
    panels = [("level difference, right ear minus left (dB)", 1, -30, 30, 10),
              ("time difference, right ear earlier (microseconds)", 2, -900, 900, 300)]
    mvg = [f"viewbox 0 0 {width} {height}", "fill '#0b1020' rectangle 0,0 {},{}".format(width, height),
           f"font '{bold}' font-size 17 fill '#edf4ff' stroke none text 80,30 'One voice once round its orbit, heard on headphones'",
           f"font '{font}' font-size 13"]
    mvg.append("push graphic-context fill '#9fb2cc' stroke none text 80,50 'A noisy note on the default orbit, from the right: 43° up behind,"
               " 47° up on the left, level ahead, 38° down at the end.' pop graphic-context")

    text = partial(label, mvg)

    plot_w = width - left_margin - 40
    for title, column, low, high, step in panels:
        top = 96 if column == 1 else 350
        plot_h = 190
        y_of = lambda v: top + plot_h * (high - v) / (high - low)
        x_of = lambda az: left_margin + plot_w * (az + 180) / 360
        text(left_margin, top - 10, title)
        value = low
        while value <= high:
            mvg.append(f"stroke '#1d2740' stroke-width 1 line {left_margin},{y_of(value):.1f} {left_margin + plot_w},{y_of(value):.1f}")
            text(left_margin - 8, y_of(value) + 4, f"{value:g}", anchor="end")
            value += step
        for az, name in ((-180, "behind"), (-90, "left"), (0, "ahead"), (90, "right"), (180, "behind")):
            mvg.append(f"stroke '#1d2740' stroke-width 1 line {x_of(az):.1f},{top} {x_of(az):.1f},{top + plot_h}")
            text(x_of(az), top + plot_h + 18, name, anchor="middle")
        mvg.append(f"fill none stroke '#34415a' stroke-width 1 rectangle {left_margin},{top} {left_margin + plot_w},{top + plot_h}")
        for name, colour, points in series:
            runs, run = [], []
            for point in sorted(points):
                if run and point[0] - run[-1][0] > 30:
                    runs.append(run)
                    run = []
                run.append(point)
            runs.append(run)
            for run in runs:
                if len(run) > 1:
                    polyline(mvg, [(x_of(p[0]), y_of(max(low, min(high, p[column])))) for p in run], colour, 2.2)
    legend(mvg, [(name, colour) for name, colour, _ in series], left_margin + 10, 250, height)

    draw(mvg, width, height, out)


def main():
    root = Path(__file__).resolve().parent.parent
    renderer = sys.argv[1] if len(sys.argv) > 1 else str(root / "build" / "qelvane-render")
    out = sys.argv[2] if len(sys.argv) > 2 else str(root / "docs" / "orbit-headphones.png")
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        (folder / "note.mid").write_bytes(midi_file(TURN_SECONDS + 0.5))
        (folder / "orbit.qelpatch").write_bytes(sound())
        series = []
        for space, name, colour in (("headphones", "Headphones 3-D", "#3ddcb4"), ("stereo", "Stereo", "#a58cff")):
            wav = folder / f"{space}.wav"
            subprocess.run([renderer, "--midi", str(folder / "note.mid"), "--patch", str(folder / "orbit.qelpatch"),
                            "--space", space, "--float", "--seed", "1", "--out", str(wav)], check=True, stdout=subprocess.DEVNULL)
            left, right = read_float_wav(wav)
            series.append((name, colour, differences(left, right)))
    plot(series, out)


if __name__ == "__main__":
    main()
