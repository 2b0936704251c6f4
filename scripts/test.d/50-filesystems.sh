#!/usr/bin/env bash
# File-system stage: mounts the file systems clerks keep their folders on,
# as far as this machine allows, and runs the suite's Mounted* tests on each:
# ext4, xfs and btrfs on loop images, overlayfs, NTFS through ntfs-3g and
# through lowntfs-3g with ignore_case, exFAT through exfat-fuse, FAT through
# fusefat, an SMB share that samba serves on 127.0.0.1 and smbnetfs mounts,
# a folder served over SFTP and mounted with sshfs (as it comes, and with
# dir_cache=no), and one mirrored by bindfs. Each one that cannot be made is
# skipped with its reason. For the shares the tests also get the server's
# side of the folder, where a colleague's save lands.
#
# Everything happens in namespaces of the stage's own (mount, network, PID):
# no mount is seen outside, samba listens only on the loopback of a network
# that nothing else shares, and every process the stage started ends with it.
# The trap still unmounts, detaches and stops all of it in order, on success,
# failure and Ctrl-C alike.
set -euo pipefail
cd "$(dirname "$0")/../.."
tests=build/dev/tests/converter_tests

skip_stage() {
  echo "file-system stage skipped: $1"
  exit 0
}

if [ "${QEL_FS_STAGE_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || skip_stage "mounting needs root"
  packages=(util-linux e2fsprogs xfsprogs btrfs-progs dosfstools ntfs-3g exfat-fuse exfatprogs
    fusefat fuse3 samba smbnetfs sshfs openssh-sftp-server bindfs)
  if ! bash scripts/install-deps.sh "${packages[@]}"; then
    # One package that cannot be had costs only the steps that need it.
    for pkg in "${packages[@]}"; do
      bash scripts/install-deps.sh "$pkg" || echo "package $pkg could not be installed"
    done
  fi
  [ -x "$tests" ] || { cmake --preset dev >/dev/null && cmake --build --preset dev; }
  namespaces=(--mount --pid --fork --kill-child --mount-proc --propagation private)
  if unshare "${namespaces[@]}" --net true 2>/dev/null; then
    namespaces+=(--net)
  elif unshare "${namespaces[@]}" true 2>/dev/null; then
    export QEL_FS_NO_NET="a network namespace cannot be made here"
  else
    skip_stage "mount and PID namespaces cannot be made here"
  fi
  QEL_FS_STAGE_INSIDE=1 exec unshare "${namespaces[@]}" bash "$0" "$@"
fi

# ---------------------------------------------------------------------------
# Inside the namespaces, as their first process.

work=$(mktemp -d /tmp/qel-filesystems.XXXXXX)
mounted=()   # mount points, in the order made
fuse_ids=()  # the FUSE connections among them (numbers in /sys/fs/fuse/connections)
loops=()     # loop devices attached by hand
daemons=()   # processes started in the background
folders=()   # kind=path[=server side], for QEL_TEST_MOUNTS
skipped=()   # "kind: reason"

# The FUSE control file system, in this mount namespace only: through it a
# driver that hangs can be cut off, so that nothing waits for it forever.
fusectl=/sys/fs/fuse/connections
mountpoint -q "$fusectl" || mount -t fusectl fusectl "$fusectl" 2>/dev/null || true

abort_fuse() {  # [connection...]: those given, or all of the stage's
  local id
  [ $# -gt 0 ] || set -- "${fuse_ids[@]}"
  for id; do
    [ -e "$fusectl/$id/abort" ] && echo 1 >"$fusectl/$id/abort" 2>/dev/null || true
  done
}

stop_process() {  # pid: asked to end, and killed when it has not within five seconds
  local tries
  kill "$1" 2>/dev/null || return 0
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cleanup() {
  local status=$? index pid
  # Cleaning up is not to be cut short, not even by a second Ctrl-C.
  trap '' INT TERM
  trap - EXIT
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    if ! timeout 10 umount "${mounted[index]}" 2>/dev/null; then
      abort_fuse
      umount -l "${mounted[index]}" 2>/dev/null || true
    fi
  done
  for pid in "${daemons[@]}"; do stop_process "$pid"; done
  for index in "${loops[@]}"; do losetup -d "$index" 2>/dev/null || true; done
  # Helpers the daemons started themselves (samba's RPC workers): in this PID
  # namespace every other process is one of the stage's own.
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  umount "$fusectl" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Notes a FUSE mount: its connection's number is its device number, read
# from the mount table (a stat could hang on a driver that does).
note_fuse() {  # mount point
  local device major minor
  device=$(awk -v dir="$1" '$5 == dir { print $3 }' /proc/self/mountinfo | tail -n 1)
  major=${device%%:*}
  minor=${device##*:}
  [ -n "$device" ] && fuse_ids+=($((major << 20 | minor)))
}

skip() {  # kind, reason
  skipped+=("$1: $2")
  echo "  $1 skipped: $2"
}

# QEL_FS_KINDS="exfat-fuse smbnetfs" mounts only those kinds.
wanted() {  # kind
  [ -z "${QEL_FS_KINDS:-}" ] || [[ " $QEL_FS_KINDS " == *" $1 "* ]] && return 0
  skip "$1" "not in QEL_FS_KINDS"
  return 1
}

have() {  # kind, commands...; true when every command is installed
  local kind=$1 command
  shift
  for command; do
    command -v "$command" >/dev/null || { skip "$kind" "$command is not installed"; return 1; }
  done
}

# Waits until `dir` is a mount point, for at most ten seconds; false when the
# driver `pid` (if given) ended before that.
await_mount() {  # dir [pid]
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    mountpoint -q "$1" && return 0
    [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null && return 1
    sleep 0.05
  done
  return 1
}

# A driver that stays in the foreground, started in the background; its
# messages go to $work/<kind>.out.
start_driver() {  # kind mount-point command...
  local kind=$1 dir=$2
  shift 2
  "$@" >"$work/$kind.out" 2>&1 &
  daemons+=($!)
  if ! await_mount "$dir" "$!"; then
    skip "$kind" "$1 did not mount: $(tr '\n' ' ' <"$work/$kind.out" | cut -c1-200)"
    return 1
  fi
  mounted+=("$dir")
  note_fuse "$dir"
}

# What the tests need of a file system, tried once: a file written and read
# back, cut to nothing and written again beyond its first cluster (as a
# rerun rewrites a summary), renamed and removed. Prints what failed.
probe_files() {  # folder
  local file=$1/probe.txt
  exec 2>/dev/null
  mkdir -p "$1" || { echo "a folder cannot be made"; return 1; }
  printf '1001;3;2024;probe\n' >"$file" || { echo "a file cannot be written"; return 1; }
  [ "$(cat "$file")" = "1001;3;2024;probe" ] || { echo "a file does not read back as written"; return 1; }
  head -c 20000 /dev/zero >"$file" && [ "$(wc -c <"$file")" = 20000 ] ||
    { echo "a file cut to nothing cannot grow beyond its first cluster again"; return 1; }
  mv "$file" "$1/probe2.txt" || { echo "a file cannot be renamed"; return 1; }
  rm "$1/probe2.txt" || { echo "a file cannot be removed"; return 1; }
}

# The folder the tests fill, offered once the probe passed there within ten
# seconds; a driver that hangs in it is cut off. A share names the same
# folder as its server sees it too.
offer() {  # kind folder [server-side folder]
  local kind=$1 folder=$2 server=${3:-} pid tries
  probe_files "$folder" >"$work/$kind.probe" 2>&1 &
  pid=$!
  for ((tries = 0; tries < 100; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    # Only a FUSE driver can hang so; it is the one mounted last.
    abort_fuse "${fuse_ids[-1]}"
    skip "$kind" "the driver hung on writing, reading, renaming and removing a file"
    return 1
  fi
  if ! wait "$pid"; then
    skip "$kind" "$(head -n 1 "$work/$kind.probe" | tr -d '\n')"
    return 1
  fi
  folders+=("$kind=$folder${server:+=$server}")
  echo "  $kind: $folder${server:+ (server side: $server)}"
}

mkdir -p "$work/mnt"

loop_image() {  # kind size mkfs...
  local kind=$1 size=$2
  shift 2
  have "$kind" "$1" || return 1
  truncate -s "$size" "$work/$kind.img"
  if ! "$@" "$work/$kind.img" >"$work/$kind.mkfs" 2>&1; then
    skip "$kind" "$1 failed: $(tail -n 1 "$work/$kind.mkfs")"
    return 1
  fi
}

kernel_fs() {  # kind size mkfs...
  local kind=$1 dir=$work/mnt/$1
  wanted "$kind" || return 0
  loop_image "$@" || return 0
  mkdir -p "$dir"
  # -o loop detaches the device itself when the file system is unmounted.
  if ! mount -o loop "$work/$kind.img" "$dir" 2>"$work/$kind.out"; then
    skip "$kind" "mount failed: $(tail -n 1 "$work/$kind.out")"
    return 0
  fi
  mounted+=("$dir")
  offer "$kind" "$dir/tests" || true
}

overlay() {
  local dir=$work/mnt/overlay base=$work/overlay
  wanted overlay || return 0
  # The test folder comes from the lower layer, so that writing in it copies
  # the folder up, as on a container's or a live system's root.
  mkdir -p "$dir" "$base/lower/tests" "$base/upper" "$base/work"
  if ! mount -t overlay overlay -o "lowerdir=$base/lower,upperdir=$base/upper,workdir=$base/work" \
    "$dir" 2>"$work/overlay.out"; then
    skip overlay "mount failed: $(tail -n 1 "$work/overlay.out")"
    return 0
  fi
  mounted+=("$dir")
  offer overlay "$dir/tests" || true
}

fuse_ready() {  # kind
  if [ ! -c /dev/fuse ]; then
    skip "$1" "/dev/fuse is missing"
    return 1
  fi
}

ntfs() {  # kind driver [options]
  local kind=$1 driver=$2 options=${3:+$3,} dir=$work/mnt/$1
  wanted "$kind" && fuse_ready "$kind" && have "$kind" "$driver" || return 0
  loop_image "$kind" 64M mkntfs -F -Q -q || return 0
  mkdir -p "$dir"
  start_driver "$kind" "$dir" "$driver" -o "${options}no_detach" "$work/$kind.img" "$dir" || return 0
  offer "$kind" "$dir/tests" || true
}

exfat() {
  local dir=$work/mnt/exfat device
  wanted exfat-fuse && fuse_ready exfat-fuse && have exfat-fuse mount.exfat-fuse || return 0
  loop_image exfat-fuse 64M mkfs.exfat || return 0
  # The driver wants a block device: a loop device of its own.
  if ! device=$(losetup -f --show "$work/exfat-fuse.img" 2>"$work/exfat-fuse.out"); then
    skip exfat-fuse "no loop device: $(tail -n 1 "$work/exfat-fuse.out")"
    return 0
  fi
  loops+=("$device")
  mkdir -p "$dir"
  # It always goes to the background (only -d, debug output, keeps it), so
  # its process is known only as a new one in this namespace.
  if ! mount.exfat-fuse "$device" "$dir" >"$work/exfat-fuse.out" 2>&1 || ! await_mount "$dir"; then
    skip exfat-fuse "mount.exfat-fuse did not mount: $(tr '\n' ' ' <"$work/exfat-fuse.out")"
    return 0
  fi
  mounted+=("$dir")
  note_fuse "$dir"
  offer exfat-fuse "$dir/tests" || true
}

fat() {
  local dir=$work/mnt/fat
  wanted fusefat && fuse_ready fusefat && have fusefat fusefat || return 0
  loop_image fusefat 64M mkfs.fat || return 0
  mkdir -p "$dir"
  # rw+ is its writing mode, marked experimental (without it FAT is
  # read-only). fusefat 0.1a cannot grow a file again once it was cut to
  # nothing (writes past the first cluster fail with EPERM), and removing
  # files after that can hang it: the probe finds the first and skips it.
  start_driver fusefat "$dir" fusefat -f -o rw+ "$work/fusefat.img" "$dir" || return 0
  offer fusefat "$dir/tests" || true
}

# samba on 127.0.0.1 of this namespace's own network, a share for a test user
# (root with a password of the stage's), mounted through smbnetfs.
smb() {
  local base=$work/smb dir=$work/mnt/smb tries
  wanted smbnetfs || return 0
  if [ -n "${QEL_FS_NO_NET:-}" ]; then
    skip smbnetfs "$QEL_FS_NO_NET"
    return 0
  fi
  fuse_ready smbnetfs && have smbnetfs smbd smbpasswd smbnetfs || return 0
  if ! ip link set lo up 2>"$work/smb.out"; then
    skip smbnetfs "the loopback cannot be brought up: $(tail -n 1 "$work/smb.out")"
    return 0
  fi
  mkdir -p "$base"/{private,lock,state,cache,pid,ncalrpc,log,share/tests,home/.smb} "$dir"
  cat >"$base/smb.conf" <<CONF
[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $base/private
  lock directory = $base/lock
  state directory = $base/state
  cache directory = $base/cache
  pid directory = $base/pid
  ncalrpc dir = $base/ncalrpc
  log file = $base/log/%m.log
  passdb backend = tdbsam:$base/private/passdb.tdb
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $base/share
  read only = no
CONF
  if ! printf 'qel-stage\nqel-stage\n' | smbpasswd -c "$base/smb.conf" -s -a root >"$work/smb.out" 2>&1; then
    skip smbnetfs "smbpasswd failed: $(tail -n 1 "$work/smb.out")"
    return 0
  fi
  # In a process group of its own (it makes one): when it stops, smbd
  # signals its whole group.
  smbd --foreground --configfile="$base/smb.conf" >"$work/smbd.out" 2>&1 &
  daemons+=($!)
  for ((tries = 0; tries < 200; tries++)); do
    (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null && break
    kill -0 "${daemons[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  if ! (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; then
    skip smbnetfs "smbd does not listen on 127.0.0.1:445: $(tail -n 2 "$work/smbd.out" | tr '\n' ' ')"
    return 0
  fi
  cat >"$base/home/.smb/smbnetfs.conf" <<CONF
auth "127.0.0.1" "root" "qel-stage"
smb_query_browsers false
use_libsecret false
CONF
  # smbnetfs takes a password only from a file no one else may read.
  chmod 600 "$base/home/.smb/smbnetfs.conf"
  printf '[global]\n' >"$base/home/.smb/smb.conf"
  # smbnetfs tries a failed call twice more, two seconds apart; from a server
  # on the same machine a failure is final (a cut of a file opened for
  # writing only fails there after four seconds instead of at once).
  HOME=$base/home start_driver smbnetfs "$dir" \
    smbnetfs -f -o "config=$base/home/.smb/smbnetfs.conf,max_retry_count=0" "$dir" || return 0
  # The share is looked up on first access.
  for ((tries = 0; tries < 100; tries++)); do
    [ -d "$dir/127.0.0.1/share/tests" ] && break
    sleep 0.1
  done
  offer smbnetfs "$dir/127.0.0.1/share/tests" "$base/share/tests" || true
}

# A folder served over SFTP, mounted with sshfs as a clerk mounts a server's
# folder: as it comes, and without its cache of names and attributes. The
# client talks to OpenSSH's sftp-server through a pipe instead of an ssh
# connection: what the tests see (the client's caches) is the same, and no
# network or ssh daemon is needed.
sftp() {  # kind [sshfs options]
  local kind=$1 options=${2:+$2,} served=$work/$1-served dir=$work/mnt/$1
  local server=$work/sftp-server.sh
  wanted "$kind" && fuse_ready "$kind" && have "$kind" sshfs || return 0
  if [ ! -x /usr/lib/openssh/sftp-server ]; then
    skip "$kind" "/usr/lib/openssh/sftp-server is not installed"
    return 0
  fi
  mkdir -p "$served/tests" "$dir"
  # sshfs hands its ssh command a host and "-s sftp"; the server needs neither.
  printf '#!/bin/sh\nexec /usr/lib/openssh/sftp-server\n' >"$server"
  chmod +x "$server"
  start_driver "$kind" "$dir" sshfs -f -o "${options}ssh_command=$server" "localhost:$served" "$dir" ||
    return 0
  offer "$kind" "$dir/tests" "$served/tests" || true
}

# A folder seen through bindfs, as a folder shared into a container or
# mirrored with other owners and modes.
mirror() {
  local source=$work/bindfs-source dir=$work/mnt/bindfs
  wanted bindfs && fuse_ready bindfs && have bindfs bindfs || return 0
  mkdir -p "$source/tests" "$dir"
  start_driver bindfs "$dir" bindfs -f "$source" "$dir" || return 0
  offer bindfs "$dir/tests" "$source/tests" || true
}

echo "mounting:"
kernel_fs ext4 128M mkfs.ext4 -q -F
kernel_fs xfs 320M mkfs.xfs -q -f
kernel_fs btrfs 256M mkfs.btrfs -q -f
overlay
ntfs ntfs-3g ntfs-3g
ntfs lowntfs-3g-ignore-case lowntfs-3g ignore_case
exfat
fat
smb
sftp sshfs
sftp sshfs-no-dir-cache dir_cache=no
mirror

mounts=$(IFS=';' && echo "${folders[*]}")
echo "tests on: ${folders[*]%%=*}"
[ ${#skipped[@]} -eq 0 ] || printf 'not mounted: %s\n' "${skipped[@]}"
[ ${#folders[@]} -gt 0 ] || { echo "no file system could be mounted: nothing to test"; exit 0; }
# A watchdog: tests stuck in a hung driver cannot even be killed, so the
# drivers are cut off first.
QEL_TEST_MOUNTS=$mounts "$tests" --gtest_filter='Mounted*' "$@" &
tests_pid=$!
(
  for ((tenths = 0; tenths < 1500; tenths++)); do
    kill -0 "$tests_pid" 2>/dev/null || exit 0
    sleep 0.1
  done
  echo "the tests did not end within 150 seconds: stopping them" >&2
  abort_fuse
  kill -KILL "$tests_pid" 2>/dev/null
) &
watchdog=$!
status=0
wait "$tests_pid" || status=$?
wait "$watchdog" || true
echo "file systems tested: ${folders[*]%%=*}"
[ ${#skipped[@]} -eq 0 ] || printf 'not mounted: %s\n' "${skipped[@]}"
exit "$status"
