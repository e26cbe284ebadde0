#!/bin/bash
# The Snakemake workflow of examples/workflow, run with two cores on example
# tables (plain and compressed) in a scratch folder: one job per table, each
# on one thread, and every picture byte for byte what heatloom draws from the
# plain table directly with the same options.
# Usage: workflow_test.sh SOURCE_DIR HEATLOOM_BINARY
# Exits with 77 (skipped) when snakemake is not installed.
set -u
source_dir=$(cd "$1" && pwd)
binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
command -v snakemake >/dev/null || { echo "snakemake is not installed: skipped"; exit 77; }
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
examples=$source_dir/examples
mkdir "$scratch/tables"
cp "$examples/volcano_87x61.txt" "$scratch/tables/"
python3 - "$examples" "$scratch/tables" <<'PYTHON' || exit 1
import bz2, gzip, lzma, sys
examples, tables = sys.argv[1:]
for name, module, suffix in [("harman74_correlation_24x24.txt", gzip, "gz"), ("ramp_1x64.txt", bz2, "bz2"),
                             ("listeria_genotypes_133x120.txt", lzma, "xz")]:
    with open(f"{examples}/{name}", "rb") as plain, module.open(f"{tables}/{name}.{suffix}", "wb") as packed:
        packed.write(plain.read())
PYTHON
# The table names the pictures take, and the plain table each comes from.
pictures="volcano_87x61 harman74_correlation_24x24 ramp_1x64 listeria_genotypes_133x120"
if command -v zstd >/dev/null; then
  zstd -q "$examples/tissue_gene_expression_189x500.txt" -o "$scratch/tables/tissue.tsv.zst"
  pictures="$pictures tissue"
fi

# The options of every picture, and more for two of them (a title with
# spaces and parentheses, a map file).
cat >"$scratch/run.yaml" <<YAML
heatloom: "$binary"
options: ["-size", "3:3", "-s"]
extra:
  volcano_87x61: ["-title", "Maunga Whau (m)", "-map", "11"]
  listeria_genotypes_133x120: ["-dmap", "$examples/listeria.map"]
YAML

(cd "$scratch" && snakemake -s "$source_dir/examples/workflow/Snakefile" --configfile run.yaml --cores 2 \
  --printshellcmds >"$scratch/snakemake.log" 2>&1) || { cat "$scratch/snakemake.log"; fail "snakemake failed"; }

plain_table() {
  case $1 in
    tissue) echo "$examples/tissue_gene_expression_189x500.txt" ;;
    *) echo "$examples/$1.txt" ;;
  esac
}
count=0
for name in $pictures; do
  count=$((count + 1))
  extra=()
  case $name in
    volcano_87x61) extra=(-title "Maunga Whau (m)" -map 11) ;;
    listeria_genotypes_133x120) extra=(-dmap "$examples/listeria.map") ;;
  esac
  "$binary" -data "$(plain_table "$name")" -size 3:3 -s "${extra[@]}" >"$scratch/expected.png" ||
    fail "heatloom cannot draw $name directly"
  [ -s "$scratch/pictures/$name.png" ] || { fail "the workflow drew no pictures/$name.png"; continue; }
  cmp -s "$scratch/expected.png" "$scratch/pictures/$name.png" ||
    fail "pictures/$name.png is not what heatloom draws from the plain table"
done
jobs=$(grep -c '^HEATLOOM_THREADS=1 ' "$scratch/snakemake.log")
[ "$jobs" -eq "$count" ] || { cat "$scratch/snakemake.log"; fail "$jobs jobs on one thread for $count tables"; }

if [ "$failures" -ne 0 ]; then
  echo "$failures workflow checks failed"
  exit 1
fi
echo "workflow: $count tables drawn by snakemake, each as heatloom draws it"
