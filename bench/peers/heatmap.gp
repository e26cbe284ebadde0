# gnuplot -e "table='T'; out='O.png'; width=W; height=H" bench/peers/heatmap.gp
# The labelled table as an image of W x H pixels (2 x 2 per value, as
# heatloom draws by default) in 64 colours from blue to red over the data's
# range; missing values show the grey background.
set datafile separator "\t"
set datafile missing ""
set terminal png size width, height background "#bebebe"
set output out
set lmargin 0
set rmargin 0
set tmargin 0
set bmargin 0
unset border
unset tics
unset key
unset colorbox
set palette defined (0 "blue", 1 "red") maxcolors 64
set yrange [*:*] reverse
plot table matrix rowheaders columnheaders with image
