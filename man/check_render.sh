#!/bin/sh
# check_render.sh PAGE...: each page formats with groff's man macros without
# a warning, and man-db reads it where it is installed; skipped (77) where
# groff is not.
set -u
command -v groff >/dev/null 2>&1 || { echo "groff not installed: skipped"; exit 77; }
status=0
for page in "$@"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
  if command -v man >/dev/null 2>&1; then
    text=$(MANWIDTH=80 man -l "$page" 2>&1) || { echo "man -l $page failed: $text"; status=1; }
    case $text in
      *OPTIONS*) ;;
      *) echo "man -l $page shows no OPTIONS section"; status=1 ;;
    esac
  fi
done
exit $status
