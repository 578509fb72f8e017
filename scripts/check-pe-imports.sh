#!/usr/bin/env bash
# Checks that every PE file of a build tree imports only Windows' own DLLs.
set -euo pipefail
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|msvcrt|ws2_32|shlwapi|version|uuid)\.dll$'
# The ZEP decoder library is imported by the plug-in only: its module and the
# test programs built from its code, all in the tree's plugin folder.
plugin_only='^zepdec_32\.dll$'
bad=0
while IFS= read -r f; do
  for dll in $(i686-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ {print tolower($3)}'); do
    if [[ $dll =~ $plugin_only && $f == "$1"/plugin/* ]]; then
      continue
    fi
    if ! [[ $dll =~ $allowed ]]; then
      echo "$f imports $dll" >&2
      bad=1
    fi
  done
done < <(find "$1" \( -path "$1/googletest" -o -path "$1/wine-prefix*" -o -name CMakeFiles \) -prune -o \
           \( -name '*.exe' -o -name '*.dll' -o -name '*.8bi' \) -type f -print)
exit $bad
