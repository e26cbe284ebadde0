#!/bin/bash
# The workflow of examples/workflow run for real on a Slurm cluster of one
# node started for the test (tests/e2e/slurm_cluster.sh), with the README's
# command as written on example tables, plain and compressed: first beside a
# bad table (the run fails, and the table's log holds heatloom's message),
# then without it, then with four threads a table. Every picture must be
# byte for byte what heatloom draws from the plain table directly with the
# same options, and every daemon is stopped at the end, on failure too.
# Usage: slurm_test.sh SOURCE_DIR HEATLOOM_BINARY
# Exits with 77 (skipped) when not run as root or without the packages
# (slurm-wlm, slurmdbd, mariadb-server, munge, snakemake).
set -u
source_dir=$(cd "$1" && pwd)
binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
started=$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the daemons of a Slurm cluster are started as root (as CI runs), and this is $(id -un)"
  exit 77
fi
for command in munged mungekey mariadbd mariadb-install-db mariadb mariadb-admin slurmdbd slurmctld slurmd sacctmgr \
  sbatch sacct sinfo scontrol snakemake setpriv python3; do
  command -v "$command" >/dev/null || {
    echo "skipped: no $command (scripts/install-deps slurm-wlm slurmdbd mariadb-server munge installs the cluster)"
    exit 77
  }
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_cluster, which sets scratch.
# shellcheck source=tests/e2e/slurm_cluster.sh disable=SC1091
source "$(dirname "$0")/slurm_cluster.sh"
scratch=
start_cluster

# The tables, plain and compressed, in a folder that holds tables/, with
# examples/ beside it and heatloom on PATH, as the README's command expects.
examples=$source_dir/examples
work=$scratch/work
ln -s "$examples" "$work/examples"
# heatloom on PATH, noting the threads each run was given.
cat >"$scratch/bin/heatloom" <<SCRIPT
#!/bin/sh
echo "\$HEATLOOM_THREADS \$2" >>"$scratch/threads"
exec "$binary" "\$@"
SCRIPT
chmod +x "$scratch/bin/heatloom"
cp "$examples/volcano_87x61.txt" "$work/tables/"
gzip -c "$examples/harman74_correlation_24x24.txt" >"$work/tables/harman74_correlation_24x24.txt.gz"
bzip2 -c "$examples/ramp_1x64.txt" >"$work/tables/ramp_1x64.txt.bz2"
xz -c "$examples/listeria_genotypes_133x120.txt" >"$work/tables/listeria_genotypes_133x120.txt.xz"
pictures="volcano_87x61 harman74_correlation_24x24 ramp_1x64 listeria_genotypes_133x120"
printf 'row\tvalue\nfirst\tnot-a-number\n' >"$work/tables/broken.tsv"

# The README's command for a cluster, as written.
command=$(sed -n '/^## A workflow over many tables/,/^## /p' "$source_dir/README.md" | grep -m1 '^snakemake .*--profile')
[ -n "$command" ] || die "README.md has no snakemake command with --profile in its workflow section"
echo "running: $command"
run() {
  local run_started status
  run_started=$(date +%s)
  rm -f "$scratch/threads"
  (cd "$work" && PATH=$scratch/bin:$PATH timeout -k 10 180 sh -c "$command${2:-}" >"$scratch/snakemake.log" 2>&1)
  status=$?
  echo "workflow on the cluster, $1: $(($(date +%s) - run_started)) s"
  return $status
}

# The options of each picture, from the workflow's own config.yaml.
options_of() {
  python3 - "$source_dir/examples/workflow/config.yaml" "$1" <<'PYTHON'
import sys, yaml
config = yaml.safe_load(open(sys.argv[1]))
print("\0".join(str(w) for w in config.get("options", []) + config.get("extra", {}).get(sys.argv[2], [])), end="")
PYTHON
}
for name in $pictures; do
  mapfile -d '' options < <(options_of "$name")
  "$binary" -data "$examples/$name.txt" "${options[@]}" >"$scratch/$name.png" || fail "heatloom cannot draw $name"
done
# Every picture there is whole and what heatloom draws from the plain table.
check_pictures() {
  local name
  for name in $pictures; do
    if [ ! -e "$work/pictures/$name.png" ]; then
      [ "$1" = some ] || fail "the cluster drew no pictures/$name.png"
    elif ! cmp -s "$scratch/$name.png" "$work/pictures/$name.png"; then
      fail "pictures/$name.png is not what heatloom draws from the plain table"
    fi
  done
  find "$work/pictures" -type f ! -name '*.png' 2>/dev/null | grep -q . && fail "pictures/ holds more than pictures: $(ls "$work/pictures")"
}

# With a bad table, the run fails and says where; what it left is right.
if run "with a bad table"; then
  cat "$scratch/snakemake.log"
  fail "the workflow succeeded with a bad table"
fi
grep -q '^FATAL: ' "$work/logs/broken.log" 2>/dev/null || fail "logs/broken.log does not hold heatloom's FATAL line"
[ -e "$work/pictures/broken.png" ] && fail "the bad table left pictures/broken.png"
check_pictures some
# Without it, the next run draws the rest, each as heatloom draws it.
rm "$work/tables/broken.tsv"
run "the rest" || { cat "$scratch/snakemake.log"; fail "the workflow failed on the cluster"; }
check_pictures all
for name in $pictures; do
  [ -f "$work/logs/$name.log" ] || fail "no logs/$name.log"
done
grep -q 'submitted with SLURM jobid' "$scratch/snakemake.log" || fail "snakemake submitted nothing to Slurm"
[ "$(grep -c '^1 tables/' "$scratch/threads")" -eq 4 ] || fail "heatloom did not run on one thread for each table"
# Each group of tables was a Slurm job of one CPU; with four threads a
# table, of four CPUs, and heatloom runs on four threads.
jobs_before=$(timeout 30 sacct -n -X -P -o JobID | wc -l)
run "four threads a table" " --forceall --set-threads draw=4 --cores 4" ||
  { cat "$scratch/snakemake.log"; fail "the workflow failed on the cluster with four threads a table"; }
check_pictures all
[ "$(grep -c '^4 tables/' "$scratch/threads")" -eq 4 ] || fail "heatloom did not run on four threads for each table"
states=$(timeout 30 sacct -n -X -P -o JobID,JobName,AllocCPUS,State,Elapsed)
echo "$states" | head -n "$jobs_before" | grep -v '|1|' | grep -q . && fail "a job of one thread a table had more CPUs"
echo "$states" | tail -n +"$((jobs_before + 1))" | grep -q '|4|COMPLETED|' || fail "no job of four CPUs completed"
echo "$states" | tail -n +"$((jobs_before + 1))" | grep -v '|4|' | grep -q . && fail "a job of four threads a table had other CPUs"

if [ "$failures" -ne 0 ]; then
  echo "$states"
  show_logs
  echo "$failures Slurm workflow checks failed"
  exit 1
fi
echo "Slurm: $(echo "$pictures" | wc -w) tables drawn in three runs, $(echo "$states" | wc -l) Slurm jobs, each" \
  "picture as heatloom draws it; $(($(date +%s) - started)) s in all"
echo "$states"
