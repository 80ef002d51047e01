#!/bin/sh
# Runs a test command beside media that ffmpeg makes at run time, in a private folder exported
# as QX_MEDIA_DIR:
#   av.flv          2 s of H.264 (160x120, 25 fps, no B-frames) and AAC (44100 Hz stereo)
#   av_packets.txt  ffprobe's packets of av.flv, one a line: codec_type,dts,size,pos,flags
#   video.h264      the same picture as Annex-B;  audio.aac  the same sound as ADTS
# A test asks for checks of the files it writes with lines in QX_MEDIA_DIR/checks.txt:
#   frames OUTPUT v|a SOURCE   ffprobe reads OUTPUT without an error, and the decoded frames of
#                              its video or audio stream equal those of SOURCE (framemd5)
# The folder is removed on every way out.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/ffmpeg_media.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
picture="-f lavfi -i testsrc2=size=160x120:rate=25"
sound="-f lavfi -i sine=frequency=440:sample_rate=44100"
h264="-c:v libx264 -preset veryfast -bf 0 -g 25 -pix_fmt yuv420p"
aac="-ac 2 -c:a aac -b:a 64k"
# shellcheck disable=SC2086
ff $picture $sound -t 2 $h264 $aac -f flv "$work/av.flv" &&
  ff $picture -t 2 $h264 -f h264 "$work/video.h264" &&
  ff $sound -t 2 $aac -f adts "$work/audio.aac" &&
  ffprobe -v error -show_packets -show_entries packet=codec_type,dts,size,pos,flags -of csv=p=0 \
    "$work/av.flv" >"$work/av_packets.txt" || {
  echo "ffmpeg could not make the test media" >&2
  exit 1
}

export QX_MEDIA_DIR="$work"
"$@" || exit $?

# Each decoded frame's hash, the last field of a framemd5 line.
hashes() { ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -map "0:$2" -f framemd5 - | sed -n 's/^[^#].*, *//p'; }

status=0
[ -f "$work/checks.txt" ] || exit 0
while read -r kind output stream source; do
  [ "$kind" = frames ] || { echo "unknown check: $kind" >&2; status=1; continue; }
  errors=$(ffprobe -v error -show_streams "$work/$output" 2>&1 </dev/null >/dev/null)
  if [ -n "$errors" ]; then
    echo "ffprobe refuses $output: $errors" >&2
    status=1
  fi
  hashes "$work/$output" "$stream" >"$work/out.md5"
  hashes "$work/$source" "$stream" >"$work/src.md5"
  if [ ! -s "$work/src.md5" ] || ! cmp -s "$work/out.md5" "$work/src.md5"; then
    echo "decoded $stream frames of $output differ from $source ($(wc -l <"$work/out.md5") against $(wc -l <"$work/src.md5") frames)" >&2
    status=1
  else
    echo "$output $stream: $(wc -l <"$work/out.md5") decoded frames equal those of $source"
  fi
done <"$work/checks.txt"
exit $status
