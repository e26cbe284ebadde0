#!/bin/zsh -f
# The zsh completion, loaded by compinit from a directory of $fpath as zsh
# would load it, driven through a terminal: it offers exactly the options of
# the usage text, file names after the options that take a file, and the
# same value lists as the bash completion after the colour and map options.
# Usage: zsh -f zsh_completion_test.zsh SOURCE_DIR HEATLOOM_BINARY
source_dir=${1:A}
binary=${2:A}
failures=0
export LC_ALL=C
zmodload zsh/zpty || { print "FAIL: no zsh/zpty module"; exit 1 }

scratch=$(mktemp -d)
trap 'zpty -d completion 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir "$scratch/functions" "$scratch/files" "$scratch/files/sub"
cp "$source_dir/completions/heatloom.zsh" "$scratch/functions/_heatloom"
cd "$scratch/files" || exit 1
touch table.txt tiles.map "two words.txt"

# An interactive zsh of its own in which each match of a completion is also
# written to a file.
zpty completion zsh -f -i
zpty -w completion "PS1=''; PROMPT_EOL_MARK=''; fpath=('$scratch/functions' \$fpath)"
zpty -w completion 'autoload -U compinit && compinit -u -D'
# Calls that only ask for the matches (-O, -A, -D) add none.
zpty -w completion "compadd() { if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi; local -a found; builtin compadd -O found \"\$@\"; print -rl -- \$found >> '$scratch/matches'; builtin compadd \"\$@\" }"
# Tab completes and then leaves a mark, so that the next line is typed only
# once the completion is over (typed ahead, it can cut the completion short).
zpty -w completion "complete-and-mark() { zle complete-word; print -r -- done > '$scratch/completed' }; zle -N complete-and-mark"
zpty -w completion 'bindkey "^I" complete-and-mark; print -r -- ${_comps[heatloom]}-$((1000))'

typeset -i round=1000
# Reads the terminal up to the mark of this round.
read_round() {
  local text=""
  zpty -r completion text "*DONE-$round*" || { print "FAIL: no answer from zsh"; exit 1 }
  REPLY=$text
}
read_round_registered() {
  local text=""
  zpty -r completion text "*-1000*"
  REPLY=$text
}
read_round_registered
[[ $REPLY == *_heatloom-1000* ]] || { print "FAIL: compinit does not register _heatloom for heatloom"; ((failures++)) }

# The sorted matches for the words given, the last being completed, in
# $matches (not in a subshell, which would lose the round).
complete_words() {
  ((round++))
  : >"$scratch/matches"
  rm -f "$scratch/completed"
  zpty -w -n completion "heatloom $*"$'\t'
  local -i waited=0
  while [[ ! -e $scratch/completed ]]; do
    ((waited++ < 3000)) || { print "FAIL: the completion of 'heatloom $*' did not end"; exit 1 }
    sleep 0.01
  done
  zpty -w completion $'\C-u print DONE-$(('"$round"'))'
  read_round
  matches=${(j: :)${(ou)${(Q)${(f)"$(<"$scratch/matches")"}}}}
}

expect() {
  local what=$1 expected=$2 actual=$3
  if [[ $expected != "$actual" ]]; then
    print "FAIL: $what"
    print "  expected: $expected"
    print -r "  actual:   $actual"
    ((failures++))
  fi
}

usage_options=$("$binary" 2>&1 >/dev/null | sed -n 's/^ \(-[a-z]*\).*/\1/p' | sort -u | tr '\n' ' ')
usage_options=${usage_options% }
[[ -n $usage_options ]] || { print "FAIL: no options read from the usage text"; exit 1 }
complete_words -
expect "every option of the usage text, and nothing else" "$usage_options" "$matches"
complete_words -nu
expect "options by prefix" "-numc -numcolors -numr" "$matches"
complete_words -data x.txt -ma
expect "options after a value" "-map -maxcolor" "$matches"
complete_words -data ''
expect "-data: files, and - for standard input" "- sub table.txt tiles.map two words.txt" "$matches"
complete_words -data t
expect "-data: files by prefix" "table.txt tiles.map two words.txt" "$matches"
complete_words -dmap ti
expect "-dmap: files" "tiles.map" "$matches"
complete_words -r -desctext tw
expect "-desctext: files" "two words.txt" "$matches"
complete_words -mincolor dark
expect "-mincolor: colour names" "darkblue darkgreen darkred" "$matches"
complete_words -missingcolor g
expect "-missingcolor: colour names" "gray green grey" "$matches"
complete_words -map -1
expect "-map: numbers forwards and backwards" "-1 -10 -11 -12 -13 -14 -15" "$matches"
complete_words -verbose ''
expect "-verbose: levels" "1 2 3 4 5" "$matches"
complete_words -size ''
expect "-size: no completion of a value" "" "$matches"

if ((failures)); then
  print "$failures zsh completion checks failed"
  exit 1
fi
print "zsh completion: all checks passed"
