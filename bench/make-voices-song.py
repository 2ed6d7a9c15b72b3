#!/usr/bin/env python3
"""Writes what the voices-per-core comparison plays: one mono looped
sawtooth sample as a SoundFont (one preset, one zone, its filter at 9000
cents unless --open), as a WAV with an SFZ that plays it without a filter,
and a song holding VOICES notes (15 channels, drums left out) for SECONDS;
load.mid plays one note of 10 ms.
Every note is one voice in both programs.
Usage: make-voices-song.py DIR [VOICES] [SECONDS]"""
import os
import struct
import sys

from midifile import midiFile

RATE = 44100
FRAMES = 4410  # 100 periods of a 441 Hz sawtooth, looped whole
ROOT = 69


def sawtooth():
    out = bytearray()
    for i in range(FRAMES):
        phase = (i * 441 / RATE) % 1.0
        out += struct.pack("<h", int((phase * 2.0 - 1.0) * 12000))
    return bytes(out)


def chunk(tag, body):
    pad = b"\0" if len(body) & 1 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def listChunk(kind, body):
    return chunk(b"LIST", kind + body)


def name20(text):
    return text.encode()[:19].ljust(20, b"\0")


def soundfont(pcm, cutoffCents):
    info = listChunk(b"INFO", chunk(b"ifil", struct.pack("<HH", 2, 1)) + chunk(b"isng", b"EMU8000\0")
                     + chunk(b"INAM", b"Voices\0\0"))
    sdta = listChunk(b"sdta", chunk(b"smpl", pcm + b"\0" * 92))
    phdr = (name20("Saw") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0)
            + name20("EOP") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0))
    pbag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 1, 0)
    pmod = b"\0" * 10
    pgen = struct.pack("<HH", 41, 0) + struct.pack("<HH", 0, 0)
    inst = name20("Saw") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", 1)
    ibag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 3, 0)
    imod = b"\0" * 10
    igen = (struct.pack("<Hh", 8, cutoffCents) + struct.pack("<HH", 54, 1) + struct.pack("<HH", 53, 0)
            + struct.pack("<HH", 0, 0))
    shdr = (name20("Saw") + struct.pack("<IIIIIBbHH", 0, FRAMES, 0, FRAMES, RATE, ROOT, 0, 0, 1)
            + name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0))
    pdta = listChunk(b"pdta", b"".join(chunk(t, b) for t, b in [
        (b"phdr", phdr), (b"pbag", pbag), (b"pmod", pmod), (b"pgen", pgen), (b"inst", inst),
        (b"ibag", ibag), (b"imod", imod), (b"igen", igen), (b"shdr", shdr)]))
    return chunk(b"RIFF", b"sfbk" + info + sdta + pdta)


def wav(pcm):
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    smpl = struct.pack("<IIIIIIIII", 0, 0, 22676, ROOT, 0, 0, 0, 1, 0) + struct.pack("<IIIIII", 0, 0, 0, FRAMES - 1, 0, 0)
    return chunk(b"RIFF", b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"smpl", smpl) + chunk(b"data", pcm))



def song(voices, seconds):
    channels = [c for c in range(16) if c != 9]
    events = [] if voices else [(0, bytes([0x90, 60, 1])), (10, bytes([0x80, 60, 0]))]
    for n in range(voices):
        ch = channels[n % 15]
        key = 36 + (n // 15) * 2 % 60
        events.append((0, bytes([0x90 | ch, key, 100])))
        events.append((int(seconds * 960), bytes([0x80 | ch, key, 0])))
    return midiFile(events)


def main():
    out = sys.argv[1]
    voices = int(sys.argv[2]) if len(sys.argv) > 2 else 240
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    os.makedirs(out, exist_ok=True)
    pcm = sawtooth()
    open(os.path.join(out, "saw.sf2"), "wb").write(soundfont(pcm, 9000))
    open(os.path.join(out, "saw.wav"), "wb").write(wav(pcm))
    open(os.path.join(out, "saw.sfz"), "w").write(
        "<region> sample=saw.wav pitch_keycenter=%d loop_mode=loop_continuous loop_start=0 loop_end=%d\n"
        % (ROOT, FRAMES - 1))
    open(os.path.join(out, "voices.mid"), "wb").write(song(voices, seconds))
    # Next to nothing to play: what a run costs besides rendering.
    open(os.path.join(out, "load.mid"), "wb").write(song(0, 0))


main()
