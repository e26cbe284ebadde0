# Sourced by tests/e2e/slurm_test.sh and bench/workflow-slurm.sh: start_cluster
# starts a Slurm cluster of one node from Debian's packages, as root: munged,
# a MariaDB server, slurmdbd (Snakemake's Slurm executor checks the account
# through accounting), slurmctld and slurmd, each in the foreground as a child
# of the script, with its configuration, state, sockets and ports in a scratch
# folder ($scratch, with $scratch/work/tables/ and $scratch/bin/ to fill). The
# cluster has the account (mylab) and partition (short) of the workflow's
# profile. Every daemon is stopped when the script ends, on failure too.
# shellcheck shell=bash

declare -A daemon_pid=()
stop_order="slurmd slurmctld slurmdbd mariadbd munged"

stop_daemons() {
  local name pid waited
  for name in $stop_order; do
    pid=${daemon_pid[$name]:-}
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 100 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    unset "daemon_pid[$name]"
  done
}
show_logs() {
  local log
  for log in "$scratch"/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log") (last lines)"
    tail -n 15 "$log"
  done
}
finish() {
  local status=$?
  stop_daemons
  rm -rf "$scratch"
  exit "$status"
}

# Waits up to $2 seconds for a command to succeed while daemon $1 runs;
# false when it never does or the daemon has stopped.
wait_for() {
  local name=$1 seconds=$2 tries
  shift 2
  for ((tries = 0; tries < seconds * 5; tries++)); do
    timeout 10 "$@" >/dev/null 2>&1 && return 0
    kill -0 "${daemon_pid[$name]}" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# Stops the test, with the daemons' logs, when a step of the set-up fails.
die() {
  echo "FAIL: $*"
  show_logs
  exit 1
}
start() {
  local name=$1
  shift
  "$@" >>"$scratch/log/$name.log" 2>&1 &
  daemon_pid[$name]=$!
}

start_cluster() {
  local started
  started=$(date +%s)
  # /tmp is sticky, so munged accepts a socket below it; the daemons' users
  # (munge, mysql) must reach their folders.
  scratch=$(mktemp -d /tmp/heatloom-slurm.XXXXXX)
  chmod 755 "$scratch"
  trap finish EXIT
  trap 'exit 1' INT TERM HUP
  mkdir -p "$scratch"/{etc,log,run,munge,db,state,spool,work/tables,bin}
  chown munge:munge "$scratch/munge"
  chown mysql:mysql "$scratch/db" "$scratch/run"
  touch "$scratch"/log/{munged,mariadbd,slurmdbd,slurmctld,slurmd}.log
  chown munge:munge "$scratch/log/munged.log"
  chown mysql:mysql "$scratch/log/mariadbd.log"

  # Four free ports for the database, slurmdbd, slurmctld and slurmd, so that
  # runs side by side (another build's tests) do not meet.
  read -r db_port dbd_port ctld_port slurmd_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(4)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')

  munge_socket=$scratch/munge/munge.socket
  mungekey --create --keyfile="$scratch/munge/munge.key" || die "mungekey cannot create a key"
  chown munge:munge "$scratch/munge/munge.key"
  start munged setpriv --reuid=munge --regid=munge --init-groups munged --foreground --socket="$munge_socket" \
    --key-file="$scratch/munge/munge.key" --pid-file="$scratch/munge/munged.pid" \
    --seed-file="$scratch/munge/munged.seed" --log-file="$scratch/log/munged.log"
  wait_for munged 20 test -S "$munge_socket" || die "munged did not start"

  timeout 120 mariadb-install-db --no-defaults --user=mysql --datadir="$scratch/db" --auth-root-authentication-method=socket \
    --skip-test-db >"$scratch/log/mariadb-install-db.log" 2>&1 || die "mariadb-install-db failed"
  db_socket=$scratch/run/mysqld.sock
  start mariadbd mariadbd --no-defaults --user=mysql --datadir="$scratch/db" --socket="$db_socket" \
    --bind-address=127.0.0.1 --port="$db_port" --pid-file="$scratch/run/mariadbd.pid" --skip-name-resolve
  wait_for mariadbd 60 mariadb-admin --no-defaults --socket="$db_socket" ping || die "the MariaDB server did not start"
  mariadb --no-defaults --socket="$db_socket" -u root <<'SQL' || die "cannot make slurmdbd's database user"
CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY 'heatloom-test';
GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
SQL

  export SLURM_CONF=$scratch/etc/slurm.conf
  cat >"$scratch/etc/slurmdbd.conf" <<CONF
AuthType=auth/munge
AuthInfo=socket=$munge_socket
DbdHost=localhost
DbdPort=$dbd_port
SlurmUser=root
PidFile=$scratch/run/slurmdbd.pid
LogFile=$scratch/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$db_port
StorageUser=slurm
StoragePass=heatloom-test
StorageLoc=slurm_acct_db
CONF
  chmod 600 "$scratch/etc/slurmdbd.conf"
  # What a container without systemd or cgroup delegation lacks is left out:
  # processes are tracked through /proc, no task plugin, no accounting of the
  # jobs' use. The node's CPUs and memory are set, not probed, so that a group
  # of jobs fits on any machine; the partition and account are the profile's.
  cat >"$SLURM_CONF" <<CONF
ClusterName=heatloom
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$munge_socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/run/slurmctld.pid
SlurmdPidFile=$scratch/run/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=localhost
AccountingStoragePort=$dbd_port
# For slurmdbd, the munge socket to reach it through.
AccountingStoragePass=$munge_socket
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=localhost CPUs=16 RealMemory=32000 State=UNKNOWN
PartitionName=short Nodes=localhost Default=YES MaxTime=60 State=UP
CONF

  start slurmdbd slurmdbd -D
  wait_for slurmdbd 60 sacctmgr -n list cluster || die "slurmdbd did not start"
  user=$(id -un)
  export USER=$user # Snakemake's Slurm executor reads it, and CI's environment may lack it
  timeout 30 sacctmgr -i add cluster heatloom >/dev/null || die "sacctmgr cannot add the cluster"
  timeout 30 sacctmgr -i add account mylab cluster=heatloom >/dev/null || die "sacctmgr cannot add the account"
  timeout 30 sacctmgr -i add user "$user" account=mylab cluster=heatloom >/dev/null || die "sacctmgr cannot add $user"
  start slurmctld slurmctld -D -i
  wait_for slurmctld 60 scontrol ping || die "slurmctld did not start"
  start slurmd slurmd -D -N localhost
  wait_for slurmd 60 sh -c 'sinfo -h -n localhost -o %T | grep -qx idle' || die "the node did not become idle: $(sinfo -h -o '%T %E' 2>&1)"
  echo "cluster up after $(($(date +%s) - started)) s"
}
