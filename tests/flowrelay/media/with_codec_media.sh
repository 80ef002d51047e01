#!/bin/bash
# Runs a codec test command beside media that ffmpeg makes for it, in a private folder exported
# as QX_MEDIA_DIR, and then checks with ffprobe and ffmpeg the FLV files the test wrote there
# from its own bodies.
#
# Made for the test, per case NAME (listed in cases.txt with ffprobe's facts):
#   NAME.flv            H.264 and AAC as ffmpeg's FLV muxer writes them
#   NAME.h264, NAME.aac the same streams extracted by ffmpeg (-c copy -f h264 / -f adts)
# and raw.h264 (Annex-B) and raw.aac (ADTS) with raw.txt holding their facts.
# The test writes raw_video.flv and raw_audio.flv from the raw files; each must decode to the
# frames its source decodes to.
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/codec_media.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
probe() { ffprobe -v error -count_packets -of default=nw=1:nk=1 "$@"; }

# name, video size, x264 options (comma-separated), audio rate, audio channels
cases=(
  "bframes 320x240 -bf,3,-g,25 44100 2"
  "nobframes 176x144 -bf,0,-profile:v,baseline,-g,10 48000 1"
  "zerolatency 320x240 -tune,zerolatency,-g,25,-threads,4,-b:v,150k 48000 2"
  "scaling 320x180 -x264-params,cqm=jvt,-g,25 44100 1"
)

for c in "${cases[@]}"; do
  read -r name size x264 rate channels <<<"$c"
  IFS=, read -r -a opts <<<"$x264"
  f=$work/$name
  ff -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=$rate" -t 3 \
    -c:v libx264 "${opts[@]}" -c:a aac -ac "$channels" "$f.flv" &&
    ff -i "$f.flv" -map 0:v -c copy -f h264 "$f.h264" &&
    ff -i "$f.flv" -map 0:a -c copy -f adts "$f.aac" || { echo "ffmpeg failed for $name" >&2; exit 1; }
  w=$(probe -select_streams v -show_entries stream=width "$f.flv")
  h=$(probe -select_streams v -show_entries stream=height "$f.flv")
  echo "$name $w $h $rate $channels" >>"$work/cases.txt"
done

ff -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -bf 0 -g 25 -f h264 "$work/raw.h264" &&
  ff -f lavfi -i sine=frequency=300:sample_rate=44100 -t 3 -c:a aac -ac 2 -f adts "$work/raw.aac" ||
  { echo "ffmpeg failed for the raw streams" >&2; exit 1; }
echo "video $(probe -show_entries stream=nb_read_packets "$work/raw.h264")" >"$work/raw.txt"
echo "audio $(probe -show_entries stream=nb_read_packets "$work/raw.aac")" >>"$work/raw.txt"

export QX_MEDIA_DIR=$work
"$@" || exit $?

status=0
fail() {
  echo "FAILED: $*" >&2
  status=1
}
# Decoded-frame hashes only: the time bases of the two files differ.
hashes() { ffmpeg -hide_banner -loglevel error -nostdin -i "$1" -map "0:$2" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'; }

for kind in video audio; do
  out=$work/raw_$kind.flv
  [ "$kind" = video ] && src=$work/raw.h264 stream=v || src=$work/raw.aac stream=a
  if [ ! -s "$out" ]; then
    fail "the test wrote no $out"
    continue
  fi
  format=$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$out")
  [ "$format" = flv ] || fail "ffprobe reads $out as [$format], not as FLV"
  got=$(ffprobe -v error -select_streams "$stream" -show_entries stream=codec_name,width,height,sample_rate,channels \
    -of default=nw=1 "$out")
  want=$(ffprobe -v error -select_streams "$stream" -show_entries stream=codec_name,width,height,sample_rate,channels \
    -of default=nw=1 "$src")
  [ -n "$got" ] && [ "$got" = "$want" ] || fail "ffprobe reads $out as [$got], its source as [$want]"
  a=$(hashes "$out" "$stream")
  b=$(hashes "$src" "$stream")
  [ -n "$a" ] && [ "$a" = "$b" ] ||
    fail "$out decodes to other frames than its source ($(echo "$a" | grep -c .) and $(echo "$b" | grep -c .) frames)"
done
[ "$status" -eq 0 ] && echo "ffprobe and ffmpeg accept raw_video.flv and raw_audio.flv; decoded frames equal their sources'"
exit "$status"
