#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/<target>/corpus/seed-*).

Each seed is a small, valid input of its target's format (see the comment at
the top of each target's source): the fuzzer mutates from there. Run it again
after a format change; inputs kept from fuzzing (crash-*, found-*) are left
alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, seeds):
    d = os.path.join(HERE, target, "corpus")
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        if f.startswith("seed-"):
            os.remove(os.path.join(d, f))
    for name, data in seeds.items():
        with open(os.path.join(d, "seed-" + name), "wb") as f:
            f.write(bytes(data))


# --- frames ---------------------------------------------------------------

def frame_sum(bs):
    s = 0x93
    for b in bs:
        s = (s + b) & 0xFF
    return s


def frame_xor(bs):
    x = 0x78
    for b in bs:
        x ^= b
    return x


def request_wire(req):
    """A request frame as the tool sends it: FF FF L, bytes 1-3, bytes n..4,
    S, X, FF; 0xFF in the body is followed by 0x00."""
    n = len(req)
    body = list(req[:3]) + list(reversed(req[3:])) + [frame_sum(req), frame_xor(req)]
    out = [0xFF, 0xFF, (n - 3) & 0xFF]
    for b in body:
        out.append(b)
        if b == 0xFF:
            out.append(0x00)
    out.append(0xFF)
    return out


def answer_wire(code, data):
    covered = [code] + list(data)
    return [len(data) & 0xFF] + covered + [frame_sum(covered), frame_xor(covered)]


def runs(bs):
    """Line bytes as data-run records (at most 128 bytes a record)."""
    out = []
    for i in range(0, len(bs), 128):
        chunk = bs[i:i + 128]
        out += [len(chunk) - 1] + list(chunk)
    return out


# --- command line -----------------------------------------------------------

def command_line():
    def cl(answers, *args):
        return [answers] + list(b"\0".join(a.encode("latin-1") for a in args))
    return {
        "open-file": cl(0, "prog.cax"),
        "unattended": cl(0, "prog.cax", "1"),
        "unattended-255": cl(0, "C:\\fw\\B5 1.21.cax", "255"),
        "port-256": cl(0, "prog.cax", "256"),
        "port-zero": cl(0, "prog.cax", "0"),
        "port-nine-digits": cl(0, "prog.cax", "000000001"),
        "fsk": cl(0, "prog.cax", "3", "FSK=0x0A0B"),
        "fsk-too-big": cl(0, "prog.cax", "3", "FSK=0x4000"),
        "fsk-bad-digit": cl(0, "prog.cax", "3", "FSK=0x0G00"),
        "fsk-only": cl(0, "prog.cax", "3", "FSK=0x0A0Bonly"),
        "fsk-skip": cl(0, "prog.cax", "3", "FSK=0xSKIP"),
        "comm-codes": cl(0, "prog.cax", "3", "hasla", "komunikacji"),
        "comm-codes-fsk": cl(0, "prog.cax", "12", "hasla256", "komunikacji", "FSK=0xONLY"),
        "comm-codes-orv": cl(0, "prog.cax", "12", "haslaORV", "komunikacji"),
        "reg-long": cl(1, "REG=0100000000000000=", "prog.cax", "2"),
        "reg-short-forms": cl(3, "REG=W=", "REG=B=", "prog.cax", "5", "REG=Y="),
        "reg-refused": cl(0, "REG=G=", "prog.cax", "2"),
        "reg-lower-case": cl(1, "REG=00000000f8ff7f00=", "prog.cax", "2"),
        "overwrite": cl(4, "overwrite"),
        "overwrite-no-marker": cl(0, "overwrite"),
        "nine-arguments": cl(0, "a", "b", "c", "d", "e", "f", "g", "h", "i"),
        "long-argument": cl(0, "x" * 300, "7"),
        "empty-arguments": cl(0, "", "", ""),
        "nothing": [0],
    }


# --- answer frames ----------------------------------------------------------

