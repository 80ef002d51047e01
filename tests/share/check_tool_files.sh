#!/bin/sh
# Runs a test command that leaves files for outside tools in the folder QX_TOOL_FILES, then
# checks them: each NAME.bmp decodes with ffmpeg, without a word of warning, to the pixels of
# NAME.rgb in the pixel format that NAME.fmt names; each NAME.md5 holds md5sum's digest of NAME.bin.
peer_name=tool_files
. "$(dirname "$0")/../peers/peer_work.sh"
QX_TOOL_FILES=$work
export QX_TOOL_FILES

"$@" || exit $?

status=0
checked=0
for bmp in "$work"/*.bmp; do
  [ -e "$bmp" ] || continue
  name=${bmp%.bmp}
  case=$(basename "$name")
  if ! timeout 60 ffmpeg -nostdin -hide_banner -v warning -i "$bmp" -f rawvideo -pix_fmt "$(cat "$name.fmt")" \
      -y "$name.decoded" 2>"$name.log"; then
    echo "FAIL $case.bmp: ffmpeg does not decode it"
    status=1
  elif [ -s "$name.log" ]; then
    echo "FAIL $case.bmp: ffmpeg warns"
    status=1
  elif ! cmp -s "$name.decoded" "$name.rgb"; then
    echo "FAIL $case.bmp: ffmpeg decodes other pixels"
    status=1
  else
    echo "ok $case.bmp decodes to the pixels written"
  fi
  cat "$name.log"
  checked=$((checked + 1))
done
for md5 in "$work"/*.md5; do
  [ -e "$md5" ] || continue
  name=${md5%.md5}
  case=$(basename "$name")
  want=$(md5sum <"$name.bin" | cut -d' ' -f1)
  have=$(cat "$md5")
  if [ "$want" != "$have" ]; then
    echo "FAIL $case: MD5_File gives $have, md5sum $want"
    status=1
  else
    echo "ok $case: MD5_File agrees with md5sum ($have)"
  fi
  checked=$((checked + 1))
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL the test left no files to check"
  status=1
fi
exit "$status"
