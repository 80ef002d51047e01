#!/bin/sh
# with_ffmpeg_media.sh [--recipe NAME] COMMAND...: runs a test command beside media that ffmpeg
# makes at run time, in a private folder exported as QX_MEDIA_DIR, then checks with ffprobe and
# ffmpeg the files the test wrote there. What is made is the recipe
# tests/fixtures/ffmpeg_media/NAME.sh, av.sh when none is named:
#   av.flv          2 s of H.264 (160x120, 25 fps, no B-frames) and AAC (44100 Hz stereo)
#   av_packets.txt  ffprobe's packets of av.flv, one a line: codec_type,dts,size,pos,flags
#   video.h264      the same picture as Annex-B;  audio.aac  the same sound as ADTS
# A recipe is sourced in the folder, with ff (ffmpeg, quiet, overwriting) and probe (ffprobe's
# bare values, packets counted) at hand, and returns non-zero when the media could not be made.
# The test, and a recipe for checks every run needs, ask for checks with lines in
# QX_MEDIA_DIR/checks.txt:
#   frames OUTPUT v|a SOURCE   ffprobe reads OUTPUT without an error, and the decoded frames of
#                              its video or audio stream equal those of SOURCE (framemd5)
#   times OUTPUT v|a SOURCE    ffprobe lists the same packet times (pts, dts) for the stream
#   streams OUTPUT v|a SOURCE  ffprobe gives the stream the codec, picture size, sample rate and
#                              channels of SOURCE's
#   format OUTPUT NAME         ffprobe reads OUTPUT as the container NAME
# A recipe that sets checks_required=yes fails the run when the test asks for no check itself.
# The folder is removed on every way out.
set -u
here=$(cd "$(dirname "$0")" && pwd)
recipe=av
if [ "${1:-}" = --recipe ]; then
  recipe=$2
  shift 2
fi
recipe_file=$here/../fixtures/ffmpeg_media/$recipe.sh
[ -f "$recipe_file" ] || { echo "no media recipe $recipe_file" >&2; exit 1; }
peer_name=ffmpeg_media
. "$here/peer_work.sh"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
probe() { ffprobe -v error -count_packets -of default=nw=1:nk=1 "$@" </dev/null; }

checks_required=""
top=$(pwd)
cd "$work" || exit 1
. "$recipe_file" || {
  echo "ffmpeg could not make the test media ($recipe.sh)" >&2
  exit 1
}
cd "$top" || exit 1
touch "$work/checks.txt"
recipe_checks=$(wc -l <"$work/checks.txt")

export QX_MEDIA_DIR="$work"
"$@" || exit $?

# Each decoded frame's hash, the last field of a framemd5 line: the time bases of two files may
# differ.
hashes() { ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -map "0:$2" -f framemd5 - | sed -n 's/^[^#].*, *//p'; }
# "pts,dts" of each packet; side data that ffprobe adds for a transport stream left out.
packet_times() {
  ffprobe -v error -select_streams "$2" -show_entries packet=pts_time,dts_time -of csv=p=0 "$1" |
    awk -F, 'NF >= 2 { print $1 "," $2 }'
}
stream_facts() {
  ffprobe -v error -select_streams "$2" -show_entries stream=codec_name,width,height,sample_rate,channels \
    -of default=nw=1 "$1"
}

status=0
if [ -n "$checks_required" ] && [ "$(wc -l <"$work/checks.txt")" -le "$recipe_checks" ]; then
  echo "the test asked for no checks" >&2
  status=1
fi
while read -r kind output stream source; do
  if [ ! -s "$work/$output" ]; then
    echo "the test wrote no $output" >&2
    status=1
    continue
  fi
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
    streams)
      stream_facts "$work/$output" "$stream" >"$work/out.txt" </dev/null
      stream_facts "$work/$source" "$stream" >"$work/src.txt" </dev/null
      what="stream facts" ;;
    format)
      format=$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$work/$output" </dev/null)
      if [ "$format" = "$stream" ]; then
        echo "$output: ffprobe reads it as $format"
      else
        echo "ffprobe reads $output as [$format], not as $stream" >&2
        status=1
      fi
      continue ;;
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
