#!/usr/bin/env bash
# Times the README's recipe for a tree spread over two machines (GNU parallel over ssh, on a
# folder both mount at the same path) against one machine's xargs -P on the file server, and
# checks what the recipe promises: every sha256 as it was after a round trip, a failed file
# named with its machine and counted in the exit status, and a machine that is down reported,
# its files not done, and done by a second run with --resume-failed.
#
# No second computer is needed. This machine is the file server and the first machine: the
# tree lies on its disk, and its sshd (in a PID namespace of its own, so that it ends with
# every session it started) serves the folder. The second machine is made of namespaces
# (unshare --uts --net --mount --pid --fork): its own host name, machine id and boot id, its
# own home with its own key folder, its own network, reached through a veth pair, its own
# sshd, and the tree mounted through sshfs over that network at the same path as here. Each
# machine gets processors of its own (MACHINE_CORES each, by default half of those this
# script may use): the first machine's jobs and its sshd on the first ones, the second's
# on the next ones. The key is made on the first machine and moved to the second by the
# README's recipe (ssh, scp -p, chmod 600).
#
# Everything it starts ends with it, and everything it mounts goes with the second machine's
# namespaces: on its way out, also when interrupted (INT, TERM, HUP), it ends the second
# machine (its PID namespace, and with it its sshd, its jobs and its sshfs mount; its network
# namespace and the veth pair go with the last of them), ends the file server's sshd with its
# sessions, and removes its scratch folder. Killed outright (SIGKILL), it leaves the scratch
# folder, but nothing running and nothing mounted: both namespaces are tied to its life
# (setpriv --pdeathsig, unshare --kill-child).
#
# Usage: bench/many_machines.sh [path to vorandel] [files] [MiB] [rounds]
# Defaults: build/vorandel, 3004 files, 627 MiB in all, 3 rounds. The tree has awkward
# names: spaces, a line break, leading dashes, quotes, glob characters and UTF-8. Each round
# runs, in an order that turns from round to round, one machine's xargs -P -n 1 and the two
# machines' parallel with -N 1 and with -N $BATCH (default 50) files a job, each encrypting
# the tree and then, its plaintexts removed, decrypting it; the figures are medians, with the
# range. rounds 0 runs only the checks. Needs root, util-linux (unshare, nsenter, setpriv),
# iproute2, openssh-server, openssh-client, sshfs, parallel and FUSE (/dev/fuse). The
# scratch folder is made under $TMPDIR (default /tmp).
# shellcheck disable=SC2016 # the recipes and steps are scripts, quoted to run elsewhere
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
file_count=${2:-3004}
tree_mib=${3:-627}
rounds=${4:-3}
batch=${BATCH:-50}

for command in unshare nsenter setpriv ip ssh ssh-keygen scp sshfs parallel sha256sum taskset; do
  command -v "$command" > /dev/null ||
    { echo "needs $command (Debian: util-linux iproute2 openssh-client sshfs parallel)" >&2; exit 2; }
