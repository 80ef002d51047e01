"""The media fixtures as the test media server streams them.

tests/fixtures/make_hub_media.sh made an H.264 file (Annex-B access units) and an AAC file (ADTS
frames) with ffmpeg, and hub_media_facts.txt, where ffprobe tells where each access unit and
audio frame lies in its file. The server takes the frames from that table, not from a parser of
its own, and derives the stream's configuration bytes from the files: start code, SPS, start
code, PPS for video; the AudioSpecificConfig of the first ADTS header for audio.
"""

import os

FIXTURES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
VIDEO_FILE = "hub_video_320x180.h264"
AUDIO_FILE = "hub_audio_44100_stereo.aac"
FACTS_FILE = "hub_media_facts.txt"

VIDEO_FRAME_MS = 40
AUDIO_FRAME_SAMPLES = 1024
KEY_FRAME_FLAG = 1
START_CODE = b"\0\0\0\1"


class Frame:
    def __init__(self, kind, timestamp, flags, pos, data):
        self.kind = kind
        self.timestamp = timestamp
        self.flags = flags
        self.pos = pos
        self.data = data

    def describe(self):
        """kind:timestamp:flags:file position:size, as the server reports what it sent."""
        return "%s:%d:%d:%d:%d" % (self.kind, self.timestamp, self.flags, self.pos, len(self.data))


def nal_units(access_unit):
    """The NAL units of an Annex-B buffer, without their start codes."""
    units = []
    i = 0
    starts = []
    while True:
        i = access_unit.find(b"\0\0\1", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(access_unit)
        unit = access_unit[start:end]
        while n + 1 < len(starts) and unit.endswith(b"\0"):
            unit = unit[:-1]
        units.append(unit)
    return units


def audio_specific_config(adts):
    """ADTS: profile (object type - 1) in the top two bits of byte 2, sampling index in its next
    four, channel configuration in its last bit and the top two of byte 3."""
    object_type = (adts[2] >> 6) + 1
    index = (adts[2] >> 2) & 15
    channels = ((adts[2] & 1) << 2) | (adts[3] >> 6)
    word = object_type << 11 | index << 7 | channels << 3
    return bytes([word >> 8, word & 0xFF])


class Fixtures:
    def __init__(self, folder=FIXTURES):
        with open(os.path.join(folder, VIDEO_FILE), "rb") as f:
            video = f.read()
        with open(os.path.join(folder, AUDIO_FILE), "rb") as f:
            audio = f.read()
        self.facts = {}
        frames = []
        video_index = audio_index = 0
        with open(os.path.join(folder, FACTS_FILE)) as f:
            for line in f:
                fields = line.split()
                if not fields or fields[0].startswith("#"):
                    continue
                if fields[0] == "video":
                    pos, size, key = int(fields[1]), int(fields[2]), int(fields[3])
                    frames.append(Frame("video", video_index * VIDEO_FRAME_MS, KEY_FRAME_FLAG if key else 0, pos,
                                        video[pos:pos + size]))
                    video_index += 1
                elif fields[0] == "audio":
                    pos, size = int(fields[1]), int(fields[2])
                    frames.append(Frame("audio", audio_index, 0, pos, audio[pos:pos + size]))
                    audio_index += 1
                else:
                    self.facts[fields[0]] = int(fields[1])
        rate = self.facts["audio_sample_rate"]
        for frame in frames:
            if frame.kind == "audio":
                frame.timestamp = (frame.timestamp * AUDIO_FRAME_SAMPLES * 1000 + rate // 2) // rate
        # In time order; at equal time stamps video goes first, as it came first in the table.
        self.frames = sorted(frames, key=lambda fr: fr.timestamp)

        first = next(fr for fr in self.frames if fr.kind == "video")
        units = nal_units(first.data)
        sps = next(u for u in units if u[0] & 0x1F == 7)
        pps = next(u for u in units if u[0] & 0x1F == 8)
        self.video_extra = START_CODE + sps + START_CODE + pps
        self.audio_extra = audio_specific_config(audio[0:7])

    def stream_changes(self):
        """The StreamInfo fields of the fixtures: AAC (1) and H.264 (0) with their configurations."""
        return {"audio_codec": 1, "video_codec": 0, "audio_extra": self.audio_extra.hex(),
                "video_extra": self.video_extra.hex()}


_loaded = None


def fixtures():
    global _loaded
    if _loaded is None:
        _loaded = Fixtures()
    return _loaded
