#!/usr/bin/env bash
# Each manual page given renders without a single warning from man or groff (lintian's own
# check), has a NAME line that whatis can read, and documents every option that its
# program's --help lists, so that a page made from an old build shows.
#   check-manpages.sh PAGE.1.gz PROGRAM [PAGE.1.gz PROGRAM]...
set -euo pipefail
export LC_ALL=C.UTF-8 MANWIDTH=80 ASAN_OPTIONS=detect_leaks=0
status=0
while [ $# -ge 2 ]; do
  page=$1 program=$2
  shift 2
  name=$(basename "$page" .1.gz)
  warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || {
    echo "$name: man failed: $warnings"
    status=1
    continue
  }
  if [ -n "$warnings" ]; then
    echo "$name: warnings while rendering:"
    echo "$warnings"
    status=1
  fi
  if ! whatis=$(lexgrog "$page") || ! grep -q "\"$name - " <<<"$whatis"; then
    echo "$name: no NAME line for whatis: $whatis"
    status=1
  fi
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    if ! grep -q -- "$option" <<<"$text"; then
      echo "$name: $option of --help is missing from the page"
      status=1
    fi
  done
  echo "$name: checked"
done
exit $status
