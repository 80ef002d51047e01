#!/bin/sh
# Each module exports exactly the names of its list.
# Usage: exports_test.sh pe|elf <objdump or nm> <module> <list> [<module> <list> ...]
kind=$1
tool=$2
shift 2
status=0
while [ $# -ge 2 ]; do
  module=$1
  list=$2
  shift 2
  want=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$' | sort)
  if [ "$kind" = pe ]; then
    have=$("$tool" -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  else
    have=$("$tool" -D --defined-only "$module" | awk 'NF == 3 { print $3 }' | sort)
  fi
  if [ "$want" != "$have" ]; then
    echo "FAIL $module exports:"
    echo "$have"
    echo "expected:"
    echo "$want"
    status=1
  else
    echo "ok $module: $(echo $have)"
  fi
done
exit $status
