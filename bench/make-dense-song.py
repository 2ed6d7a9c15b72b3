#!/usr/bin/env python3
"""Writes a dense General MIDI song: all 16 channels, sustained chords that
overlap, about 200 voices at once. Usage: make-dense-song.py OUT.mid [SECONDS]"""
import sys

from midifile import midiFile


def main():
    path = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    ppq = 480  # 120 bpm: 960 ticks a second
    events = []  # (tick, bytes)
    for ch in range(16):
        program = (ch * 8) % 128
        events.append((0, bytes([0xC0 | ch, program])))
        events.append((0, bytes([0xB0 | ch, 7, 90])))
    chord_ticks = 960  # a new chord every second, each held for two
    t = 0
    step = 0
    while t < seconds * 960:
        for ch in range(16):
            root = 36 + (ch * 5 + step * 7) % 36
            keys = [root, root + 4, root + 7, root + 12, root + 16, root + 19] if ch != 9 else [36, 38, 42, 46]
            for k in keys:
                events.append((t + ch * 7, bytes([0x90 | ch, k, 90])))
                events.append((t + ch * 7 + 2 * chord_ticks, bytes([0x80 | ch, k, 0])))
        t += chord_ticks
        step += 1
    with open(path, "wb") as f:
        f.write(midiFile(events, ppq))

main()
