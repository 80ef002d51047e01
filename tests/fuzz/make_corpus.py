#!/usr/bin/env python3
"""Seed corpora of the fuzz targets, one folder per target under OUT, from the committed fixtures."""
import os
import re
import struct
import sys

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


def table(name, column):
    rows = []
    with open(os.path.join(FIXTURES, "codec", name)) as f:
        for line in f:
            fields = line.split()
            if fields and not line.startswith("#"):
                rows.append(bytes.fromhex(fields[column]))
    return rows


def media(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def units(stream):
    """The Annex-B units of a stream, each with its start code."""
    starts = [m.start() for m in re.finditer(b"\x00?\x00\x00\x01", stream)]
    return [stream[a:b] for a, b in zip(starts, starts[1:] + [len(stream)])]


def access_units(stream):
    """Units grouped as the camera sends them: parameter sets and SEI travel with the next slice."""
    out, pending = [], b""
    for unit in units(stream):
        pending += unit
        header = unit[3] if unit[2] == 1 else unit[4]
        if header & 0x1F in (1, 5):
            out.append(pending)
            pending = b""
    return out


def adts_frames(stream):
    frames, i = [], 0
    while i + 7 <= len(stream):
        length = (stream[i + 3] & 3) << 11 | stream[i + 4] << 3 | stream[i + 5] >> 5
        if length < 7:
            break
        frames.append(stream[i:i + length])
        i += length
    return frames


def rtmp_messages(*types):
    """Bodies of the RTMP messages that real peers sent, of the given message types."""
    rows = []
    with open(os.path.join(FIXTURES, "rtmp", "messages.txt")) as f:
        for line in f:
            fields = line.split()
            if fields and not line.startswith("#") and int(fields[1]) in types:
                rows.append(bytes.fromhex(fields[4]))
    return rows


def packet(selector, data):
    return bytes([selector]) + struct.pack("<H", len(data)) + data


def basic(fmt, cid):
    if cid < 64:
        return bytes([fmt << 6 | cid])
    if cid < 320:
        return bytes([fmt << 6, cid - 64])
    return bytes([fmt << 6 | 1, (cid - 64) & 0xFF, (cid - 64) >> 8])


def chunked(cid, ts, mtype, sid, body, chunk_size=128):
    """A message as a sender chunks it: type 0, then type 3 headers, extended timestamps repeated."""
    ext = struct.pack(">I", ts) if ts >= 0xFFFFFF else b""
    out = basic(0, cid) + struct.pack(">I", min(ts, 0xFFFFFF))[1:] + struct.pack(">I", len(body))[1:]
    out += bytes([mtype]) + struct.pack("<I", sid) + ext
    for at in range(0, len(body), chunk_size):
        if at:
            out += basic(3, cid) + ext
        out += body[at:at + chunk_size]
    return out


def amf0_string(text):
    return b"\x02" + struct.pack(">H", len(text)) + text


def amf0_number(value):
    return b"\x00" + struct.pack(">d", value)


def command(name, tid, *values):
    return amf0_string(name) + amf0_number(tid) + b"".join(values)


def chunk_stream_seeds():
    null, undefined = b"\x05", b"\x06"
    control = (chunked(2, 0, 1, 0, struct.pack(">I", 4096)) + chunked(2, 0, 5, 0, struct.pack(">I", 2500000))
               + chunked(2, 0, 4, 0, struct.pack(">HI", 6, 12345)) + chunked(2, 0, 4, 0, struct.pack(">HII", 3, 1, 1000)))
    media = chunked(6, 40, 9, 1, bytes(range(256)) * 2) + chunked(7, 0x1000000, 8, 1, bytes(300))
    # Two messages interleaved chunk by chunk, and the type 1 and 2 headers.
    a, b = chunked(4, 10, 9, 1, b"\x11" * 200), chunked(5, 20, 8, 1, b"\x22" * 150)
    interleaved = a[:140] + b[:140] + a[140:] + b[140:]
    delta = (chunked(8, 1000, 9, 1, b"x") + basic(1, 8) + b"\x00\x00\x28\x00\x00\x02\x09xy"
             + basic(2, 8) + b"\x00\x00\x28xy" + basic(3, 8) + b"xy")
    commands = (chunked(3, 0, 20, 0, command(b"_result", 1, null, amf0_number(1)))
                + chunked(3, 0, 20, 0, command(b"onBWDone", 0, null))
                + chunked(3, 0, 20, 0, command(b"_result", 2, null))
                + chunked(3, 0, 20, 0, amf0_string(b"onFCPublish") + null)
                + chunked(3, 0, 17, 0, b"\x00" + command(b"onStatus", 0, null))
                + chunked(4, 0, 18, 1, amf0_string(b"@setDataFrame") + amf0_string(b"onMetaData") + b"\x08\x00\x00\x00\x00\x00\x00\x09")
                + chunked(3, 0, 20, 0, command(b"_result", 4, null, amf0_number(1))))
    big = chunked(2, 0, 1, 0, struct.pack(">I", 65536)) + chunked(6, 0, 9, 1, bytes(70000), 65536)
    return [bytes([0]) + control + media, bytes([0x13]) + interleaved + delta, bytes([0x40]) + commands,
            bytes([0x10]) + control + commands, bytes([0x20]) + big, bytes([0x05]) + basic(0, 600) + bytes(11) + b"z"]


def main():
    out = sys.argv[1]
    h264 = table("h264_sps.txt", 5)
    hevc = table("hevc_sps.txt", 5)
    adts = table("aac_adts.txt", 5)
    configs = sorted(set(table("aac_adts.txt", 3)))
    key640 = media("camera_key_640x480.h264")
    camera = access_units(media("camera_video_320x240.h264"))
    hub = access_units(media("hub_video_320x180.h264"))
    camera_aac = adts_frames(media("camera_audio_16k.aac"))
    pps = b"\x00\x00\x00\x01\x68\xce\x38\x80"

    seeds = {
        "sps_fuzz": h264 + hevc,
        "aac_config_fuzz": adts,
        "annexb_fuzz": [key640] + camera[:6] + hub[:3] + [s + pps for s in h264],
        "media_type_fuzz": [bytes([1, 0, 2]) + c for c in configs]
        + [bytes([code, 0, 0]) for code in (2, 3, 5)]
        + [bytes([0, 0, 18]) + struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16) + b"\0\0"]
        + [bytes([0xFF, 0, 0]) + s + pps for s in h264],
        "hc_packet_fuzz": [
            bytes([7, 4, 0, 1]) + packet(0, key640) + packet(3, camera_aac[0]),
            bytes([2, 0, 1, 1]) + b"".join(packet(0 if i == 0 else 1, au) for i, au in enumerate(camera[:4])),
            bytes([1, 1, 0, 0]) + packet(0, camera[0]) + packet(3, b"\xd5" * 160),
            bytes([7, 1, 10, 1]) + b"".join(packet(3, f) for f in camera_aac[:3]),
        ],
        "amf0_fuzz": rtmp_messages(18, 20)
        + [b"\x0b" + bytes(8) + b"\xff\xff", b"\x0a\x00\x00\x00\x03\x05\x06\x00\x00\x09",
           b"\x08\x00\x00\x00\x05\x00\x01a\x01\x07\x00\x00\x09", b"\x03" * 40],
        "packet_fuzz": rtmp_messages(1, 4, 5, 18, 20)
        + [b"\x00\x1a\xff", b"\x00\x03\x00\x00\x00\x01\x00\x00\x03\xe8"],
        "chunk_reader_fuzz": chunk_stream_seeds(),
        "net_protocol_fuzz": [b"\x80\x00cam\x00\x01\x02\x03", b"\x80\x00" + b"a" * 126 + b"\x00",
                              b"\x80\x00" + b"b" * 127 + b"\x00", b"\x00\x00\x00"],
        "coding_fuzz": [bytes([room]) + text for room, text in
                        ((3, b"YWJj"), (1, b"YQ=="), (63, b"Zm9vYmFy"), (4, b"Zm9vYmFy"), (3, b"YW*j"),
                         (8, b"0a 1B\nff"), (2, b"abc"), (9, b"+/8A\r\n"))],
        "bit_stream_fuzz": [bytes([1]) + s for s in h264[:4]] + [bytes([0]) + s for s in h264[:2]]
        + [bytes([0]) + key640[:512], bytes([1]) + b"".join(camera_aac[:2])],
    }
    for target, inputs in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for n, data in enumerate(inputs):
            with open(os.path.join(folder, "seed-%03d" % n), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
