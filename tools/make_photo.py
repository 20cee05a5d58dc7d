#!/usr/bin/env python3
"""Draws the station's pictures with ImageMagick `convert`.

photo.jpg   the module board with the programmer cable, shown by the connection question
chips.png   microcontroller chips behind the version text of the main window (Image2)
chip41.png  the small picture of the main window (Image3)
config16.png, erase16.png  button glyphs;  icon.png  the window icon

Run from anywhere: python3 tools/make_photo.py [output folder]; default resources/pictures.
The output is committed, so the build does not need ImageMagick.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "resources", "pictures")
FONT = "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def mvg(cmds):
    """One -draw argument: graphic state (fill, font, stroke) only lasts within one MVG text."""
    return ["-draw", "\n".join(cmds)]


def dip(x, y, pins, pitch=10, width=None, body="#1b1b1b", pin="#c8c8c0", label="", size=8):
    """Draw commands for a DIP package seen from above, pins along the long sides."""
    length = pins // 2 * pitch + 4
    width = width or 30
    cmds = [f"fill {pin} stroke none"]
    for i in range(pins // 2):
        px = x + 4 + i * pitch
        cmds.append(f"rectangle {px},{y - 4} {px + 4},{y}")
        cmds.append(f"rectangle {px},{y + width} {px + 4},{y + width + 4}")
    cmds.append(f"fill {body} stroke #000000 stroke-width 1")
    cmds.append(f"roundrectangle {x},{y} {x + length},{y + width} 2,2")
    cmds.append("fill #444444 stroke none")
    cmds.append(f"circle {x + 6},{y + width // 2} {x + 8},{y + width // 2}")
    if label:
        cmds.append(f"fill #d8d8d8 font '{FONT}' font-size {size}")
        cmds.append(f"text {x + 14},{y + width // 2 + size // 3} '{label}'")
    return cmds


def photo(path):
    w, h = 329, 265
    d = []
    # Bench mat and the board with its mounting holes.
    d += ["fill #2d3a2a stroke none", f"rectangle 0,0 {w},{h}"]
    d += ["fill #0f5a2c stroke #0a3d1e stroke-width 2", "roundrectangle 22,18 300,232 6,6"]
    d += ["fill #c9b26a stroke none"]
    for cx, cy in ((34, 30), (288, 30), (34, 220), (288, 220)):
        d.append(f"circle {cx},{cy} {cx + 6},{cy}")
    d += ["fill #2d3a2a"]
    for cx, cy in ((34, 30), (288, 30), (34, 220), (288, 220)):
        d.append(f"circle {cx},{cy} {cx + 3},{cy}")
    # Copper tracks.
    d += ["stroke #1c7a3f stroke-width 2 fill none"]
    for i in range(9):
        y = 60 + i * 14
        d.append(f"polyline 60,{y} 110,{y} 120,{y + 8} 250,{y + 8}")
    for i in range(6):
        x = 70 + i * 30
        d.append(f"line {x},40 {x},200")
    # The PIC18F452 in its 40-pin package, a regulator, a crystal and the two smaller chips.
    d += dip(70, 92, 40, pitch=10, width=34, label="PIC18F452-I/P", size=10)
    d += dip(70, 168, 16, pitch=10, width=22, label="MAX232", size=8)
    d += dip(170, 168, 14, pitch=10, width=22, label="74HC14", size=8)
    d += ["fill #9a9a9a stroke #555555 stroke-width 1", "roundrectangle 240,60 276,78 3,3"]
    d += ["fill #222222 stroke none", "rectangle 232,40 250,56",
          "fill #bdbdbd", "rectangle 236,34 246,40"]
    # Capacitors and resistors.
    for x in (130, 146, 162):
        d += [f"fill #1d3fa0 stroke #0e1f50 stroke-width 1", f"circle {x},58 {x + 6},58"]
    for i in range(5):
        x = 190 + i * 10
        d += ["fill #d7c28e stroke #7a6a3c stroke-width 1", f"roundrectangle {x},50 {x + 6},72 2,2",
              "fill #7a3b12 stroke none", f"rectangle {x},56 {x + 6},58", f"rectangle {x},62 {x + 6},64"]
    # The ICSP header with the programmer cable plugged in and leaving the picture at the right.
    d += ["fill #111111 stroke none", "rectangle 262,120 280,190"]
    d += ["fill #e0c060"]
    for i in range(6):
        d.append(f"rectangle 268,{126 + i * 10} 274,{130 + i * 10}")
    d += ["fill #303030 stroke #000000 stroke-width 1", "roundrectangle 256,116 290,194 3,3"]
    d += ["fill #b9b9b9 stroke none", "polygon 290,122 329,110 329,200 290,188"]
    d += ["stroke #8c8c8c stroke-width 1"]
    for i in range(10):
        y0 = 124 + i * 6.4
        y1 = 112 + i * 8.8
        d.append(f"line 290,{y0:.1f} 329,{y1:.1f}")
    d += ["stroke #c02020 stroke-width 2", "line 290,123 329,111"]
    # Silk-screen texts.
    d += ["fill #f2f2f2 stroke none", f"font '{FONT}'", "font-size 11", "text 40,214 'TELVIR  CPU  v2.4'",
          "font-size 9", "text 232,206 'ICSP'", "text 262,112 'X3'"]
    draw = mvg(d)
    convert("-size", f"{w}x{h}", "xc:#2d3a2a", *draw,
            # A little light fall-off, blur and grain so it reads as a photograph.
            "(", "-size", f"{w}x{h}", "radial-gradient:#ffffff-#6a6a6a", ")",
            "-compose", "multiply", "-composite",
            "-blur", "0x0.6", "-attenuate", "0.35", "+noise", "Gaussian",
            "-quality", "85", "-sampling-factor", "2x2", "-strip", path)


def chips(path):
    w, h = 225, 185
    d = []
    d += dip(20, 62, 40, pitch=8, width=30, label="PIC18F452", size=9)
    d += dip(40, 118, 28, pitch=8, width=26, label="PIC16F876", size=9)
    d += dip(120, 150, 18, pitch=8, width=20, label="PIC16F84", size=8)
    d += dip(14, 156, 8, pitch=8, width=16, label="", size=8)
    draw = mvg(d)
    convert("-size", f"{w}x{h}", "gradient:#101040-#3b5a8c", *draw,
            "-blur", "0x0.4", "-strip", path)


def chip41(path):
    d = dip(5, 12, 8, pitch=8, width=17, label="", size=6)
    draw = mvg(d)
    convert("-size", "41x41", "gradient:#c08af7-#2c2ca9", *draw, "-strip", path)


def glyphs(out):
    convert("-size", "16x16", "xc:none",
            "-fill", "#000080", "-draw", "rectangle 1,3 14,12",
            "-fill", "#ffffff", "-draw", "rectangle 3,5 12,10",
            "-fill", "#c00000", "-draw", "rectangle 4,6 5,9", "-draw", "rectangle 8,6 9,9",
            "-fill", "#008000", "-draw", "rectangle 6,6 7,9", "-draw", "rectangle 10,6 11,9",
            "-strip", os.path.join(out, "config16.png"))
    convert("-size", "16x16", "xc:none",
            "-fill", "#e04040", "-stroke", "#600000", "-draw", "polygon 2,10 8,4 14,10 8,15",
            "-fill", "#f0f0f0", "-draw", "polygon 2,10 5,7 11,13 8,15",
            "-strip", os.path.join(out, "erase16.png"))
    d = dip(3, 9, 8, pitch=6, width=14, label="", size=6)
    draw = mvg(d)
    convert("-size", "32x32", "xc:#2c2ca9", *draw,
            "-fill", "#ff4040", "-stroke", "none", "-draw", "polygon 18,4 28,4 23,0",
            "-strip", os.path.join(out, "icon.png"))


def main():
    os.makedirs(OUT, exist_ok=True)
    photo(os.path.join(OUT, "photo.jpg"))
    chips(os.path.join(OUT, "chips.png"))
    chip41(os.path.join(OUT, "chip41.png"))
    glyphs(OUT)


if __name__ == "__main__":
    main()
