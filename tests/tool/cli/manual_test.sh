#!/usr/bin/env bash
# The man page and the bash completion against the tool's own --help: every command and option
# --help lists (the delegated commands' from their own programs) is in both, and nothing else;
# the page renders with man -l without a warning.
# Usage: manual_test.sh TOOL MAN_PAGE COMPLETION
set -euo pipefail
export LC_ALL=C
tool=$1 page=$2 completion=$3
fail() { echo "manual test: $*" >&2; exit 1; }

for width in 80 40; do
  warnings=$(MANWIDTH=$width man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "man -l failed at $width columns: $warnings"
  [ -z "$warnings" ] || fail "man -l warns at $width columns: $warnings"
done

# The options a --help lists, one a line: the names at the start of its option lines.
help_options() {
  "$tool" "$@" --help | sed -n 's/^  \(-[A-Za-z],\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u
}
# The options the page lists for a command (or before COMMANDS for the tool itself).
page_options() {
  awk -v section="$1" '
    /^\.SS / { in_section = ($2 == section) }
    /^\.SH / { in_section = (section == "" && $2 == "OPTIONS") }
    in_section && /^\\fB\\-/ { print }
  ' "$page" | sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u
}
# What the completion offers after "quavelox COMMAND --".
completion_options() {
  bash -c '
    source "$1"
    shift
    COMP_WORDS=(quavelox "$@" --)
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _quavelox
    printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$@" | sort -u
}

commands=$("$tool" --help | sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in quavelox --help"
[ "$(page_options "")" = "$(help_options)" ] || fail "the tool's own options differ from --help"
for command in $commands; do
  grep -qx "\.SS $command" "$page" || fail "no section for $command"
  want=$(help_options "$command")
  [ -n "$want" ] || fail "$command --help lists no options"
  got=$(page_options "$command")
  [ "$got" = "$want" ] || fail "$command: the page lists $(echo $got); its --help lists $(echo $want)"
  offered=$(completion_options "$command")
  [ "$offered" = "$want" ] ||
    fail "$command: the completion offers $(echo $offered), --help lists $(echo $want)"
done
listed=$(bash -c 'source "$1"; COMP_WORDS=(quavelox ""); COMP_CWORD=1; _quavelox
  printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" | grep -v '^-' | sort)
[ "$listed" = "$(echo "$commands" | sort)" ] || fail "the completion's commands: $(echo $listed)"
choices=$(bash -c 'source "$1"; COMP_WORDS=(quavelox play --audio-driver ""); COMP_CWORD=3
  _quavelox; printf "%s " "${COMPREPLY[@]}"' completion "$completion")
[ "$choices" = "pulse alsa jack " ] || fail "--audio-driver completes to '$choices'"
echo "manual test: $(echo $commands | wc -w) commands agree with --help"
