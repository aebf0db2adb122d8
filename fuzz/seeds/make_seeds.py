#!/usr/bin/env python3
"""Writes the small start corpora of the fuzz drivers into fuzz/seeds/<target>/.

Each seed is one valid input of its driver (a STUN Binding request, an SCTP
packet with INIT and DATA, an RTCP compound with transport-wide feedback, a
list of driver records...), so that the fuzzer begins past the first checks.
"""
import os
import struct
import zlib
import hmac
import hashlib

root = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    os.makedirs(os.path.join(root, target), exist_ok=True)
    with open(os.path.join(root, target, name), "wb") as f:
        f.write(bytes(data))


# STUN -----------------------------------------------------------------------

def stun_attr(t, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack("!HH", t, len(value)) + value + b"\0" * pad


def stun(method_class, attrs, password=None, fingerprint=True):
    tid = bytes(range(1, 13))
    body = b"".join(attrs)

    def header(length):
        return struct.pack("!HHI", method_class, length, 0x2112A442) + tid

    if password is not None:
        length = len(body) + 24
        mac = hmac.new(password.encode(), header(length) + body, hashlib.sha1).digest()
        body += stun_attr(0x0008, mac)
    if fingerprint:
        length = len(body) + 8
        crc = zlib.crc32(header(length) + body) ^ 0x5354554E
        body += stun_attr(0x8028, struct.pack("!I", crc))
    return header(len(body)) + body


binding_request = stun(0x0001, [stun_attr(0x0006, b"fuzzufrag:rmte"), stun_attr(0x0024, struct.pack("!I", 0x6E0001FF)),
                                stun_attr(0x0025, b""), stun_attr(0x8029, struct.pack("!Q", 7))], "fuzzpassword")
write("stunPacket", "binding-request", binding_request)
write("stunPacket", "binding-indication", stun(0x0011, []))
write("stunPacket", "binding-success", stun(0x0101, [stun_attr(0x0020, struct.pack("!HHI", 1, 0x1234 ^ 0x2112, 0x7F000001 ^ 0x2112A442))], "fuzzpassword"))
write("stunPacket", "binding-error", stun(0x0111, [stun_attr(0x0009, b"\0\0\x04\x01Unauthorized")]))

# ICE server: consent byte, then records.
ice_request = stun(0x0001, [stun_attr(0x0006, b"fuzzufrag:rmte"), stun_attr(0x0024, struct.pack("!I", 0x6E0001FF)),
                            stun_attr(0x0025, b"")], "fuzzpassword-0123456789")
write("iceServer", "raw-request", bytes([30, 0]) + struct.pack("!H", len(ice_request)) + ice_request)
# Built requests on paths 0 and 1, nomination, consent expiry, restart.
write("iceServer", "built", bytes([30, 0x01, 0x03, 0, 0, 0, 0, 0x09, 0x01, 0x80, 0, 0, 2, 0x02, 0x03, 0x01, 0x03, 0, 0, 0, 0,
                                   0x0C, 0x0D, 0x05, 0x07, 0x02, 0x02]))

# SCTP -----------------------------------------------------------------------

def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def sctp(vtag, chunks):
    packet = struct.pack("!HHII", 5000, 5000, vtag, 0) + b"".join(chunks)
    crc = crc32c(packet)
    return packet[:8] + struct.pack("<I", crc) + packet[12:]


def chunk(t, flags, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack("!BBH", t, flags, 4 + len(value)) + value + b"\0" * pad


init = chunk(1, 0, struct.pack("!IIHHI", 0x11223344, 65536, 1024, 1024, 1) + struct.pack("!HHI", 0x8008, 8, 0x82C00000))
write("sctpPacket", "init", sctp(0, [init]))
write("sctpPacket", "data", sctp(0x11223344, [chunk(0, 3, struct.pack("!IHHI", 1, 0, 0, 51) + b"hello")]))
write("sctpPacket", "sack-heartbeat", sctp(0x11223344, [chunk(3, 0, struct.pack("!IIHH", 1, 65536, 1, 0) + struct.pack("!HH", 2, 3)),
                                                       chunk(4, 0, struct.pack("!HH", 1, 8) + b"beat")]))
write("sctpPacket", "forward-tsn-reconfig", sctp(0x11223344, [chunk(192, 0, struct.pack("!IHH", 5, 1, 2)),
                                                             chunk(130, 0, struct.pack("!HHIII", 13, 16, 1, 0, 4) + struct.pack("!H", 1))]))

# RTCP -----------------------------------------------------------------------

def rtcp(count, pt, body):
    padded = body + b"\0" * ((4 - len(body) % 4) % 4)
    return struct.pack("!BBH", 0x80 | count, pt, len(padded) // 4) + padded


rr = rtcp(1, 201, struct.pack("!I", 1) + struct.pack("!IIIIII", 2, 0x05000010, 100, 4, 0, 0))
sr = rtcp(0, 200, struct.pack("!IIIIII", 1, 0xE0000000, 0, 1000, 10, 1000))
tcc = rtcp(15, 205, struct.pack("!II", 1, 2) + struct.pack("!HHI", 1, 10, 0x00006401) + struct.pack("!HH", 0x200A, 0) +
           bytes([4] * 10))
remb = rtcp(15, 206, struct.pack("!II", 1, 0) + b"REMB" + bytes([1, 0x0B, 0xEA, 0x60]) + struct.pack("!I", 2))
nack = rtcp(1, 205, struct.pack("!II", 1, 2) + struct.pack("!HH", 100, 0x0005))
sdes = rtcp(1, 202, struct.pack("!I", 1) + bytes([1, 4]) + b"cnam" + b"\0\0")
write("rtcpPacket", "rr-sdes", rr + sdes)
write("rtcpPacket", "sr-tcc", sr + tcc)
write("rtcpPacket", "remb-nack", remb + nack)

# Congestion control: config byte, then records.
cc = bytearray([0x04])
cc += bytes([0, 40, 0, 100])                     # send 40 packets
cc += bytes([2]) + struct.pack("!H", 50)         # 50 ms pass
cc += bytes([1]) + struct.pack("!H", len(tcc)) + tcc
for seq in range(1, 6):
    cc += bytes([3]) + struct.pack("!HI", seq, seq * 1000) + bytes([50, 10])
cc += bytes([2]) + struct.pack("!H", 200)
cc += bytes([1]) + struct.pack("!H", len(rr + remb)) + rr + remb
cc += bytes([5, 1]) + struct.pack("!I", 2000000)
write("congestionControl", "tcc", cc)
write("congestionControl", "remb", bytes([0x01]) + bytes(cc[1:]))

# DTLS: scene byte, then records.
write("dtlsTransport", "client-handshake", bytes([0x03, 2, 20, 3, 20, 4, 6]))
write("dtlsTransport", "server-handshake-mutated", bytes([0x02, 1, 5, 0, 13, 0x40, 4, 2, 10, 4]))
write("dtlsTransport", "server-raw-hello", bytes([0x00, 0, 0, 13, 22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))

# Producer and consumers: set-up byte, then (op, length, bytes) records.
def vp8_rtp(first, seq, ts, key):
    header = struct.pack("!BBHII", first, 0x80 if key else 0, seq, ts, 0)
    descriptor = bytes([0x10])
    frame = bytes([0x50 if key else 0x51, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01]) + bytes(20)
    return header + descriptor + frame


for setup, firsts in ((0, (0xC0,)), (1, (0xC0, 0x80, 0x40))):
    seed = bytearray([setup])
    for i in range(6):
        for first in firsts:
            packet = vp8_rtp(first, 100 + i, 3000 * i, i == 0)
            seed += bytes([1, len(packet)]) + packet
        seed += bytes([4, 1, 30])
    seed += bytes([2, len(rr + nack)]) + rr + nack
    seed += bytes([3, 2, 0, 2, 5, 0])
    write("producerConsumer", "simulcast" if setup else "single", seed)

# SCTP associations: option bits, link seed, loss, duplication, jitter and
# delay bytes, then records (operation byte, bit 3 for the other side).
def assoc(bits, loss, dup, jitter, delay, records):
    return bytes([bits]) + struct.pack("!I", 0x5EED1234) + bytes([loss, dup, jitter, delay]) + b"".join(records)


def message(side, stream, flags, size16, pr, count=None):
    op = (side << 3) | (0 if count is None else 1)
    head = bytes([op]) if count is None else bytes([op, count - 1])
    return head + bytes([stream, flags, size16, pr])


def wait(ms):
    return bytes([2]) + struct.pack("!H", ms)


RELIABLE, UNORDERED, LIFETIME, MAX_RTX = 0x00, 0x01, 0x02, 0x04
# Clean link, everything negotiated, reliable traffic both ways.
write("sctpAssociation", "clean", assoc(0x0F, 0, 0, 0, 20, [
    wait(200), message(0, 0, RELIABLE, 1, 0), message(1, 1, RELIABLE, 100, 0, count=5),
    message(0, 2, UNORDERED, 3, 0, count=3), wait(1000)]))
# Lossy, duplicating, reordering link; an expiring several-fragment message
# ahead of a reliable one on the same ordered stream; a reset.
write("sctpAssociation", "lossy-pr", assoc(0x03, 20, 10, 50, 30, [
    message(0, 0, LIFETIME, 200, 12), message(0, 0, RELIABLE, 2, 0), message(1, 3, MAX_RTX, 80, 1, count=8),
    wait(500), bytes([3, 0x01]), message(0, 0, RELIABLE, 10, 0, count=4), wait(3000)]))
# Interleaving, an INIT collision, priorities, resets on both sides and
# packets handed over at once.
write("sctpAssociation", "interleaved-collision", assoc(0x8F, 5, 5, 20, 5, [
    bytes([5, 1, 0x00, 0x10]), message(0, 1, RELIABLE, 250, 0, count=4), message(0, 2, RELIABLE, 1, 0, count=6),
    message(1, 0, LIFETIME | UNORDERED, 60, 50, count=3), bytes([7]), wait(100), bytes([3, 0x06]), bytes([0x0B, 0x01]),
    bytes([4, 30, 0, 200]), message(1, 0, RELIABLE, 40, 0, count=10), wait(2000)]))
# Limited retransmissions, a long RTO and a small MTU.
write("sctpAssociation", "limited-small-mtu", assoc(0x73, 10, 0, 0, 50, [
    message(0, 0, RELIABLE, 120, 0, count=3), message(1, 1, MAX_RTX, 120, 0, count=3), wait(10000)]))



def shutdown(side, both=False):
    return bytes([(0x20 if both else 0x10) | (side << 3) | 7])


# Graceful shutdown with messages queued and in flight: one side over a lossy,
# duplicating link (several-fragment messages both ways, partial reliability
# on the other side), then both sides at once on a clean link with
# interleaving.
write("sctpAssociation", "shutdown-queued-lossy", assoc(0x03, 15, 5, 30, 20, [
    wait(300), message(0, 0, RELIABLE, 250, 0, count=6), message(1, 1, RELIABLE, 200, 0, count=3),
    message(1, 2, LIFETIME, 100, 20, count=4), shutdown(0), message(1, 1, RELIABLE, 50, 0, count=2), wait(5000)]))
write("sctpAssociation", "shutdown-both", assoc(0x0F, 0, 0, 0, 10, [
    wait(200), message(0, 1, RELIABLE, 150, 0, count=4), message(1, 3, UNORDERED, 150, 0, count=4),
    shutdown(1, both=True), wait(3000)]))


def link(loss, dup, jitter):
    return bytes([4, loss, dup, jitter])


def reset(side, mask):
    return bytes([(side << 3) | 3, mask])


# No chunk is sent again past its lifetime (partial reliability on both sides;
# half the packets lost from the first DATA on, for 2 s): four reliable
# messages ahead of six that live 40 ms and three that live 2 s. With DATA,
# T3-rtx marks everything in flight for retransmission, and the expired chunks
# behind the reliable ones went again 502 ms past their lifetime, as the walk
# that gives expired chunks up stopped at the first reliable one. With I-DATA
# and a reset of stream 0 behind them, a chunk reported missing during the
# wait for the reset went again at once, in the millisecond after it expired.
lifetime_records = [wait(300), link(50, 0, 0), message(0, 0, RELIABLE, 60, 0, count=4),
                    message(0, 1, LIFETIME, 2, 5, count=6), message(0, 2, LIFETIME, 60, 250, count=3)]
write("sctpAssociation", "t3-rtx-resends-expired-behind-reliable", assoc(0x03, 0, 0, 0, 20, lifetime_records + [
    wait(2000), link(0, 0, 0), wait(3000)]))
write("sctpAssociation", "reset-wait-resends-missing-expired", assoc(0x0F, 0, 0, 0, 20, lifetime_records + [
    reset(0, 0x01), wait(2000), link(0, 0, 0), wait(3000)]))
