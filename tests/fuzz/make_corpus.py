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


def packet(selector, data):
    return bytes([selector]) + struct.pack("<H", len(data)) + data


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
        "json_fuzz": [
            b'{"a":1,"b":[true,null,2.5],"c":"x"}',
            b'// line\n{/* block */ "k\\"ey": "v\\u00e9\\uD83D\\uDE00\\n", "n": -0x1F, "o": 010,}',
            b"[1 2,,3e-2, -2147483649, 2147483648, false]",
            b"[" * 40 + b"]" * 40,
            b'{"a":{"b":{"c":[{"d":null}]}}}',
            b'"\\uD83D" 5 trailing',
        ],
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
