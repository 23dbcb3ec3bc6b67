#!/usr/bin/env python3
"""Draws the dummy head's diffuse-field response (its power averaged over all
directions, both ears) in third octaves, as measured and as headphones 3-D
plays it, equalised. Reads the figures from qelvane-render --describe-head,
and draws a PNG with ImageMagick.

    scripts/plot-diffuse-field.py [RENDERER] [OUT.png] [SOFA]
    (default: build/qelvane-render, docs/diffuse-field.png and the dummy head)
"""
import math
import subprocess
import sys
from functools import partial
from pathlib import Path

from renders import draw, label, legend, polyline


def describe(renderer, sofa):
    arguments = [renderer, "--describe-head"] + (["--hrtf", sofa] if sofa else [])
    lines = subprocess.run(arguments, check=True, capture_output=True, text=True).stdout.splitlines()
    rows = [line.split("\t") for line in lines if line[:1].isdigit()]
    return lines[0], [(float(f), float(a), float(b)) for f, a, b in rows]


def plot(title, rows, out):
    width, height, left_margin, top, plot_h = 900, 470, 80, 94, 300
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
    plot_w = width - left_margin - 40
    low, high = -20, 10
    lowest, highest = rows[0][0], rows[-1][0]
    x_of = lambda f: left_margin + plot_w * math.log(f / lowest) / math.log(highest / lowest)
    y_of = lambda db: top + plot_h * (high - max(low, min(high, db))) / (high - low)

    # Each curve is drawn relative to its own mean over 300 Hz to 12 kHz, where the equaliser works.
    def centred(column):
        band = [row[column] for row in rows if 300 <= row[0] <= 12500]
        mean = sum(band) / len(band)
        return [(row[0], row[column] - mean) for row in rows]

    mvg = [f"viewbox 0 0 {width} {height}", f"fill '#0b1020' rectangle 0,0 {width},{height}",
           f"font '{bold}' font-size 17 fill '#edf4ff' stroke none text 80,30 'The dummy head over all directions, as measured and equalised'",
           f"font '{font}' font-size 13"]

    text = partial(label, mvg)

    text(80, 50, "Power over all directions, both ears, in third octaves: dB against its mean from 300 Hz to 12 kHz")
    text(80, 68, title)
    for db in range(low, high + 1, 5):
        mvg.append(f"stroke '#1d2740' stroke-width 1 line {left_margin},{y_of(db):.1f} {left_margin + plot_w},{y_of(db):.1f}")
        text(left_margin - 8, y_of(db) + 4, f"{db:+d}" if db else "0", anchor="end")
    for f, name in ((100, "100 Hz"), (300, "300"), (1000, "1 kHz"), (3000, "3"), (10000, "10 kHz"), (16000, "16")):
        if lowest <= f <= highest:
            mvg.append(f"stroke '#1d2740' stroke-width 1 line {x_of(f):.1f},{top} {x_of(f):.1f},{top + plot_h}")
            text(x_of(f), top + plot_h + 18, name, anchor="middle")
    mvg.append(f"fill none stroke '#34415a' stroke-width 1 rectangle {left_margin},{top} {left_margin + plot_w},{top + plot_h}")

    series = (("as measured", "#a58cff", centred(1)), ("equalised (Headphones 3-D)", "#3ddcb4", centred(2)))
    for name, colour, points in series:
        polyline(mvg, [(x_of(f), y_of(db)) for f, db in points], colour, 2.2)
    legend(mvg, [(name, colour) for name, colour, _ in series], left_margin + 10, 300, height)

    draw(mvg, width, height, out)


def main():
    root = Path(__file__).resolve().parent.parent
    renderer = sys.argv[1] if len(sys.argv) > 1 else str(root / "build" / "qelvane-render")
    out = sys.argv[2] if len(sys.argv) > 2 else str(root / "docs" / "diffuse-field.png")
    sofa = sys.argv[3] if len(sys.argv) > 3 else None
    title, rows = describe(renderer, sofa)
    plot(title.replace("'", ""), rows, out)


if __name__ == "__main__":
    main()
