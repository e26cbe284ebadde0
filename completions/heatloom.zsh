#compdef heatloom
# zsh completion for heatloom: the options, file names after -data, -dmap
# and -desctext, colour names after the colour options and map numbers after
# -map. Installed as _heatloom in a directory of $fpath.

_heatloom_table() {
  # "-" reads the table from standard input.
  _alternative 'files:table file:_files' 'stdin:standard input:(-)'
}

_heatloom() {
  local colours='(white black red green blue cyan magenta yellow grey gray orange violet darkred darkgreen darkblue)'
  local maps='(0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -15)'
  _arguments \
    '-data[the table to draw (- for standard input)]:table file:_heatloom_table' \
    '-desctext[row descriptions, one per line]:description file:_files' \
    '-range[values drawn with the lowest and highest colour]:range (min\:max): ' \
    '-con[contrast]:contrast: ' \
    '-size[cell width and height in pixels]:size (x\:y): ' \
    '-numcolors[number of ramp colours]:number of colours: ' \
    '-minsize[minimum image size]:size (x\:y): ' \
    "-mincolor[colour of the lowest value]:colour (name or r\\:g\\:b):$colours" \
    "-maxcolor[colour of the highest value]:colour (name or r\\:g\\:b):$colours" \
    "-bkgcolor[background colour]:colour (name or r\\:g\\:b):$colours" \
    "-missingcolor[colour of missing values]:colour (name or r\\:g\\:b):$colours" \
    "-map[preset colour map, negative for backwards]:map number:$maps" \
    '-discrete[whole-number codes get colours of their own]' \
    '-dmap[discrete colour map file]:map file:_files' \
    '-numr[number of rows drawn]:number of rows: ' \
    '-numc[number of columns read and drawn]:number of columns: ' \
    '-startrow[first data row to read]:row: ' \
    '-startcol[first column to read]:column: ' \
    '-trim[percent of extreme values left out of the range]:percent: ' \
    '-verbose[verbosity]:verbosity:(1 2 3 4 5)' \
    '-title[a title above everything]:title: ' \
    '-z[row-normalize the data to mean 0 and variance 1]' \
    '-b[the middle of the colour range is black]' \
    '-d[add cell dividers]' \
    '-s[add the colour key]' \
    '-r[add row names]' \
    '-c[add column names]' \
    '-f[the data file has a format line]' \
    '-e[draw ellipses instead of rectangles]' \
    '-l[log transform the data (base 2)]'
}

_heatloom "$@"
