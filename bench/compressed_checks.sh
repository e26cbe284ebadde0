#!/bin/sh
# What decoding compressed data to its checks costs where the reader stops
# before the end of the data: two binaries side by side (hyperfine, in one
# call per case, so that the ratio holds on a busy machine) on a table of
# 20,000 x 100 values (about 12 MiB of text) in each compressed form:
#   whole   the table read to its end (nothing more to decode: the ratio is 1)
#   empty   an empty line after the first 10 rows (the rest is decoded after it)
#   failure a field that is no number on the 10th row (likewise)
# gzip is measured with ISA-L and with zlib (a libisal.so.2 without its
# functions first on the library path).
#
#   bench/compressed_checks.sh OLD NEW [RUNS]
#   FORMS="gzip zstd" HEATLOOM_THREADS=1 bench/compressed_checks.sh OLD NEW 5
# Prints a Markdown table of medians and ratios NEW / OLD.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 old-binary new-binary [runs]" >&2; exit 2; }
old=$1
new=$2
runs=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import random, sys
work = sys.argv[1]
random.seed(5)
rows, cols = 20000, 100
header = "gene\t" + "\t".join("s%d" % c for c in range(cols)) + "\n"
lines = ["g%d\t" % r + "\t".join("%.3f" % random.uniform(-5, 5) for _ in range(cols)) + "\n" for r in range(rows)]
open(work + "/whole.txt", "w").write(header + "".join(lines))
open(work + "/empty.txt", "w").write(header + "".join(lines[:10]) + "\n" + "".join(lines[10:]))
bad = lines[9].split("\t")
bad[5] = "x1"
open(work + "/failure.txt", "w").write(header + "".join(lines[:9]) + "\t".join(bad) + "".join(lines[10:]))
EOF

# A library of ISA-L's name without its functions.
printf 'int heatloom_isal_absent = 0;\n' >"$work/absent.c"
cc -shared -fPIC -o "$work/libisal.so.2" "$work/absent.c"

echo "| case | form | old (ms) | new (ms) | new / old |"
echo "|---|---|---|---|---|"
for case in whole empty failure; do
  for form in ${FORMS:-gzip gzip-zlib zstd xz bzip2}; do
    table=$work/$case.txt
    env=""
    case $form in
      gzip | gzip-zlib)
        file=$table.gz
        [ -f "$file" ] || gzip -c -n "$table" >"$file"
        [ "$form" = gzip ] || env="LD_LIBRARY_PATH=$work"
        ;;
      zstd) file=$table.zst; zstd -q -c "$table" >"$file" ;;
      xz) file=$table.xz; xz -c -T1 "$table" >"$file" ;;
      bzip2) file=$table.bz2; bzip2 -c "$table" >"$file" ;;
    esac
    hyperfine -N --runs "$runs" --warmup 1 -i --export-json "$work/result.json" \
      "env $env $old -data $file -size 1:1" "env $env $new -data $file -size 1:1" >/dev/null 2>&1
    python3 - "$work/result.json" "$case" "$form" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
old, new = (r["median"] * 1000 for r in results)
print("| %s | %s | %.1f | %.1f | %.2f |" % (sys.argv[2], sys.argv[3], old, new, new / old))
EOF
  done
done
