#!/bin/bash
# The Snakemake workflow of examples/workflow, run with the README's commands
# as written on example tables (plain and compressed) in a scratch folder,
# beside a bad table and files that are not tables: every picture byte for
# byte what heatloom draws from the plain table directly with the same
# options, the bad table failing its own job only (its FATAL line in its own
# log), each job on the threads Snakemake gave it, and a clear failure where
# there are no tables.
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
mkdir "$scratch/tables" "$scratch/bin"
ln -s "$examples" "$scratch/examples"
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
plain_table() {
  case $1 in
    tissue) echo "$examples/tissue_gene_expression_189x500.txt" ;;
    *) echo "$examples/$1.txt" ;;
  esac
}
# A table heatloom refuses, and files that are not tables: a bgzip index, a
# list of checksums and a hidden table.
printf 'row\tvalue\nfirst\tnot-a-number\n' >"$scratch/tables/broken.tsv"
printf '\002\000\000\000\000\000\000\000\377\377' >"$scratch/tables/harman74_correlation_24x24.txt.gz.gzi"
echo "0123  volcano_87x61.txt" >"$scratch/tables/checksums.md5"
cp "$examples/ramp_1x64.txt" "$scratch/tables/.ramp_copy.txt"

# heatloom on PATH, as the README's commands expect, noting the threads each
# run was given.
cat >"$scratch/bin/heatloom" <<SCRIPT
#!/bin/sh
echo "\$HEATLOOM_THREADS \$2" >>"$scratch/threads"
exec "$binary" "\$@"
SCRIPT
chmod +x "$scratch/bin/heatloom"
export PATH=$scratch/bin:$PATH

# The README's commands for a laptop, as written.
readme_commands=$(sed -n '/^## A workflow over many tables/,/^## /p' "$source_dir/README.md" | grep '^snakemake ' |
  grep -v -- '--profile')
mapfile -t commands <<<"$readme_commands"
[ "${#commands[@]}" -eq 2 ] || fail "the README's workflow section has ${#commands[@]} commands for a laptop, not 2"
case ${commands[1]:-} in
  *"--configfile my-options.yaml"*) ;;
  *) fail "the README's second workflow command takes no --configfile my-options.yaml: ${commands[1]:-}" ;;
esac
run() {
  rm -rf "$scratch/pictures" "$scratch/logs" "$scratch/threads"
  (cd "$scratch" && timeout -k 10 300 sh -c "$1" >"$scratch/snakemake.log" 2>&1)
}

# Checks each picture against heatloom's own from the plain table, with the
# options of config file $1 (a list given for every picture, and those of
# its name under "extra"), and the threads of each job against $2.
check_run() {
  local name options
  for name in $pictures; do
    mapfile -d '' options < <(python3 - "$1" "$name" <<'PYTHON'
import sys, yaml
config = yaml.safe_load(open(sys.argv[1]))
print("\0".join(str(w) for w in config.get("options", []) + config.get("extra", {}).get(sys.argv[2], [])), end="")
PYTHON
    )
    "$binary" -data "$(plain_table "$name")" "${options[@]}" >"$scratch/expected.png" ||
      fail "heatloom cannot draw $name directly"
    if [ ! -s "$scratch/pictures/$name.png" ]; then
      fail "the workflow drew no pictures/$name.png"
    elif ! cmp -s "$scratch/expected.png" "$scratch/pictures/$name.png"; then
      fail "pictures/$name.png is not what heatloom draws from the plain table with ${options[*]}"
    fi
    [ -f "$scratch/logs/$name.log" ] || fail "no logs/$name.log"
    [ -s "$scratch/logs/$name.log" ] && fail "logs/$name.log is not empty: $(cat "$scratch/logs/$name.log")"
    grep -q "^$2 tables/$name\." "$scratch/threads" || fail "the job of $name did not run heatloom on $2 threads"
  done
  [ "$(wc -l <"$scratch/threads")" -eq "$(($(echo "$pictures" | wc -w) + 1))" ] ||
    fail "heatloom ran on more than the tables: $(cat "$scratch/threads")"
  find "$scratch/pictures" -type f ! -name '*.png' 2>/dev/null | grep -q . && fail "pictures/ holds more than pictures: $(ls "$scratch/pictures")"
  # The bad table fails its own job, which names its log; heatloom's message
  # is there alone.
  [ -e "$scratch/pictures/broken.png" ] && fail "the bad table left pictures/broken.png"
  grep -q '^FATAL: ' "$scratch/logs/broken.log" 2>/dev/null || fail "logs/broken.log does not hold heatloom's FATAL line"
  [ "$(wc -l <"$scratch/logs/broken.log")" -eq 1 ] || fail "logs/broken.log holds more than its table's message"
  grep -q 'logs/broken.log' "$scratch/snakemake.log" || fail "snakemake does not name logs/broken.log"
  grep -q '2 files of tables/ are not tables and are left out: tables/checksums.md5, tables/harman74' \
    "$scratch/snakemake.log" || fail "snakemake does not say which files it left out"
}

# The default options of config.yaml; one bad table fails the run, not the
# others' jobs.
if run "${commands[0]}"; then
  fail "${commands[0]}: success with a bad table"
fi
check_run "$source_dir/examples/workflow/config.yaml" 1
# Options of one's own: a title with spaces and parentheses, a map file.
cat >"$scratch/my-options.yaml" <<YAML
options: ["-size", "3:3", "-s"]
extra:
  volcano_87x61: ["-title", "Maunga Whau (m)", "-map", "11"]
  listeria_genotypes_133x120: ["-dmap", "$examples/listeria.map"]
YAML
run "${commands[1]:-false}" && fail "${commands[1]:-}: success with a bad table"
check_run "$scratch/my-options.yaml" 1
# The rule's threads reach heatloom.
run "snakemake -s examples/workflow/Snakefile --cores 4 --keep-going --set-threads draw=4"
check_run "$source_dir/examples/workflow/config.yaml" 4

# No tables to draw is a failure that says where it looked, not a success.
mkdir "$scratch/elsewhere" "$scratch/elsewhere/tables"
(cd "$scratch/elsewhere" && snakemake -s "$source_dir/examples/workflow/Snakefile" --cores 1 --config tables=none \
  >"$scratch/missing.log" 2>&1) && fail "snakemake succeeded without a folder of tables"
grep -q "$scratch/elsewhere/none is not a folder: run snakemake in the folder that holds none/" "$scratch/missing.log" ||
  { cat "$scratch/missing.log"; fail "no clear message for a missing folder of tables"; }
cp "$scratch/tables/checksums.md5" "$scratch/tables/.ramp_copy.txt" "$scratch/elsewhere/tables/"
(cd "$scratch/elsewhere" && snakemake -s "$source_dir/examples/workflow/Snakefile" --cores 1 >"$scratch/empty.log" 2>&1) &&
  fail "snakemake succeeded with no table in tables/"
grep -q "$scratch/elsewhere/tables holds no table (\*.txt, \*.tsv, \*.tab, \*.dat, compressed or not)" \
  "$scratch/empty.log" || { cat "$scratch/empty.log"; fail "no clear message for a folder without tables"; }

if [ "$failures" -ne 0 ]; then
  cat "$scratch/snakemake.log"
  echo "$failures workflow checks failed"
  exit 1
fi
echo "workflow: $(echo "$pictures" | wc -w) tables drawn by snakemake, each as heatloom draws it, the bad one failing alone"
