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


def ts_packets(stream, *indexes):
    """The 188-byte packets of a transport stream at the given indexes, joined."""
    return b"".join(stream[i * 188:(i + 1) * 188] for i in indexes)


def ts_with_room(pid, unit_start, counter, payload):
    """A transport packet whose payload is exactly the given bytes, adaptation-field stuffing first."""
    header = bytes([0x47, (0x40 if unit_start else 0) | pid >> 8, pid & 0xFF, counter & 0x0F])
    if len(payload) == 184:
        return bytes([header[0], header[1], header[2], header[3] | 0x10]) + payload
    length = 183 - len(payload)
    af = bytes([length]) + (b"\x00" + b"\xff" * (length - 1) if length else b"")
    return bytes([header[0], header[1], header[2], header[3] | 0x30]) + af + payload


def packet(selector, data):
    return bytes([selector]) + struct.pack("<H", len(data)) + data


def payload(unit):
    """A unit without its start code."""
    return unit[3:] if unit[2] == 1 else unit[4:]


def avc_bodies(stream, count, length_size):
    """FLV video bodies: the sequence header, then access units with NAL units behind lengths of
    length_size bytes (Annex-B bodies for 0); units too long for the lengths are left out."""
    nalus = [payload(u) for u in units(stream)]
    sps = next(n for n in nalus if n[0] & 0x1F == 7)
    pps = next(n for n in nalus if n[0] & 0x1F == 8)
    size_minus_one = length_size - 1 if length_size in (1, 2) else 3
    record = bytes([1, sps[1], sps[2], sps[3], 0xFC | size_minus_one, 0xE1]) + struct.pack(">H", len(sps)) + sps
    record += b"\x01" + struct.pack(">H", len(pps)) + pps
    bodies = [b"\x17\x00\x00\x00\x00" + record]
    for au in access_units(stream)[:count]:
        picture = [payload(u) for u in units(au) if payload(u)[0] & 0x1F not in (7, 8)]
        if length_size:
            picture = [n for n in picture if len(n) < 256 ** length_size]
            data = b"".join(len(n).to_bytes(length_size, "big") + n for n in picture)
        else:
            data = b"".join(b"\x00\x00\x00\x01" + n for n in picture)
        key = any(n[0] & 0x1F == 5 for n in picture)
        bodies.append((b"\x17" if key else b"\x27") + b"\x01\x00\x00\x00" + data)
    return [b for b in bodies if len(b) <= 0xFFFF]


def aac_bodies(frames):
    """FLV audio bodies: the AudioSpecificConfig of the first ADTS header, then raw frames."""
    h = frames[0]
    config = ((h[2] >> 6) + 1) << 11 | ((h[2] >> 2) & 15) << 7 | ((h[2] & 1) << 2 | h[3] >> 6) << 3
    header_size = 7 if h[1] & 1 else 9
    return [b"\xaf\x00" + struct.pack(">H", config)] + [b"\xaf\x01" + f[header_size:] for f in frames]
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


def peer_messages(sender):
    """The RTMP messages that one real peer sent, in order: (message type, stream id, names, body)."""
    rows = []
    with open(os.path.join(FIXTURES, "rtmp", "messages.txt")) as f:
        for line in f:
            fields = line.split()
            if fields and not line.startswith("#") and fields[0] == sender:
                rows.append((int(fields[1]), int(fields[2]), fields[3], bytes.fromhex(fields[4])))
    return rows


def server_request_seeds():
    """What clients send a server after the handshake: ffmpeg publishing and playing as it did
    with nginx, a flash publisher, the createStream-first publisher and a client that creates
    streams again and again; one with the plain handshake first."""
    null = b"\x05"
    ffmpeg = peer_messages("ffmpeg_client_to_nginx")
    connect = chunked(3, 0, 20, 0, next(m[3] for m in ffmpeg if m[2] == "connect"))
    by_name = {m[2]: m for m in ffmpeg}

    def sent(*names):
        def cid(mtype):
            return 3 if mtype == 20 else 2 if mtype < 8 else 4
        return b"".join(chunked(cid(by_name[n][0]), 0, by_name[n][0], by_name[n][1], by_name[n][3]) for n in names)

    def call(name, tid, *values, sid=0):
        return chunked(3, 0, 20, sid, command(name, tid, null, *values))

    video = chunked(6, 0, 9, 1, b"\x17\x00\x00\x00\x00" + bytes(200)) + chunked(4, 0, 8, 1, b"\xaf\x00\x12\x10")
    publish = call(b"publish", 5, amf0_string(b"cam"), amf0_string(b"live"), sid=1)
    fmle = connect + sent("control", "releaseStream", "FCPublish", "createStream", "publish",
                          "@setDataFrame_onMetaData") + video + sent("FCUnpublish", "deleteStream")
    player = connect + call(b"_checkbw", 5) + call(b"createStream", 2) + sent("getStreamLength", "play", "0003")
    flash = connect + call(b"createStream", 2) + publish + video
    create_first = connect + call(b"createStream", 2) + call(b"FCPublish", 3, amf0_string(b"cam")) + publish + video
    many_creates = connect + b"".join(call(b"createStream", 2 + i) for i in range(40)) + publish
    handshake = b"\x03" + bytes(1536) + bytes(1536)
    return [bytes([0]) + fmle, bytes([3]) + player, bytes([0]) + flash, bytes([1]) + create_first,
            bytes([0]) + many_creates, bytes([0x10]) + handshake + player]


