#!/bin/sh
# Runs a test command beside transport streams and FLV files that ffmpeg makes for it, in a
# private folder exported as QX_MEDIA_DIR, and then checks with ffprobe and ffmpeg the files the
# test wrote there.
#
# Made for the test (2 s each, picture 160x120 at 25 fps):
#   av.flv      H.264 with B-frames and AAC (44100 Hz stereo)
#   av_ref.aac  its AAC as ffmpeg's ADTS muxer writes it (-c copy -f adts)
#   mp3.flv     H.264 and MP3 (44100 Hz stereo)
#   mp3_ref.mp3 its MP3 as ffmpeg writes it without tags (-id3v2_version 0 -write_xing 0)
#   NAME.ts, and NAME.h264, NAME.aac or NAME.mp3: what ffmpeg -c copy extracts from it again
#     av    av.flv copied, with the video PES lengths given (-omit_video_pes_length 0)
#     omit  av.flv copied with ffmpeg's default, video PES packets without a length
#     cbr   av.flv copied at a constant rate (-muxrate): PCR-only and null packets
#     mp3   H.264 and MP3 at 22050 Hz (MPEG-2 audio, stream type 4), video lengths given
#     hevc  HEVC and AAC
# A test asks for checks of the files it writes with lines in QX_MEDIA_DIR/checks.txt:
#   frames OUTPUT v|a SOURCE   ffprobe reads OUTPUT without an error, and the decoded frames of
#                              its video or audio stream equal those of SOURCE (framemd5)
#   times OUTPUT v|a SOURCE    ffprobe lists the same packet times (pts, dts) for the stream
# The folder is removed on every way out.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/ts_media.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
picture="-f lavfi -i testsrc2=size=160x120:rate=25"
h264="-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p"
cd "$work" || exit 1
# shellcheck disable=SC2086
{
  ff $picture -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 $h264 -bf 2 -c:a aac -ac 2 -b:a 64k av.flv &&
    ff -i av.flv -map 0:a -c copy -f adts av_ref.aac &&
    ff $picture -f lavfi -i sine=frequency=330:sample_rate=44100 -t 2 $h264 -bf 0 -c:a libmp3lame -ac 2 mp3.flv &&
    ff -i mp3.flv -map 0:a -c copy -f mp3 -id3v2_version 0 -write_xing 0 mp3_ref.mp3 &&
    ff -i av.flv -c copy -omit_video_pes_length 0 av.ts &&
    ff -i av.flv -c copy omit.ts &&
    ff -i av.flv -c copy -omit_video_pes_length 0 -muxrate 1000k cbr.ts &&
    ff $picture -f lavfi -i sine=frequency=330:sample_rate=22050 -t 2 $h264 -bf 0 -c:a libmp3lame -ac 1 \
      -omit_video_pes_length 0 mp3.ts &&
    ff $picture -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx265 -x265-params log-level=error \
      -g 25 -pix_fmt yuv420p -c:a aac -ac 1 hevc.ts &&
    for name in av omit cbr mp3; do ff -i $name.ts -map 0:v -c copy -f h264 $name.h264 || exit 1; done &&
    for name in av omit cbr hevc; do ff -i $name.ts -map 0:a -c copy -f adts $name.aac || exit 1; done &&
    ff -i mp3.ts -map 0:a -c copy -f mp3 -id3v2_version 0 -write_xing 0 mp3.mp3
} || {
  echo "ffmpeg could not make the test media" >&2
  exit 1
}
cd - >/dev/null || exit 1

export QX_MEDIA_DIR="$work"
"$@" || exit $?

# Each decoded frame's hash, the last field of a framemd5 line.
hashes() { ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -map "0:$2" -f framemd5 - | sed -n 's/^[^#].*, *//p'; }
# "pts,dts" of each packet; side data that ffprobe adds for a transport stream left out.
packet_times() {
  ffprobe -v error -select_streams "$2" -show_entries packet=pts_time,dts_time -of csv=p=0 "$1" |
    awk -F, 'NF >= 2 { print $1 "," $2 }'
}

status=0
[ -f "$work/checks.txt" ] || { echo "the test asked for no checks" >&2; exit 1; }
while read -r kind output stream source; do
  case $kind in
    frames)
      errors=$(ffprobe -v error -show_streams "$work/$output" 2>&1 </dev/null >/dev/null)
      if [ -n "$errors" ]; then
        echo "ffprobe refuses $output: $errors" >&2
        status=1
      fi
      hashes "$work/$output" "$stream" >"$work/out.txt" </dev/null
      hashes "$work/$source" "$stream" >"$work/src.txt" </dev/null
      what="decoded frames" ;;
    times)
      packet_times "$work/$output" "$stream" >"$work/out.txt" </dev/null
      packet_times "$work/$source" "$stream" >"$work/src.txt" </dev/null
      what="packet times" ;;
    *)
      echo "unknown check: $kind" >&2
      status=1
      continue ;;
  esac
  if [ ! -s "$work/src.txt" ] || ! cmp -s "$work/out.txt" "$work/src.txt"; then
    echo "$what of $output ($stream) differ from $source's ($(wc -l <"$work/out.txt") against $(wc -l <"$work/src.txt"))" >&2
    status=1
  else
    echo "$output $stream: $(wc -l <"$work/out.txt") $what equal those of $source"
  fi
done <"$work/checks.txt"
exit $status
