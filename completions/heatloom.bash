# bash completion for heatloom                              -*- shell-script -*-
# Completes the options, file names after -data, -dmap and -desctext, colour
# names after the colour options and map numbers after -map.

_heatloom() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  case $prev in
    -data)
      # "-" reads the table from standard input.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      if [ -z "$cur" ] || [ "$cur" = - ]; then COMPREPLY+=(-); fi
      return
      ;;
    -dmap | -desctext)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -mincolor | -maxcolor | -bkgcolor | -missingcolor)
      mapfile -t COMPREPLY < <(compgen -W 'white black red green blue cyan magenta yellow grey gray orange violet
        darkred darkgreen darkblue' -- "$cur")
      return
      ;;
    -map)
      mapfile -t COMPREPLY < <(compgen -W '0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12
        -13 -14 -15' -- "$cur")
      return
      ;;
    -verbose)
      mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 5' -- "$cur")
      return
      ;;
    -range | -con | -size | -numcolors | -minsize | -numr | -numc | -startrow | -startcol | -trim | -title)
      # A value of the user's own.
      return
      ;;
  esac

  mapfile -t COMPREPLY < <(compgen -W '-data -desctext -range -con -size -numcolors -minsize -mincolor -maxcolor
    -bkgcolor -missingcolor -map -discrete -dmap -numr -numc -startrow -startcol -trim -verbose -title -z -b -d -s -r -c -f
    -e -l' -- "$cur")
}
complete -F _heatloom heatloom
