#!/bin/bash
# The fish completion, loaded from a vendor_completions.d directory of
# $XDG_DATA_DIRS as fish loads an installed one, for heatloom on $PATH: it offers exactly the options of the usage text, file names
# after the options that take a file, and the same value lists as the bash
# completion after the colour and map options.
# Usage: fish_completion_test.sh SOURCE_DIR HEATLOOM_BINARY
set -u
source_dir=$(cd "$1" && pwd)
binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
failures=0
export LC_ALL=C

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/share/fish/vendor_completions.d" "$scratch/bin" "$scratch/files/sub"
cp "$source_dir/completions/heatloom.fish" "$scratch/share/fish/vendor_completions.d/"
# fish loads a command's completion only when the command is found.
ln -s "$binary" "$scratch/bin/heatloom"
cd "$scratch/files" || exit 1
touch table.txt tiles.map "two words.txt"

# The completions fish offers for the command line given (its last word
# being completed): sorted, one line, without their descriptions.
complete_line() {
  # shellcheck disable=SC2016 # $argv is fish's
  HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_DATA_DIRS=$scratch/share:/usr/share \
    PATH=$scratch/bin:$PATH fish -c 'complete -C $argv[1]' "heatloom $1" |
    cut -f1 | sort -u | tr '\n' ' ' | sed 's/ $//'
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

usage_options=$("$binary" 2>&1 >/dev/null | sed -n 's/^ \(-[a-z]*\).*/\1/p' | sort -u | tr '\n' ' ' | sed 's/ $//')
[ -n "$usage_options" ] || { echo "FAIL: no options read from the usage text"; exit 1; }
expect "every option of the usage text, and nothing else" "$usage_options" "$(complete_line -)"
expect "options by prefix" "-numc -numcolors -numr" "$(complete_line -nu)"
expect "options after a value" "-map -maxcolor" "$(complete_line "-data x.txt -ma")"
expect "-data: files" "sub/ table.txt tiles.map two words.txt" "$(complete_line "-data ")"
expect "-data: files by prefix" "table.txt tiles.map two words.txt" "$(complete_line "-data t")"
# fish offers the options too for a word that begins with "-".
expect "-data: - for standard input" "-" "$(complete_line "-data -" | cut -d' ' -f1)"
expect "-dmap: files" "tiles.map" "$(complete_line "-dmap ti")"
expect "-desctext: files" "two words.txt" "$(complete_line "-r -desctext tw")"
expect "-mincolor: colour names" "darkblue darkgreen darkred" "$(complete_line "-mincolor dark")"
expect "-missingcolor: colour names" "gray green grey" "$(complete_line "-missingcolor g")"
expect "-map: numbers forwards" "1 10 11 12 13 14 15" "$(complete_line "-map 1")"
expect "-map: numbers backwards" "-1 -10 -11 -12 -13 -14 -15" "$(complete_line "-map -1")"
expect "-verbose: levels" "1 2 3 4 5" "$(complete_line "-verbose ")"
expect "-size: no completion of a value" "" "$(complete_line "-size ")"
expect "-title: no completion of a value" "" "$(complete_line "-title ")"

if [ "$failures" -ne 0 ]; then
  echo "$failures fish completion checks failed"
  exit 1
fi
echo "fish completion: all checks passed"
