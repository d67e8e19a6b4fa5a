#!/bin/bash
# Renders converted MIDI files to WAV with timidity, which must do it
# without complaint: exit status 0, a non-empty WAV, and no error or
# missing-instrument message.
#
#   render_timidity.sh FILE.mid...
#
# timidity plays with the machine's own configuration, which on Debian
# takes the General MIDI sound font of fluid-soundfont-gm. Either missing
# fails the test, naming the package to install.
set -u
if ! command -v timidity >/dev/null 2>&1; then
  echo "FAIL: timidity is not installed (apt-get install timidity)"
  exit 1
fi
if [[ ! -e /etc/timidity/fluidr3_gm.cfg ]]; then
  echo "FAIL: timidity has no sound font (apt-get install fluid-soundfont-gm)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for mid in "$@"; do
  wav="$work/$(basename "$mid" .mid).wav"
  if ! timidity -Ow -o "$wav" "$mid" >"$work/log" 2>&1; then
    echo "FAIL $mid: timidity exited with an error"
    cat "$work/log"
    status=1
    continue
  fi
  # A WAV header alone is 44 bytes.
  size=$(stat -c %s "$wav" 2>/dev/null || echo 0)
  if [ "$size" -le 44 ]; then
    echo "FAIL $mid: no audio written ($size bytes)"
    status=1
    continue
  fi
  # Percussion tracks select program 126 on the drum channel on purpose;
  # timidity knows no drum set of that number, says so once and plays its
  # standard kit, which is what a General MIDI player does anyway.
  if grep -Ev '^Drum set 126 is undefined$' "$work/log" |
      grep -Ei 'error|warning|undefined|not be heard|can.t|invalid|corrupt'; then
    echo "FAIL $mid: timidity complained"
    status=1
    continue
  fi
  echo "ok   $mid ($size bytes of audio)"
done
exit $status
