#!/bin/bash
# What grouping and the pace of Snakemake's job-state checks do to a run of
# the workflow on a real Slurm cluster of one node (tests/e2e/slurm_cluster.sh,
# as root): the same tables drawn side by side in one run with the profile
# as it is (ten tables to a Slurm job, one check a second), with one table to
# a job, and with ten to a job at Snakemake's own pace on Slurm (a check
# every 33 s). Figures go to bench/workflow-slurm.md.
# Usage: bench/workflow-slurm.sh HEATLOOM_BINARY [TABLES (40)]
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
count=${2:-40}
# start_cluster, which sets scratch.
# shellcheck source=tests/e2e/slurm_cluster.sh disable=SC1091
source "$source_dir/tests/e2e/slurm_cluster.sh"
scratch=
start_cluster
export USER
work=$scratch/work
ln -s "$source_dir/examples" "$work/examples"
ln -s "$binary" "$scratch/bin/heatloom"
examples=(volcano_87x61 harman74_correlation_24x24 ramp_1x64 listeria_genotypes_133x120)
for ((i = 0; i < count; i++)); do
  example=$source_dir/examples/${examples[i % 4]}.txt
  case $((i % 3)) in
    0) cp "$example" "$work/tables/t$i.txt" ;;
    1) gzip -c "$example" >"$work/tables/t$i.txt.gz" ;;
    2) xz -c "$example" >"$work/tables/t$i.txt.xz" ;;
  esac
done
profile="snakemake -s examples/workflow/Snakefile --profile examples/workflow/profiles/slurm"
measure() {
  local label=$1 began
  shift
  rm -rf "$work/pictures" "$work/logs"
  began=$(date +%s.%N)
  (cd "$work" && PATH=$scratch/bin:$PATH timeout -k 10 1800 sh -c "$profile $*" >"$scratch/$label.log" 2>&1) ||
    { tail -n 20 "$scratch/$label.log"; echo "$label failed"; exit 1; }
  echo "$label: $(find "$work/pictures" -name '*.png' | wc -l) pictures, $(grep -c 'submitted with SLURM jobid' \
    "$scratch/$label.log") Slurm jobs, $(echo "$(date +%s.%N) - $began" | bc) s"
}
echo "$count tables, $(nproc) cores"
measure "profile (10 tables a job, a check a second)"
measure "one table a job, a check a second" --group-components pictures=1
measure "10 tables a job, Snakemake's pace" --max-status-checks-per-second 10
