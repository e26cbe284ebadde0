# fish completion for heatloom: the options, file names after -data, -dmap
# and -desctext, colour names after the colour options and map numbers after
# -map.

# Whether the word before the one being completed is one of the options given.
function __heatloom_after
    set -l words (commandline -opc)
    test (count $words) -gt 1; and contains -- $words[-1] $argv
end

complete -c heatloom -f
set -l __heatloom_colours white black red green blue cyan magenta yellow grey gray orange violet darkred darkgreen darkblue
set -l __heatloom_maps 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -15

# Options with a value.
complete -c heatloom -o data -r -F -d 'table to draw; - reads standard input'
complete -c heatloom -o desctext -r -F -d 'row descriptions, one per line'
complete -c heatloom -o range -x -d 'values drawn with the end colours, min:max'
complete -c heatloom -o con -x -d contrast
complete -c heatloom -o size -x -d 'cell width and height in pixels, x:y'
complete -c heatloom -o numcolors -x -d 'number of ramp colours'
complete -c heatloom -o minsize -x -d 'minimum image size, x:y'
complete -c heatloom -o mincolor -x -a "$__heatloom_colours" -d 'colour of the lowest value'
complete -c heatloom -o maxcolor -x -a "$__heatloom_colours" -d 'colour of the highest value'
complete -c heatloom -o bkgcolor -x -a "$__heatloom_colours" -d 'background colour'
complete -c heatloom -o missingcolor -x -a "$__heatloom_colours" -d 'colour of missing values'
complete -c heatloom -o map -x -a "$__heatloom_maps" -d 'preset colour map'
complete -c heatloom -o dmap -r -F -d 'discrete colour map file'
complete -c heatloom -o numr -x -d 'number of rows drawn'
complete -c heatloom -o numc -x -d 'number of columns read and drawn'
complete -c heatloom -o startrow -x -d 'first data row to read'
complete -c heatloom -o startcol -x -d 'first column to read'
complete -c heatloom -o trim -x -d 'percent of extreme values left out of the range'
complete -c heatloom -o verbose -x -a '1 2 3 4 5' -d verbosity
complete -c heatloom -o title -x -d 'a title above everything'

# Options without one.
complete -c heatloom -o discrete -d 'whole-number codes get colours of their own'
complete -c heatloom -o z -d 'row-normalize to mean 0 and variance 1'
complete -c heatloom -o b -d 'middle of the colour range is black'
complete -c heatloom -o d -d 'add cell dividers'
complete -c heatloom -o s -d 'add the colour key'
complete -c heatloom -o r -d 'add row names'
complete -c heatloom -o c -d 'add column names'
complete -c heatloom -o f -d 'the data file has a format line'
complete -c heatloom -o e -d 'draw ellipses instead of rectangles'
complete -c heatloom -o l -d 'log transform the data (base 2)'

# fish completes a word that begins with "-" as an option, even after an
# option that takes a value: these values are offered by the word before.
complete -c heatloom -n '__heatloom_after -data' -a - -d 'standard input'
complete -c heatloom -n '__heatloom_after -data -desctext -dmap' -F
complete -c heatloom -n '__heatloom_after -map' -x -a "$__heatloom_maps"