def pull_delivery_seeds(stream, frames):
    """Messages as the player's reader hands them on: both sequence headers and media, metadata,
    other data and commands, video of another codec; configurations without an SPS or a PPS (an
    empty one, a PPS count of 0xFF) before a whole one; MP3 audio, which ends the reader."""
    video = avc_bodies(stream, 6, 4)
    audio = aac_bodies(frames[:8])
    header = video[0]
    sps_end = 13 + struct.unpack(">H", header[11:13])[0]
    empty_sps = header[:11] + b"\x00\x00" + header[sps_end:]
    empty_pps = header[:sps_end] + b"\x01\x00\x00"
    pps_count_ff = header[:sps_end] + b"\xff" + header[sps_end + 1:]
    media = b"".join(packet(1, v) + packet(0, a) for v, a in zip(video, audio))
    data = (packet(2, amf0_string(b"onMetaData") + b"\x08\x00\x00\x00\x00\x00\x00\x09")
            + packet(2, amf0_string(b"onCuePoint") + b"\x05") + packet(3, command(b"onStatus", 0, b"\x05"))
            + packet(1, b"\x52\x00"))
    delimiter_only = packet(1, b"\x27\x01\x00\x00\x00\x00\x00\x00\x02\x09\xf0")
    return [media, data + media, packet(1, empty_sps) + packet(1, empty_pps) + packet(1, pps_count_ff) + media,
            packet(1, video[0]) + delimiter_only + media[len(packet(1, video[0])):],
            media[:300] + packet(0, b"\x2f" + bytes(64)) + media]