def answer_frame():
    def head(attempts=1, budget_ms=700, n=7, step=3, clock=100000 & 0xFFFF, progress=False, speed=0, stop=False):
        flags = (attempts - 1) | (4 if progress else 0) | (speed << 3) | (0x20 if stop else 0)
        return [flags, (budget_ms - 20) // 10] + list(struct.pack("<H", n)) + [step] + list(struct.pack("<H", clock))

    ok = answer_wire(0x92, [0x00])
    bad = ok[:-1] + [ok[-1] ^ 1]
    page = answer_wire(0x92, [(i * 7) & 0xFF for i in range(256)])
    return {
        "handshake": head(attempts=2) + runs(ok),
        "identify": head(n=4) + runs(answer_wire(0x92, [5, 3, 0x52])),
        "page-256": head(n=5, budget_ms=1000) + runs(page),
        "refused": head() + runs(answer_wire(0x94, [0x0D])),
        "bad-then-good": head(attempts=3) + runs(bad) + [0xC0] + runs(ok),
        "silent-then-good": head(attempts=2) + [0xC0] + runs(ok),
        "slow-bytes": head(budget_ms=300) + sum(([0, b, 0x85] for b in ok), []),
        "gap-too-long": head(budget_ms=100) + runs(ok[:2]) + [0xBF] + runs(ok[2:]),
        "noise-before": head() + runs([0xFF, 0x00, 0x13]) + runs(ok),
        "clock-wrap": head(clock=0xFFF0, budget_ms=200) + [0x88] + runs(ok),
        "progress": head(progress=True, budget_ms=2000) + [0xBF, 0xBF] + runs(ok),
        "stop-flag": head(stop=True, budget_ms=2000),
        "long-request": head(n=259, step=0xFF) + runs(ok),
        "bad-length": head(n=260) + runs(ok),
        "fast-link": head(speed=2, attempts=4) + [0xC0, 0xC0, 0xC0] + runs(ok),
        "bad-speed": head(speed=3) + runs(ok),
    }


# --- permission answer ------------------------------------------------------

def permission_answer():
    panel = b"CORVANT B3 v1.20 2021-11-30 FR"
    file_text = b"CORVANT B3 v1.21 2022-06-02 FR"

    def head(kind=1, flags=0, panel_text=panel, ftext=file_text):
        ftext = ftext + (b" " if len(ftext) % 2 else b"")
        return [kind, flags, len(panel_text)] + list(panel_text) + [len(ftext) // 2] + list(ftext)

    def reply(data, connect=True, scramble=True, ident=True, word=True, check=True, split=False):
        f = (1 if connect else 0) | (2 if scramble else 0) | (4 if ident else 0) | (8 if word else 0) | \
            (0x10 if check else 0) | (0x20 if split else 0)
        return [len(data), f] + list(data)

    zeros = [0] * 32
    return {
        "granted": head() + reply(zeros),
        "granted-kind-0": head(kind=0) + reply(zeros),
        "granted-kind-2": head(kind=2) + reply(zeros),
        "granted-second-attempt": head() + reply([], connect=False) + reply(zeros),
        "granted-split": head() + reply(zeros, split=True),
        "renewed-id": head(flags=1) + reply(zeros),
        "wrong-word": head() + reply(zeros, word=False),
        "wrong-id": head() + reply(zeros, ident=False),
        "wrong-check": head() + reply(zeros, check=False),
        "not-scrambled": head() + reply(zeros, scramble=False),
        "short": head() + reply([0] * 31, ident=False, word=False, check=False),
        "long": head() + reply([0] * 40),
        "raw": head() + reply(list(range(32)), ident=False, word=False, check=False),
        "silent": head() + reply([], ident=False, word=False, check=False) * 5,
        "stop": head(flags=2) + reply([], connect=False),
        "long-texts": head(panel_text=b"P" * 255, ftext=b"F" * 510) + reply(zeros),
        "empty-texts": head(panel_text=b"", ftext=b"") + reply(zeros),
    }


# --- firmware loader ----------------------------------------------------------

def firmware_loader():
    models = {0: 2, 1: 4, 2: 0x84, 3: 0x42}

    def ident(model, marker=b"COR", version=b"12120220602", lang=0x0F, beta=0):
        return [0] + list(marker) + [model] + list(version) + [lang, beta]

    def head(kind, checks=True, blank=False, stop_block=None, missing=False, size_change=0):
        flags = kind | (0x04 if blank else 0) | (0x18 if checks else 0) | (0x20 if stop_block is not None else 0) \
            | (0x40 if missing else 0) | (0x80 if size_change else 0)
        return [flags, stop_block or 0, size_change & 0xFF]

    def patch(region, offset, data):
        return [region] + list(struct.pack("<I", offset)[:3]) + [len(data)] + list(data)

    seeds = {}
    for kind, name in ((0, "plain"), (1, "st-a"), (2, "st-b"), (3, "st-c")):
        seeds[name] = head(kind) + ident(models[kind])
        seeds[name + "-no-checks"] = head(kind, checks=False) + ident(models[kind]) + patch(0, 0x100, b"\x12\x34")
    seeds.update({
        "blank": head(0, blank=True) + ident(1),
        "orvik": head(0) + ident(3, marker=b"orv"),
        "blg": head(0) + ident(2, marker=b"BLG", lang=9),
        "beta": head(0) + ident(2, version=b"11520220602", beta=5),
        "unknown-marker": head(0) + ident(2, marker=b"XYZ"),
        "no-panel": head(0) + ident(0x77),
        "kind-mismatch": head(0) + ident(4),
        "model-b4": head(3) + ident(0x43),
        "model-b5": head(3) + ident(0x48),
        "stopped": head(0, stop_block=100) + ident(2),
        "missing": head(0, missing=True) + ident(2),
        "one-byte-short": head(1, size_change=-1) + ident(4),
        "one-byte-long": head(0, size_change=1) + ident(2),
        "file-byte-changed": head(0) + ident(2) + patch(2, 0x1234, b"\x00"),
        "running-key-changed": head(2) + ident(0x84) + patch(2, 0x60000 + 0x1F600, b"\x00"),
        "st-patched": head(1) + ident(4) + patch(1, 0x10, b"\xAA\x55"),
        "st-check-word-wrong": head(3, checks=False) + ident(0x42) + patch(0, 0, b"") + patch(1, 0x20, b"\x01"),
    })
    return seeds


# --- panel requests -----------------------------------------------------------

HANDSHAKE = [0x0D, 0x43, 0x56, 0x4E, 0x54, 0x68, 0x21]
SPEED = [0x14, 0x53, 0x70, 0x64]
IDENTIFY = [0x61, 0x49, 0x64, 0x3F]
TAG_CHECK = [0x1F, 0x54, 0x61, 0x67]
RESTART = [0x67, 0x52, 0x73, 0x74]
ST_UNLOCK = [0x56, 0x4C, 0x4D, 0x52]
SWITCH = [0xA5, 0x53, 0x77, 0x69, 0x74, 0x63, 0x68]


def panel_request():
    versions = [0x52, 0x51, 0x50, 0x31, 0x30, 0x21, 0x20, 0x10]

    def head(sv=0x52, ptype=3, flags=0, b3=0, b4=0, b5=0, stuck=0):
        return [versions.index(sv), ptype, flags, b3, b4, b5] + list(struct.pack("<H", stuck))

    # Between requests the line is quiet long enough for the longest answer
    # (260 bytes at 9600 bit/s) to leave.
    def reqs(*requests, gap=0x90):
        out = []
        for r in requests:
            out += runs(request_wire(r)) + [gap]
        return out

    def erase_op(sv):
        if sv >= 0x52: return 0x16
        if sv == 0x51: return 0x46
        if sv == 0x50: return 0x36
        if sv >= 0x31: return 0xE6
        if sv == 0x30: return 0xD6
        return 0x66

    page = [erase_op(0x52) - 1, 0x20, 0x01] + [(i * 13) & 0xFF for i in range(256)]  # 0x12000
    seeds = {
        "handshake": head() + reqs(HANDSHAKE),
        "session-start": head() + reqs(HANDSHAKE, SPEED, IDENTIFY, [0x1E, 1, 2, 3, 4], TAG_CHECK),
        "reads": head() + reqs([0x62, 0x00, 0x20, 0x01, 0x00], [0x62, 0x10, 0x00, 0x07, 0x01],
                               [0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01]),
        "read-past-end": head() + reqs([0x62, 0x01, 0xFF, 0x07, 0x00], [0x64, 0x00, 0x00, 0x07, 0x00, 0x00, 0x02]),
        "erase-write": head() + reqs([erase_op(0x52), 0x01, 0xE5, 0x5A], page),
        "write-unerased-strict": head(flags=1) + reqs(page, page[:3] + [b ^ 0xFF for b in page[3:]]),
        "reserved-write": head(sv=0x21) + reqs([erase_op(0x21), 0x01, 0xE5, 0x5A], [erase_op(0x21) + 2, 0x00, 0x01, 0x00, 0x00]),
        "erase-starter-sector": head() + reqs([erase_op(0x52), 0x07, 0xE5, 0x5A]),
        "old-starter": head(sv=0x10) + reqs(HANDSHAKE, [erase_op(0x10), 0x02, 0xE5, 0x5A], TAG_CHECK),
        "settings": head(ptype=6) + reqs([0x70, 0x40, 0x00, 0x01], [0x80, 0x40, 0x00, 0x02] + [0x11] * 64,
                                          [0x81, 0x00, 0x00, 0x01, 0x5A]),
        "display": head() + reqs([0x21, 2, 0x72, 0x66], [0x21, 17, 0x7C] + list(b"  PROGRAMMING   "),
                                 [0x21, 34, 0x73, 0xFF] + list(b"line one        line two        ")),
        "st-kind-a": head(ptype=4) + reqs([0x90, 5, 0, 1, 0x16], [0x90, 5, 0, 1, 0x18],
                                          [0x90, 5, 0, 5, 0x17, 0, 0, 0, 0], [0x90, 5, 0, 2, 0x1A, 0xFF]),
        "st-kind-b": head(ptype=5) + reqs([0x90, 5, 0, 1, 0x1D], [0x90, 5, 0, 4, 0x19, 0x02, 0x7F, 0xA0],
                                          [0x90, 5, 0, 5, 0x17] + ST_UNLOCK, [0x90, 5, 0, 2, 0x12, 0xAA],
                                          [0x90, 5, 0, 1, 0x13]),
        "st-kind-c": head(ptype=7) + reqs([0x90, 5, 0, 1, 0x16], [0x90, 5, 0, 3, 0x15, 0x80, 0x00]),
        "restart": head() + reqs(RESTART) + [0xC5, 0xC2] + reqs(HANDSHAKE),
        "speed-57600": head(flags=1 << 2) + reqs(SPEED, HANDSHAKE),
        "handshake-fault": head(flags=2) + reqs(HANDSHAKE, HANDSHAKE),
        "power-cut-erase": head(flags=0x10, b3=2, b4=51) + reqs(HANDSHAKE, [erase_op(0x52), 0x03, 0xE5, 0x5A])
        + [0xC1, 0xC5, 0xC2] + reqs(HANDSHAKE),
        "power-cut-write": head(flags=0x10, b3=1, b4=30) + reqs(page),
        "power-off-on": head() + reqs(HANDSHAKE) + [0xC0] + reqs(HANDSHAKE) + [0xC1, 0xC5, 0xC2] + reqs(HANDSHAKE),
        "silent-after": head(flags=0x20, b3=1) + reqs(HANDSHAKE, IDENTIFY),
        "refused": head(flags=0x40, b5=0x61) + reqs(IDENTIFY),
        "stuck-byte": head(stuck=0x100) + reqs([erase_op(0x52), 0x00, 0xE5, 0x5A], [0x62, 0x00, 0x08, 0x00, 0x01]),
        "updater-switch": head(flags=0x80) + reqs(SWITCH) + [0xC4] + reqs(HANDSHAKE, IDENTIFY),
        "updater-switch-cut": head(flags=0x90, b3=1, b4=70) + reqs(SWITCH) + [0xC4, 0xC1, 0xC5, 0xC2] + reqs(HANDSHAKE),
        "frame-gap": head() + runs(request_wire(HANDSHAKE)[:5]) + [0x86] + runs(request_wire(HANDSHAKE)),
        "unstuffed-ff": head() + runs([0xFF, 0xFF, 0x04, 0x0D, 0xFF, 0xFF, 0xFF, 0x04]) + reqs(HANDSHAKE),
        "bad-check": head() + runs(request_wire(HANDSHAKE)[:-3] + [0, 0, 0xFF]) + reqs(IDENTIFY),
        "unknown-opcode": head() + reqs([0x33, 1, 2, 3]),
    }
    return seeds


def main():
    write("command-line", command_line())
    write("answer-frame", answer_frame())
    write("permission-answer", permission_answer())
    write("firmware-loader", firmware_loader())
    write("panel-request", panel_request())


if __name__ == "__main__":
    main()
