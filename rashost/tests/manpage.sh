#!/bin/sh
# Every command and option that `rashost --help` lists must be documented in
# the man page (an option as an item of OPTIONS, a command as an item of
# COMMANDS) and known to the bash completion, and every exit status and
# environment variable it names must be an item of EXIT STATUS and
# ENVIRONMENT; with bash-completion installed, the completion is also run on
# a few command lines.
#
#   manpage.sh RASHOST MANPAGE COMPLETION
set -u
rashost=$1
manpage=$2
completion=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

help=$("$rashost" --help) || { echo "FAIL: rashost --help failed"; exit 1; }

# The options: on each line of --help that starts with an option, the names
# before the description (which follows two or more spaces).
options=$(printf '%s\n' "$help" | sed -n 's/^ \{1,\}\(-.*\)$/\1/p' |
  sed 's/   *.*//' | tr ', |' '\n\n\n' | grep -E '^(-[A-Za-z0-9]|--[A-Za-z0-9][-A-Za-z0-9]*)$' |
  sort -u)
# The commands: the first word of each item under "Commands:".
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/p' |
  sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' | sort -u)
[ -n "$options" ] || fail "no options found in rashost --help"
[ -n "$commands" ] || fail "no commands found in rashost --help"

# The man page as plain words: roff's escaped dashes and font changes
# removed.  The item tags of a section are the lines after each .TP.
plain=$(sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\&//g; s/\\%//g' "$manpage")
tags() {
  printf '%s\n' "$plain" | sed -n "/^\.SH $1\$/,/^\.SH /p" |
    sed -n '/^\.TP/{n;p;}' | tr ' ",' '\n\n\n' | sed 's/^\.[A-Z]*$//'
}
option_tags=$(tags OPTIONS)
command_tags=$(tags COMMANDS)
for o in $options; do
  printf '%s\n' "$option_tags" | grep -qxF -- "$o" || fail "man page: OPTIONS has no item for $o"
  grep -qE -- "(^|[^-A-Za-z0-9])$o([^-A-Za-z0-9]|\$)" "$completion" ||
    fail "completion: $o is missing"
done
for c in $commands; do
  printf '%s\n' "$command_tags" | grep -qxF -- "$c" || fail "man page: COMMANDS has no item for $c"
  grep -qE -- "(^|[^-A-Za-z0-9])$c([^-A-Za-z0-9]|\$)" "$completion" ||
    fail "completion: command $c is missing"
done
# The exit statuses (the items under "Exit status:") and the environment
# variables ($NAME anywhere in --help) as items of EXIT STATUS and
# ENVIRONMENT.
statuses=$(printf '%s\n' "$help" | sed -n '/^Exit status:/,/^[^ ]/p' |
  sed -n 's/^  \([0-9][0-9]*\)  .*/\1/p' | sort -u)
variables=$(printf '%s\n' "$help" | grep -o '\$[A-Z][A-Z0-9_]*' | tr -d '$' | sort -u)
[ -n "$statuses" ] || fail "no exit statuses found in rashost --help"
status_tags=$(tags 'EXIT STATUS')
environment_tags=$(tags ENVIRONMENT)
for n in $statuses; do
  printf '%s\n' "$status_tags" | grep -qxF -- "$n" || fail "man page: EXIT STATUS has no item for $n"
done
for v in $variables; do
  printf '%s\n' "$environment_tags" | grep -qxF -- "$v" || fail "man page: ENVIRONMENT has no item for $v"
done
echo "rashost --help: $(echo $options | wc -w) options, $(echo $commands | wc -w) commands," \
  "$(echo $statuses | wc -w) exit statuses, $(echo $variables | wc -w) environment variables"

# The completion itself, on a few command lines: COMPREPLY for the words
# given, the last one being completed.
if [ -r /usr/share/bash-completion/bash_completion ] && command -v bash >/dev/null; then
  complete_words() {
    bash -c '. /usr/share/bash-completion/bash_completion; . "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _rashost rashost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$completion" "$@"
  }
  check_completion() {
    want=$1
    shift
    got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "completion of '$*': got '$got', want '$want'"
  }
  check_completion 'convert ' rashost con
  check_completion 'convert info trace ' rashost ''
  check_completion '--force --format ' rashost convert --fo
  check_completion 'pam pbm pgm png pnm ppm ras tif tiff ' rashost convert --format ''
  check_completion 'portable raw rle ' rashost convert --encoding ''
  check_completion 'auto first last ' rashost info --pad ''
  check_completion 'info ' rashost --json inf
else
  echo "bash-completion is not installed: the completion is not run"
fi

echo "man page and completion: $failures failures"
[ $failures -eq 0 ]