done
[ -x /usr/sbin/sshd ] || { echo "needs /usr/sbin/sshd (Debian: openssh-server)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root, for the namespaces, the veth pair and the mount" >&2; exit 2; }
[ -e /dev/fuse ] || { echo "needs FUSE (/dev/fuse) for sshfs" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-machines-XXXXXX")
b_unshare="" server_unshare="" step_pid="" b_init="" server_init=""
# Whether a process still runs; a zombie writes nothing any more.
runs() {
  local state
  state=$(ps -o stat= -p "$1" 2> /dev/null) && [ "${state:0:1}" != Z ]
}
# Whether a process of the session $1 still runs (in any state but a zombie's).
session_runs() { pgrep -s "$1" -r D,R,S,T,t,W,I > /dev/null; }
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # A step still running (an interrupt came in the middle) ends whole: parallel gives each of
  # its jobs a process group of its own, but they all stay in the step's session, and a job
  # of this machine that outlived parallel would go on writing into the folder removed below.
  if [ -n "$step_pid" ]; then
    pkill -KILL -s "$step_pid" 2> /dev/null || true
    for _ in $(seq 100); do session_runs "$step_pid" || break; sleep 0.05; done
  fi
  # Killing either unshare kills its namespace's first process (--kill-child), and the kernel
  # then ends every process of that PID namespace: the second machine's sshd, jobs and sshfs,
  # or the file server's sshd and its sessions. It does so a moment later, and a session of
  # the file server's sshd may still make a file in the folder meanwhile: the first process
  # ends only once every other one of its namespace has.
  local pid
  for pid in $b_unshare $server_unshare; do
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  for pid in $b_init $server_init; do
    for _ in $(seq 100); do runs "$pid" || break; sleep 0.05; done
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The processors this script may use, one a line; the first machine takes the first
# $per_machine, the second the next ones (the same ones again where there are too few).
allowed=()
for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  mapfile -t -O "${#allowed[@]}" allowed < <(seq "${range%-*}" "${range#*-}")
done
per_machine=${MACHINE_CORES:-$((${#allowed[@]} / 2 > 0 ? ${#allowed[@]} / 2 : 1))}
cores_from() {
  local first=$1 list=() i
  for ((i = 0; i < per_machine; i++)); do list+=("${allowed[$(((first + i) % ${#allowed[@]}))]}"); done
  local IFS=,
  echo "${list[*]}"
}
a_cores=$(cores_from 0)
b_cores=$(cores_from "$per_machine")

# The recipes call vorandel by name, as on machines where it is installed; the second machine
# finds it in /usr/local/bin, which its mount namespace takes from here.
mkdir -p "$work/bin" "$work/a/home" "$work/b/home" "$work/shared"
chmod 700 "$work/a/home" "$work/b/home"
ln -s "$program" "$work/bin/vorandel"
export PATH="$work/bin:$PATH"

# --- the two machines ---------------------------------------------------------------------
ssh-keygen -q -t ed25519 -N '' -C file-server -f "$work/a/host_key"
ssh-keygen -q -t ed25519 -N '' -C machine-b -f "$work/b/host_key"
ssh-keygen -q -t ed25519 -N '' -C user -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
mkdir -p /run/sshd

# A /30 of 10.0.0.0/8 that no interface here has, and veth names of this run's own.
subnet=""
for attempt in 0 1 2 3 4 5 6 7; do
  candidate=10.$((200 + ($$ + attempt) % 50)).$((($$ / 50 + attempt * 37) % 256))
  if ! ip -4 addr show | grep -q "inet $candidate\."; then subnet=$candidate && break; fi
done
[ -n "$subnet" ] || { echo "no free 10.x.y.0/30 for the veth pair" >&2; exit 1; }
a_address=$subnet.1 b_address=$subnet.2
veth_a=vmach$$a veth_b=vmach$$b

# The second machine: namespaces around a first process that only reaps what it adopts (and
# names the scratch folder, for whoever looks for what a run left); the script enters them for
# each step. Its unshare dies with this script (pdeathsig), and the
# first process with its unshare (--kill-child).
taskset -c "$b_cores" setpriv --pdeathsig KILL \
  unshare --uts --net --mount --pid --fork --kill-child --mount-proc \
  bash -c 'while :; do sleep 3600 & wait $!; done' "$work" < /dev/null > /dev/null 2>&1 &
b_unshare=$!
for _ in $(seq 100); do
  b_init=$(cat "/proc/$b_unshare/task/$b_unshare/children" 2> /dev/null || true)
  b_init=${b_init%% *}
  [ -z "$b_init" ] || break
  sleep 0.05
done
[ -n "$b_init" ] || { echo "the second machine's namespaces did not start" >&2; exit 1; }
on_b() { nsenter -t "$b_init" --uts --net --mount --pid -- "$@"; }

ip link add "$veth_a" type veth peer name "$veth_b" netns "$b_init"
ip addr add "$a_address/30" dev "$veth_a"
ip link set "$veth_a" up
on_b ip link set lo up
on_b ip addr add "$b_address/30" dev "$veth_b"
on_b ip link set "$veth_b" up
on_b hostname machine-b
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' > "$work/b/machine-id"
echo >> "$work/b/machine-id"
cat /proc/sys/kernel/random/uuid > "$work/b/boot_id"
for id in /etc/machine-id /var/lib/dbus/machine-id; do
  [ ! -f "$id" ] || on_b mount --bind "$work/b/machine-id" "$id"
done
on_b mount --bind "$work/b/boot_id" /proc/sys/kernel/random/boot_id
on_b mount --bind "$work/b/home" /root
on_b mount --bind "$work/bin" /usr/local/bin

sshd_config() {
  local address=$1 port=$2 side=$3
  printf '%s\n' "ListenAddress $address" "Port $port" "HostKey $work/$side/host_key" \
    "AuthorizedKeysFile $work/authorized_keys" "PasswordAuthentication no" \
    "KbdInteractiveAuthentication no" "PermitRootLogin prohibit-password" "UsePAM no" \
    "StrictModes no" "PidFile none" "MaxStartups 100" "MaxSessions 100" \
    "Subsystem sftp internal-sftp" > "$work/$side/sshd_config"
}
# The second machine's sshd, on port 22 of its own network.
sshd_config "$b_address" 22 b
on_b taskset -c "$b_cores" /usr/sbin/sshd -f "$work/b/sshd_config" -E "$work/b/sshd.log"
# The file server's, in a PID namespace of its own, on a port of the veth address that is
# free: another sshd may hold port 22 of every address here.
server_port=""
for attempt in 0 1 2 3 4; do
  port=$((20000 + ($$ * 7 + attempt * 101) % 40000))
  sshd_config "$a_address" "$port" a
  taskset -c "$a_cores" setpriv --pdeathsig KILL unshare --pid --fork --kill-child \
    /usr/sbin/sshd -D -f "$work/a/sshd_config" -E "$work/a/sshd.log" < /dev/null &
  server_unshare=$!
  for _ in $(seq 50); do
    if ss -Hltn "src $a_address:$port" | grep -q .; then
      server_port=$port
      server_init=$(cat "/proc/$server_unshare/task/$server_unshare/children" 2> /dev/null || true)
      server_init=${server_init%% *}
      break 2
    fi
    kill -0 "$server_unshare" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$server_unshare" 2> /dev/null || true
  wait "$server_unshare" 2> /dev/null || true
  server_unshare=""
done
[ -n "$server_port" ] ||
  { echo "the file server's sshd did not start: $(tail -1 "$work/a/sshd.log")" >&2; exit 1; }

# Each side knows the other's host key; nothing is taken on first sight.
echo "machine-b $(cut -d' ' -f1,2 "$work/b/host_key.pub")" > "$work/known_hosts"
echo "file-server $(cut -d' ' -f1,2 "$work/a/host_key.pub")" >> "$work/known_hosts"
ssh_options=(-o IdentityFile="$work/user_key" -o IdentitiesOnly=yes -o BatchMode=yes
  -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes -o LogLevel=ERROR
  -o ConnectTimeout=3 -o ServerAliveInterval=5 -o ServerAliveCountMax=2)
printf '%s\n' "Host machine-b" "  HostName $b_address" "  HostKeyAlias machine-b" "  User root" \
  > "$work/ssh_config"
for option in "${ssh_options[@]}"; do
  [ "$option" = -o ] || echo "  ${option/=/ }" >> "$work/ssh_config"
done
ssh_b=(ssh -F "$work/ssh_config" machine-b)

# The second machine mounts the shared folder at the same path as here.
sshfs_options=HostKeyAlias=file-server,dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0
for option in "${ssh_options[@]}"; do
  [ "$option" = -o ] || sshfs_options+=",$option"
done
on_b taskset -c "$b_cores" sshfs -p "$server_port" -o "$sshfs_options" \
  "root@$a_address:$work/shared" "$work/shared"
on_b mountpoint -q "$work/shared" || { echo "the second machine could not mount the folder" >&2; exit 1; }
[ "$("${ssh_b[@]}" hostname)" = machine-b ] || { echo "ssh to the second machine failed" >&2; exit 1; }

# --- the key, made here and moved as the README moves it ----------------------------------
export HOME=$work/a/home
mkdir -m 700 ~/vorandel-key
(cd ~/vorandel-key && : > seed && vorandel -crypt seed -init > /dev/null && rm seed seed.vorandel)
"${ssh_b[@]}" 'mkdir -m 700 -p ~/vorandel-key'
scp -q -F "$work/ssh_config" -p ~/vorandel-key/vorandel.masterkey machine-b:vorandel-key/
"${ssh_b[@]}" 'chmod 600 ~/vorandel-key/vorandel.masterkey'
printf '%s\n' "$per_machine/:" "$per_machine/machine-b" > ~/machines
echo "machines: this one (file server, processors $a_cores, $(hostname)) and machine-b" \
  "(processors $b_cores, the folder through sshfs); $per_machine jobs each"

# --- the recipes, as the README gives them ------------------------------------------------
# One machine: xargs on the file server. Two: parallel over ssh, one file or $batch a job.
# Each prints nothing on success and names every file that failed.
one_machine() {
  local step=$1 tree=$2
  cd ~/vorandel-key
  if [ "$step" = crypt ]; then
    find "$tree" -type f ! -name '*.vorandel' ! -name 'vorandel.masterkey*' ! -name 'vorandel-????????????????.*' ! -name '.fuse_hidden*' -print0 |
      xargs -0 -r -P "$per_machine" -n 1 sh -c 'vorandel -crypt "$1" || { echo "not encrypted: $1" >&2; exit 1; }' sh
  else
    find "$tree" -type f -name '*.vorandel' ! -name 'vorandel.masterkey*' ! -name 'vorandel-????????????????.*' ! -name '.fuse_hidden*' -print0 |
      xargs -0 -r -P "$per_machine" -n 1 sh -c 'vorandel -decrypt "$1" || { echo "not decrypted: $1" >&2; exit 1; }' sh
  fi
}
two_machines() {
  local step=$1 tree=$2 files_a_job=$3 joblog=${4:-/dev/null} past
  local more=("${@:5}")
  past=$([ "$step" = crypt ] && echo encrypted || echo decrypted)
  cd ~/vorandel-key
  if [ "$step" = crypt ]; then
    find "$tree" -type f ! -name '*.vorandel' ! -name 'vorandel.masterkey*' ! -name 'vorandel-????????????????.*' ! -name '.fuse_hidden*' -print0
  else
    find "$tree" -type f -name '*.vorandel' ! -name 'vorandel.masterkey*' ! -name 'vorandel-????????????????.*' ! -name '.fuse_hidden*' -print0
  fi | parallel -0 -M --ssh "ssh -F $work/ssh_config" --sshloginfile ~/machines \
    -N "$files_a_job" --joblog "$joblog" "${more[@]}" \
    "cd ~/vorandel-key || exit 1; failed=0; for file in {} ; do vorandel -$step \"\$file\" || { echo \"not $past on \$(hostname): \$file\" >&2; failed=1; }; done; exit \$failed"
}
export -f one_machine two_machines
export per_machine work

# Runs a step in a session of its own, so that an interrupt ends all of it; its status in
# step_status, its wall seconds in step_seconds.
run_step() {
  local started
  started=$(date +%s.%N)
  setsid bash -c "$1" bash "${@:2}" &
  step_pid=$!
  step_status=0
  wait "$step_pid" || step_status=$?
  step_pid=""
  step_seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
}

# --- the tree -----------------------------------------------------------------------------
# Names that a recipe must pass whole: spaces, a line break, leading dashes, quotes, glob
# characters, UTF-8.
folders=("plain" "with space" "-leading dash" "čćđšž ünïcode" "quote's \"double\"" $'line\nbreak' "glob*?[x]")
names=("file %d.dat" "-%d" "č%d ž.txt" "%d'q\"uote" "*%d?" $'new\nline %d' "%d \$HOME \\\\back")
# Sizes drawn the same way in every run, from a hundredth of the mean to three times it.
factors=(1 5 10 20 30 50 80 100 150 200 250 304)
make_tree() {
  local root=$1 count=$2 mib=$3 i size folder name
  local mean=$((mib * 1024 * 1024 / count))
  for folder in "${folders[@]}"; do mkdir -p "$root/$folder"; done
  for ((i = 0; i < count; i++)); do
    size=$((mean * ${factors[$((i * 7 % 12))]} / 100))
    folder=${folders[$((i % ${#folders[@]}))]}
    # shellcheck disable=SC2059 # the names are the formats
    name=$(printf -- "${names[$((i / ${#folders[@]} % ${#names[@]}))]}" "$i")
    head -c "$size" /dev/urandom > "$root/$folder/$name"
  done
  (cd "$root" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$root.sha256"
}

# The tree holds its plaintexts again as they were, and no other file but ciphertexts. A run
# on the second machine removes its lock file through sshfs while it holds it open: FUSE then
# keeps the file, under its name or renamed .fuse_hidden..., until the run's last close
# reaches sshfs, which may be a moment after the run has ended. Such a file is waited for,
# and named; the recipes' find leaves both names out.
check_plaintexts() {
  local root=$1 plain others
  for _ in $(seq 50); do
    plain=$(find "$root" -type f ! -name '*.vorandel' -printf '.' | wc -c)
    [ "$plain" != "$(grep -c . "$root.sha256")" ] || break
    others=$(cd "$root" && find . -type f \( -name '.fuse_hidden*' -o -name 'vorandel-*.lock' \) | head -3)
    [ -z "$others" ] || echo "waiting for $others to go" >&2
    sleep 0.1
  done
  [ "$plain" = "$(grep -c . "$root.sha256")" ] ||
    { echo "$root: $plain plaintexts, not $(grep -c . "$root.sha256")" >&2; return 1; }
  (cd "$root" && sha256sum --quiet --strict -c "$root.sha256")
}
# Every plaintext has its ciphertext, and each is the one the first run made (the same key on
# both machines gives the same bytes).
check_ciphertexts() {
  local root=$1 sums
  sums=$(cd "$root" && find . -type f -name '*.vorandel' -print0 | sort -z | xargs -0 -r sha256sum)
  if [ ! -f "$root.cipher.sha256" ]; then
    [ "$(grep -c . <<< "$sums")" = "$(grep -c . "$root.sha256")" ] ||
      { echo "$root: not every file was encrypted" >&2; return 1; }
    echo "$sums" > "$root.cipher.sha256"
  fi
  [ "$sums" = "$(cat "$root.cipher.sha256")" ] ||
    { echo "$root: the ciphertexts differ from the first run's" >&2; return 1; }
}
# A temporary or lock file that a run on the second machine removed may still stand a moment
# after the run (see check_plaintexts): it goes by itself, and a removal here would fail
# when it is gone between find's look and its own.
remove_plaintexts() {
  find "$1" -type f ! -name '*.vorandel' ! -name 'vorandel-????????????????.*' ! -name '.fuse_hidden*' -delete
}
remove_ciphertexts() { find "$1" -type f -name '*.vorandel' -delete; }

# --- what the recipe promises -------------------------------------------------------------
fail() { echo "FAILED: $*" >&2; exit 1; }
# The hosts of a job log and how each job ended, "host exit-value" a line, each job once
# (parallel may log a job that failed on a machine that is down twice).
job_ends() { awk -F'\t' 'NR > 1 && NF >= 9 && $1 ~ /^[0-9]+$/ && !seen[$1]++ { print $2, $7 }' "$1"; }

# A round trip both ways with both recipes, every sha256 checked, and the same ciphertexts
# from either.
checks=$work/shared/checks
make_tree "$checks" 28 2
for files_a_job in 1 "$batch"; do
  run_step 'two_machines crypt "$1" "$2" "$3"' "$checks" "$files_a_job" "$work/round-trip.joblog"
  [ "$step_status" = 0 ] || fail "two machines, $files_a_job a job: encrypting ended with $step_status"
  check_ciphertexts "$checks" || fail "two machines, $files_a_job a job: the ciphertexts"
  [ "$(job_ends "$work/round-trip.joblog" | cut -d' ' -f1 | sort -u | tr '\n' ' ')" = ": machine-b " ] ||
    [ "$files_a_job" != 1 ] || fail "two machines: not both machines ran jobs"
  remove_plaintexts "$checks"
  run_step 'two_machines decrypt "$1" "$2"' "$checks" "$files_a_job"
  [ "$step_status" = 0 ] || fail "two machines, $files_a_job a job: decrypting ended with $step_status"
  check_plaintexts "$checks" || fail "two machines, $files_a_job a job: the plaintexts"
  remove_ciphertexts "$checks"
done
run_step 'one_machine crypt "$1"' "$checks"
[ "$step_status" = 0 ] || fail "one machine: encrypting ended with $step_status"
check_ciphertexts "$checks" || fail "one machine: the ciphertexts"
remove_plaintexts "$checks"
run_step 'one_machine decrypt "$1"' "$checks"
[ "$step_status" = 0 ] || fail "one machine: decrypting ended with $step_status"
check_plaintexts "$checks" || fail "one machine: the plaintexts"
echo "round trip: both recipes, one file and $batch a job, every sha256 as it was"

# A file that cannot be encrypted (its output's name is a folder) fails its job alone: the
# exit status counts one failed job, standard error names the file and its machine, and the
# other files of the job are done.
failing=$work/shared/failing
mkdir -p "$failing/-odd name"
for i in 1 2 3 4 5 6 7; do echo "file $i" > "$failing/-odd name/file $i"; done
mkdir "$failing/-odd name/file 4.vorandel"
run_step 'two_machines crypt "$1" 3 /dev/null > /dev/null 2> "$2"' "$failing" "$work/failing.errors"
[ "$step_status" = 1 ] || fail "a failed file: the exit status was $step_status, not 1"
grep -qx "not encrypted on \(machine-b\|$(hostname)\): $failing/-odd name/file 4" "$work/failing.errors" ||
  fail "a failed file: standard error said: $(cat "$work/failing.errors")"
for i in 1 2 3 5 6 7; do
  [ -f "$failing/-odd name/file $i.vorandel" ] || fail "a failed file: file $i was not done"
done
echo "a failed file: exit status 1, named with its machine ($(sed -n 's/^not encrypted on \([^:]*\):.*/\1/p' "$work/failing.errors")), the rest of its job done"

# The second machine is down (its network gone): its jobs fail with ssh's 255, each one named
# in the job log with the machine, their files are not done, and nothing else fails; a
# second run with --resume-failed, once it is back, does them.
down=$work/shared/down
mkdir -p "$down"
for i in $(seq 12); do echo "file $i" > "$down/file $i"; done
ip link set "$veth_a" down
run_step 'two_machines crypt "$1" 1 "$2" 2> /dev/null' "$down" "$work/down.joblog"
ip link set "$veth_a" up
[ "$step_status" != 0 ] || fail "a machine that is down: the exit status was 0"
ends=$(job_ends "$work/down.joblog")
[ -z "$(grep -v '^: 0$' <<< "$ends" | grep -v '^machine-b 255$' || true)" ] ||
  fail "a machine that is down: the jobs ended as $(tr '\n' ' ' <<< "$ends")"
failed_jobs=$(grep -c '^machine-b 255$' <<< "$ends" || true)
done_files=$(find "$down" -name '*.vorandel' | wc -l)
{ [ "$failed_jobs" -gt 0 ] && [ "$((done_files + failed_jobs))" = 12 ]; } ||
  fail "a machine that is down: $failed_jobs jobs failed and $done_files of 12 files were done"
[ "$step_status" = "$failed_jobs" ] ||
  fail "a machine that is down: the exit status $step_status is not the $failed_jobs failed jobs"
for _ in $(seq 50); do "${ssh_b[@]}" true 2> /dev/null && break; sleep 0.1; done
run_step 'two_machines crypt "$1" 1 "$2" --resume-failed' "$down" "$work/down.joblog"
{ [ "$step_status" = 0 ] && [ "$(find "$down" -name '*.vorandel' | wc -l)" = 12 ]; } ||
  fail "a machine that is down: --resume-failed ended with $step_status"
echo "a machine that is down: $failed_jobs of its jobs failed with 255 and were named, their" \
  "files not done; --resume-failed did them"

[ "$rounds" -gt 0 ] || exit 0

# --- how fast -----------------------------------------------------------------------------
tree=$work/shared/tree
make_tree "$tree" "$file_count" "$tree_mib"
echo "tree: $(find "$tree" -type f -printf . | wc -c) files, $(du -sm "$tree" | cut -f1) MiB, with awkward names"
methods=(one_machine "two_machines 1" "two_machines $batch")
declare -A seconds
for ((round = 0; round < rounds; round++)); do
  for ((m = 0; m < ${#methods[@]}; m++)); do
    method=${methods[$(((m + round) % ${#methods[@]}))]}
    read -r engine files_a_job <<< "$method"
    joblog=$work/joblog-$round-${files_a_job:-x}
    for step in crypt decrypt; do
      sync
      if [ "$engine" = one_machine ]; then
        run_step 'one_machine "$1" "$2"' "$step" "$tree"
      else
        run_step 'two_machines "$1" "$2" "$3" "$4"' "$step" "$tree" "$files_a_job" "$joblog-$step"
      fi
      [ "$step_status" = 0 ] || fail "$method, $step: exit status $step_status"
      seconds[$method,$step]+=" $step_seconds"
      if [ "$step" = crypt ]; then
        check_ciphertexts "$tree" || fail "$method: the ciphertexts"
        remove_plaintexts "$tree"
      else
        check_plaintexts "$tree" || fail "$method: the plaintexts"
        remove_ciphertexts "$tree"
      fi
    done
  done
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
echo
echo "| method | encrypt | decrypt | to one machine: encrypt | decrypt |"
echo "|---|---|---|---|---|"
for method in "${methods[@]}"; do
  row="| $method |"
  for step in crypt decrypt; do
    read -ra times <<< "${seconds[$method,$step]}"
    row+=" $(median "${times[@]}") s ($(range "${times[@]}")) |"
  done
  for step in crypt decrypt; do
    read -ra times <<< "${seconds[$method,$step]}"
    read -ra base <<< "${seconds[one_machine,$step]}"
    ratios=()
    for ((round = 0; round < rounds; round++)); do
      ratios+=("$(awk -v a="${base[$round]}" -v b="${times[$round]}" 'BEGIN { printf "%.2f", a / b }')")
    done
    row+=" $(median "${ratios[@]}") x ($(range "${ratios[@]}")) |"
  done
  echo "$row"
done
echo
# What a job of one file took on each machine, from the job logs (parallel's JobRuntime).
cat "$work"/joblog-*-1-* | awk -F'\t' 'NF >= 9 && $1 ~ /^[0-9]+$/ { n[$2]++; t[$2] += $4 }
  END { for (h in n) printf "a job of one file on %s: %.0f ms on average (%d jobs)\n", (h == ":" ? "this machine" : h), 1000 * t[h] / n[h], n[h] }'
