# What rashost's command-line tests share; a test sources it once its
# arguments are read:
#
#   . "$here/lib.sh"
#   begin_work "$work"
#
# begin_work DIR    DIR emptied (made) and entered; no failures counted yet
# fail MESSAGE...   prints the failure and counts it in $failures; the test
#                   ends with [ "$failures" -eq 0 ]
# expect STATUS ERRPATTERN COMMAND...
#                   runs COMMAND, its stdout into out.txt and its stderr
#                   into err.txt: the status, and (unless the pattern is
#                   empty) exactly one stderr line matching it

begin_work() {
  rm -rf "$1"
  mkdir -p "$1"
  cd "$1" || exit 1
  failures=0
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect() {
  want=$1 pattern=$2
  shift 2
  "$@" >out.txt 2>err.txt
  got=$?
  [ "$got" -eq "$want" ] || fail "$*: exit $got, want $want ($(head -3 err.txt))"
  if [ -n "$pattern" ]; then
    { [ "$(wc -l <err.txt)" -eq 1 ] && grep -q -- "$pattern" err.txt; } ||
      fail "$*: stderr is not one line matching '$pattern': $(cat err.txt)"
  fi
}