def main():
    out = sys.argv[1]
    h264 = table("h264_sps.txt", 5)
    hevc = table("hevc_sps.txt", 5)
    adts = table("aac_adts.txt", 5)
    configs = sorted(set(table("aac_adts.txt", 3)))
    key640 = media("camera_key_640x480.h264")
    camera = access_units(media("camera_video_320x240.h264"))
    hub_stream = media("hub_video_320x180.h264")
    hub = access_units(hub_stream)
    hub_aac = adts_frames(media("hub_audio_44100_stereo.aac"))
    video = [packet(1, b) for b in avc_bodies(hub_stream, 6, 4)]
    audio = [packet(0, b) for b in aac_bodies(hub_aac[:8])]
    camera_aac = adts_frames(media("camera_audio_16k.aac"))
    pps = b"\x00\x00\x00\x01\x68\xce\x38\x80"
    ts = media("ts_h264_aac_cbr.ts")
    # The first PAT and PMT, which make the stream's PIDs known.
    tables = [p for p in range(len(ts) // 188)
              if (ts[p * 188 + 1] & 0x1F) << 8 | ts[p * 188 + 2] in (0, 0x1000)][:2]
    every_pes_part = bytes.fromhex(
        "000001e0000085ff35" "310005db41110005bf21" "123456789abc" "812345" "6b" "d5" "beef"
        "f1" "00112233445566778899aabbccddeeff" "02abcd" "8545" "7fff" "820102" "ffffff") + bytes(range(40))
    every_af_part = bytes.fromhex("470100 20 b7 e7 fd 03 0a0b0c 0b ff 8abc ffffff 35ffffffff".replace(" ", ""))
    hub_aac = adts_frames(media("hub_audio_44100_stereo.aac"))
    flv = flv_file(hub, hub_aac)
    # TS encoder records: kind bit 0 video, bit 1 and bits 2-3 the write that starts failing,
    # bits 4-7 tens of milliseconds since the previous tag.
    avc_tags = avc_bodies(hub_stream, 6, 4)
    aac_tags = aac_bodies(hub_aac[:8])
    mp3_tag = b"\x2f\xff\xfb\x90\x64" + bytes(range(200))
    av_tags = packet(1, avc_tags[0]) + packet(0, aac_tags[0]) + b"".join(
        packet(1 | 4 << 4, v) + packet(0, a) for v, a in zip(avc_tags[1:], aac_tags[1:]))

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
        "amf0_fuzz": rtmp_messages(18, 20)
        + [b"\x0b" + bytes(8) + b"\xff\xff", b"\x0a\x00\x00\x00\x03\x05\x06\x00\x00\x09",
           b"\x08\x00\x00\x00\x05\x00\x01a\x01\x07\x00\x00\x09", b"\x03" * 40],
        "packet_fuzz": rtmp_messages(1, 4, 5, 18, 20)
        + [b"\x00\x1a\xff", b"\x00\x03\x00\x00\x00\x01\x00\x00\x03\xe8"],
        "ts_packet_fuzz": [
            ts[:24 * 188],
            ts_packets(ts, *tables) + ts[24 * 188:48 * 188],
            ts_packets(ts, *tables) + ts_with_room(0x100, True, 3, every_pes_part),
            ts_packets(ts, *tables) + every_af_part.ljust(188, b"\xff"),
        ],
        "ts_context_fuzz": [
            ts[:60 * 188],
            ts_packets(ts, *tables) + ts[60 * 188:120 * 188],
            ts_packets(ts, *tables) + ts_with_room(0x100, True, 3, every_pes_part) + ts[24 * 188:30 * 188],
            ts_packets(ts, *tables) + bytes([0x47, 0x01, 0x01, 0x00]) + b"\x47" * 184 + ts[24 * 188:40 * 188 + 100],
        ],
        "ts_encoder_fuzz": [
            av_tags,
            # A write that fails inside a picture, then a tag whose second unit is refused.
            packet(1, avc_tags[0]) + packet(1 | 4 << 4, avc_tags[1]) + packet(1 | 2 | 1 << 2 | 4 << 4, avc_tags[2])
            + packet(1 | 4 << 4, avc_tags[3][:5] + struct.pack(">I", 2) + b"\x41\x9a" + struct.pack(">I", 0))
            + packet(1 | 4 << 4, avc_tags[4]),
            # AAC, then MP3 whose PMT fails, then MP3 and AAC again.
            packet(0, aac_tags[0]) + packet(0, aac_tags[1]) + packet(2 | 1 << 2 | 2 << 4, mp3_tag)
            + packet(2 << 4, mp3_tag) + packet(2 << 4, aac_tags[2]),
            b"".join(packet(1 | 15 << 4, b) for b in avc_bodies(hub_stream, 4, 0)),
            packet(0, aac_tags[0]) + b"".join(packet(0 | 2 << 4, a) for a in aac_tags[1:]),
        ],
        "avc_aac_codec_fuzz": [
            b"".join(video), b"".join(audio),
            b"".join(v + a for v, a in zip(video, audio)),
            b"".join(packet(1, b) for b in avc_bodies(hub_stream, 4, 0)),
            b"".join(packet(1, b) for b in avc_bodies(hub_stream, 4, 2)),
            b"".join(packet(1, b) for b in avc_bodies(hub_stream, 4, 1)),
            packet(0, b"\x2f" + bytes(range(64))),
        ],
        # Parameter sets just past the 16-bit lengths of the sequence header.
        "raw_avc_aac_fuzz": [b"".join(hub[:3]), b"".join(hub_aac[:8]), b"".join(camera_aac[:4]), hub[0] + hub_aac[0],
                             hub[0] + b"\x00\x00\x01\x68" + b"\x5a" * 65539,
                             hub[0] + b"\x00\x00\x01\x67" + b"\x5a" * 65535],
        "flv_fuzz": [flv, flv[:len(flv) // 2], flv[:30], b"FLW" + flv[3:],
                     flv[:13] + flv_tag(9, 0x12345678, b"\x27\x01\x00\x00\x00") + flv_tag(0x28, 1 << 24, b"\xaf\x01")],
        "chunk_reader_fuzz": chunk_stream_seeds(),
        # An aggregate body is a run of FLV tags: timestamp first, then the fixture's tags.
        "pull_delivery_fuzz": pull_delivery_seeds(hub_stream, hub_aac),
        "aggregate_fuzz": [struct.pack(">I", 5000) + flv[13:13 + 4000], struct.pack(">I", 0) + flv[13:300],
                           struct.pack(">I", 0x7FFFFFFF) + flv_tag(9, 0x12345678, b"") + flv_tag(8, 0, b"\xaf\x01")],
        "rtmp_server_fuzz": server_request_seeds(),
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
