#!/usr/bin/env python3
"""Writes the hostile control requests of the control-request corpus: SETUP requests whose binary
property-list bodies are small on the wire but describe huge or broken trees (shared objects many
levels deep, deep nesting, huge counts and strings, offsets and references out of range, a
container that holds itself). Usage: make_hostile_requests.py OUTPUT_FOLDER"""
import os
import struct
import sys


def bplist(objects, top=0, ref_size=None, offset_size=None, fix=None):
    """objects: list of callables ref_size -> bytes (the encoded object)."""
    if ref_size is None:
        ref_size = 1 if len(objects) < 256 else 2
    body = bytearray(b"bplist00")
    offsets = []
    for make in objects:
        offsets.append(len(body))
        body += make(ref_size)
    table = len(body)
    if offset_size is None:
        offset_size = 1 if table < 256 else 2
    for offset in offsets:
        body += offset.to_bytes(offset_size, "big")
    trailer = bytearray(6) + bytes([offset_size, ref_size]) + struct.pack(">QQQ", len(objects), top, table)
    if fix:
        fix(trailer)
    return bytes(body + trailer)


def count_marker(kind, n):
    if n < 15:
        return bytes([kind << 4 | n])
    return bytes([kind << 4 | 0xF, 0x13]) + struct.pack(">Q", n)


def ascii(text):
    return lambda r: count_marker(0x5, len(text)) + text


def integer(value):
    return lambda r: b"\x13" + struct.pack(">Q", value)


def array(refs, claimed=None):
    return lambda r: count_marker(0xA, len(refs) if claimed is None else claimed) + b"".join(x.to_bytes(r, "big") for x in refs)


def dictionary(keys, values):
    return lambda r: count_marker(0xD, len(keys)) + b"".join(x.to_bytes(r, "big") for x in keys + values)


def request(body):
    head = ("SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 7\r\n"
            "Content-Type: application/x-apple-binary-plist\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def setup_around(inner_objects, inner_top):
    """A top dictionary {streams: [inner], timingPort: 7011} over the given objects."""
    n = len(inner_objects)
    objects = list(inner_objects) + [ascii(b"streams"), array([inner_top]), ascii(b"timingPort"), integer(7011)]
    objects.append(dictionary([n, n + 2], [n + 1, n + 3]))
    return bplist(objects, top=len(objects) - 1)


def bodies():
    # Shared objects many levels deep: each array holds its predecessor eight times (8^40 nodes).
    laughs = [ascii(b"lol")] + [array([k] * 8) for k in range(40)]
    yield "shared-deep", setup_around(laughs, len(laughs) - 1)
    # The same within the nesting limit: ten levels, still a billion nodes once expanded.
    laughs = [ascii(b"lol")] + [array([k] * 8) for k in range(10)]
    yield "shared-ten-levels", setup_around(laughs, len(laughs) - 1)
    # A wide array of one shared 4 KiB string: 1,000 references, 4 MB once expanded.
    wide = [ascii(b"x" * 4096), array([0] * 1000)]
    yield "shared-wide", bplist(wide, top=1, ref_size=1)
    # Deep nesting without sharing: 1,200 arrays one inside the other.
    deep = [ascii(b"bottom")] + [array([k]) for k in range(1200)]
    yield "nested-deep", bplist(deep, top=len(deep) - 1)
    # Huge counts: an array and a dictionary that claim 2^60 entries.
    yield "count-array", setup_around([array([], claimed=1 << 60)], 0)
    yield "count-dict", bplist([lambda r: bytes([0xDF, 0x13]) + struct.pack(">Q", 1 << 62)], top=0)
    # A string claiming 2^62 bytes, and a UTF-16 string claiming 2^63 units.
    yield "string-huge", setup_around([lambda r: bytes([0x5F, 0x13]) + struct.pack(">Q", 1 << 62)], 0)
    yield "utf16-huge", setup_around([lambda r: bytes([0x6F, 0x13]) + struct.pack(">Q", 1 << 63)], 0)
    # Offsets and references out of range.
    body = bytearray(bplist([dictionary([0], [1]), ascii(b"model"), ascii(b"iPad6,7")], top=0))
    body[-32 - 3] = 0xF0  # the first offset points past the offset table
    yield "offset-out", bytes(body)
    yield "reference-out", bplist([dictionary([0], [200]), ascii(b"model")], top=0)
    yield "top-out", bplist([ascii(b"x")], fix=lambda t: t.__setitem__(slice(16, 24), struct.pack(">Q", 1 << 40)))
    yield "objects-huge", bplist([ascii(b"x")], fix=lambda t: t.__setitem__(slice(8, 16), struct.pack(">Q", 1 << 60)))
    yield "table-out", bplist([ascii(b"x")], fix=lambda t: t.__setitem__(slice(24, 32), struct.pack(">Q", 1 << 33)))
    # A container that holds itself.
    yield "cycle", bplist([array([0, 0])], top=0)


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, body in bodies():
        with open(os.path.join(folder, f"hostile-{name}"), "wb") as out:
            out.write(request(body))
