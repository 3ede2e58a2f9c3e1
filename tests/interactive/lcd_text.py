#!/usr/bin/env python3
"""Turns the runner's `print screen` picture (72 lines of 96 '#'/'.') into the
braille text that the interactive mode draws in an 80 x 24 terminal.

    psu-sim --script s.psu | lcd_text.py      prints the 18 lines of 48 cells
"""
import sys

COLUMNS, ROWS = 96, 72

# Braille dots by (column, row) within a 2 x 4 cell.
DOT = [[0x01, 0x02, 0x04, 0x40], [0x08, 0x10, 0x20, 0x80]]


def picture(text):
    """The last 72 picture lines of a runner's output, as rows of booleans."""
    lines = [l.strip() for l in text.splitlines()]
    lines = [l for l in lines if len(l) == COLUMNS and set(l) <= set("#.")]
    if len(lines) < ROWS:
        raise ValueError(f"no picture of {ROWS} lines of {COLUMNS} '#'/'.' in the output")
    return [[c == "#" for c in l] for l in lines[-ROWS:]]


def blank():
    return [[False] * COLUMNS for _ in range(ROWS)]


def braille(pixels):
    rows = []
    for cy in range(ROWS // 4):
        row = ""
        for cx in range(COLUMNS // 2):
            dots = 0
            for dx in range(2):
                for dy in range(4):
                    if pixels[cy * 4 + dy][cx * 2 + dx]:
                        dots |= DOT[dx][dy]
            row += chr(0x2800 + dots)
        rows.append(row)
    return rows


if __name__ == "__main__":
    print("\n".join(braille(picture(sys.stdin.read()))))
