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


def flv_tag(kind, time, body):
    head = bytes([kind]) + len(body).to_bytes(3, "big") + (time & 0xFFFFFF).to_bytes(3, "big")
    return head + bytes([time >> 24 & 0x7F]) + b"\0\0\0" + body + (len(body) + 11).to_bytes(4, "big")


def flv_file(video, audio):
    """FLV of the first access units and ADTS frames: metadata, both sequence headers, frames."""
    sps = next(u for u in units(video[0]) if u[4] & 0x1F == 7)[4:]
    pps = next(u for u in units(video[0]) if u[4] & 0x1F == 8)[4:]
    record = b"\x01" + sps[1:4] + b"\xff\xe1" + struct.pack(">H", len(sps)) + sps + b"\x01" + struct.pack(">H", len(pps)) + pps
    h = audio[0]
    index, channels = h[2] >> 2 & 15, (h[2] & 1) << 2 | h[3] >> 6
    config = bytes([((h[2] >> 6) + 1) << 3 | index >> 1, (index & 1) << 7 | channels << 3])
    metadata = b"\x02\x00\x0aonMetaData\x08\x00\x00\x00\x01\x00\x08duration\x00" + struct.pack(">d", 1.0) + b"\x00\x00\x09"
    tags = [flv_tag(18, 0, metadata), flv_tag(9, 0, b"\x17\x00\x00\x00\x00" + record),
            flv_tag(8, 0, b"\xaf\x00" + config)]
    for n, au in enumerate(video[:3]):
        nal = b"".join(struct.pack(">I", len(u) - (4 if u[2] == 0 else 3)) + u[4 if u[2] == 0 else 3:] for u in units(au))
        tags.append(flv_tag(9, 40 * n, (b"\x17" if n == 0 else b"\x27") + b"\x01\x00\x00\x00" + nal))
        tags.append(flv_tag(8, 23 * n, b"\xaf\x01" + audio[n][7:]))
    return b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00" + b"".join(tags)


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
    hub_aac = adts_frames(media("hub_audio_44100_stereo.aac"))
    flv = flv_file(hub, hub_aac)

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
        "flv_fuzz": [flv, flv[:len(flv) // 2], flv[:30], b"FLW" + flv[3:],
                     flv[:13] + flv_tag(9, 0x12345678, b"\x27\x01\x00\x00\x00") + flv_tag(0x28, 1 << 24, b"\xaf\x01")],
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
