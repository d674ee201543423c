#!/usr/bin/env bash
# Reads quavelox.dll's export and import tables with objdump and fails on any difference from
# what hosts bind to: exactly the 19 decorated stdcall names, at ordinals 1-19 in their
# alphabetical order, and nothing else; and imports of the system's own DLLs only (a DLL of the
# compiler's runtime would have to ship beside it).
# Usage: check-exports.sh OBJDUMP DLL
set -u
objdump=$1
dll=$2

expected=(_ClosePlay@0 _GetMuteReverb@0 _GetMuteVolume@0 _GetReverbGain@0 _GetReverbTime@0
  _GetVolume@0 _LoadDls@0 _MidiMessage@4 _MuteReverb@4 _MuteVolume@4 _PausePlay@0
  _ReadMidiFile@4 _SetReverbGain@4 _SetReverbTime@4 _SetVolume@4 _StartMidi@0 _StopMidi@0
  _TimerCallBack@20 _UnloadDls@0)
allowed_imports="KERNEL32.dll msvcrt.dll USER32.dll WINMM.DLL"

table=$("$objdump" -p "$dll") || { echo "objdump could not read $dll"; exit 1; }
fail=0
problem() {
  echo "check-exports: $*"
  fail=1
}

base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$table")
[ "$base" = 1 ] || problem "ordinal base is '$base', not 1"

# Entries of the export address table: one per ordinal.
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$table" | grep -c 'Export RVA')
[ "$addresses" = ${#expected[@]} ] || problem "$addresses ordinals exported, not ${#expected[@]}"

# "[ index] name": the index into the address table, so ordinal = base + index.
mapfile -t named < <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\([^[:space:]]*\).*/\1 \2/p')
[ ${#named[@]} = ${#expected[@]} ] || problem "${#named[@]} names exported, not ${#expected[@]}"
for i in "${!named[@]}"; do
  read -r index name <<<"${named[$i]}"
  ordinal=$((base + index))
  want=${expected[$i]:-nothing}
  if [ "$name" != "$want" ] || [ "$ordinal" != $((i + 1)) ]; then
    problem "name $((i + 1)) is $name at ordinal $ordinal; expected $want at ordinal $((i + 1))"
  fi
done

while read -r imported; do
  [[ " $allowed_imports " == *" $imported "* ]] || problem "imports $imported"
done < <(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' <<<"$table")

if [ $fail = 0 ]; then
  echo "check-exports: ${#expected[@]} decorated names at ordinals 1-${#expected[@]}; imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table" | tr '\n' ' ')"
fi
exit $fail
