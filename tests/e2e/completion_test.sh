#!/bin/bash
# The bash completion, sourced as bash-completion would: it offers exactly
# the options of the usage text, file names after the options that take a
# file, and its own value lists after the colour and map options.
# Usage: completion_test.sh SOURCE_DIR HEATLOOM_BINARY
set -u
source_dir=$1
binary=$2
failures=0

# shellcheck source=/dev/null
source "$source_dir/completions/heatloom.bash"

# Completion for the words given, the last being completed; sorted, one line.
complete_words() {
  COMP_WORDS=(heatloom "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _heatloom
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' '
}

expect() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    echo "FAIL: $what"
    echo "  expected: $expected"
    echo "  actual:   $actual"
    failures=$((failures + 1))
  fi
}

[ "$(complete -p heatloom 2>/dev/null)" = "complete -F _heatloom heatloom" ] ||
  { echo "FAIL: the completion is not registered for heatloom"; failures=$((failures + 1)); }

# The options as the program itself prints them.
usage_options=$("$binary" 2>&1 >/dev/null | sed -n 's/^ \(-[a-z]*\).*/\1/p' | LC_ALL=C sort | tr '\n' ' ')
[ -n "$usage_options" ] || { echo "FAIL: no options read from the usage text"; exit 1; }
expect "every option of the usage text, and nothing else" "$usage_options" "$(complete_words "")"
expect "options by prefix" "-numc -numcolors -numr " "$(complete_words -nu)"
expect "options after a value" "-map -maxcolor " "$(complete_words -data x.txt -ma)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch table.txt tiles.map "two words.txt"
mkdir sub
expect "-data: files, and - for standard input" "- sub table.txt tiles.map two words.txt " "$(complete_words -data "")"
expect "-data: files by prefix" "table.txt tiles.map two words.txt " "$(complete_words -data t)"
expect "-dmap: files" "tiles.map " "$(complete_words -dmap ti)"
expect "-desctext: files" "two words.txt " "$(complete_words -r -desctext tw)"
expect "-mincolor: colour names" "darkblue darkgreen darkred " "$(complete_words -mincolor dark)"
expect "-missingcolor: colour names" "gray green grey " "$(complete_words -missingcolor g)"
expect "-map: numbers forwards and backwards" "-1 -10 -11 -12 -13 -14 -15 " "$(complete_words -map -1)"
expect "-size: no completion of a value" "" "$(complete_words -size "")"
expect "-title: no completion of a value" "" "$(complete_words -title "")"

if [ "$failures" -ne 0 ]; then
  echo "$failures completion checks failed"
  exit 1
fi
echo "bash completion: all checks passed"
