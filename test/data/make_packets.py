#!/usr/bin/env python3
"""Writes the recorded RTP packets packet1.raw, packet2.raw and packet3.raw.

Run from this directory: python3 make_packets.py

Each file holds one RTP packet followed by one extra byte (0xFF) that the
check helper's reader never delivers. Headers and lengths are the ones the
RTP packet checks expect; extension elements are valid RFC 8285 One-Byte
elements; payload and padding bytes are deterministic filler.
"""


def filler(seed, count):
    # Small linear congruential generator: reproducible, no dependency.
    out = bytearray()
    value = seed
    for _ in range(count):
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((value >> 16) & 0xFF)
    return bytes(out)


TRAILER = b"\xff"

# Packet 1 (53 bytes): One-Byte extension of 1 word, 33-byte payload.
packet1 = (
    bytes.fromhex("90 6F 5C 41 62 F5 47 DA 9F 71 08 E2")  # V=2 X=1, PT 111, seq 23617
    + bytes.fromhex("BE DE 00 01")  # One-Byte profile, 1 word
    + bytes.fromhex("10 BA 00 00")  # id 1 (1 byte: BA), then padding
    + filler(1, 33)
)

# Packet 2 (239 bytes): no extension, 78-byte payload, 149 bytes of padding.
packet2 = (
    bytes.fromhex("A0 64 6F 3E 0A 45 65 88 C5 AB DF 5A")  # V=2 P=1, PT 100, seq 28478
    + filler(2, 78)
    + bytes(148)
    + bytes([149])  # padding count, itself included
)

# Packet 3 (101 bytes): One-Byte extension of 2 words, 77-byte payload.
packet3 = (
    bytes.fromhex("90 6F 4B 9A 33 77 72 3D 0E 0D FA D2")  # V=2 X=1, PT 111, seq 19354
    + bytes.fromhex("BE DE 00 02")  # One-Byte profile, 2 words
    + bytes.fromhex("10 95 31 AB CD 00 00 00")  # id 1 (1 byte), id 3 (2 bytes), padding
    + filler(3, 77)
)

for name, packet, length in (
    ("packet1.raw", packet1, 53),
    ("packet2.raw", packet2, 239),
    ("packet3.raw", packet3, 101),
):
    assert len(packet) == length, (name, len(packet))
    with open(name, "wb") as f:
        f.write(packet + TRAILER)
