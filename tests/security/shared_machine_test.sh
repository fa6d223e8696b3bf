#!/usr/bin/env bash
# What another local user and another program can do to root's node state
# on a shared machine, tried for real: root runs the program, the other user
# (nobody, through setpriv) plants links, files and locks, and a third party
# changes the file while a command runs. Every attack is made against decoy
# files this test creates; each case checks the decoy is unchanged, nothing
# was created elsewhere, and the command failed with its usual error form.
#
# Usage: shared_machine_test.sh ZIDAZAVAVIDE [sanitized|emulated]
# Exits 77 (skipped) unless run as root with setpriv able to become nobody.
set -u

binary=$1
mode=${2:-}  # "sanitized" or "emulated": the process's memory is not its own to measure
bench=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../bench" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "the attacks need root and another user: skipped (not root)"
  exit 77
fi
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
if ! "${as_user[@]}" true 2>/dev/null || ! "${as_user[@]}" "$binary" --help >/dev/null 2>&1; then
  echo "nobody cannot run $binary (setpriv missing, or a directory on its way is private): skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zzv-shared-XXXXXX")
trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$work"' EXIT
chmod 0755 "$work"
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# expect LABEL STATUS ERR -- COMMAND...: runs the command as root with no
# input, and checks its status and its standard error (124: it hung).
expect() {
  local label=$1 status=$2 err=$3
  shift 4
  timeout 30 "$binary" "$@" </dev/null >run.out 2>run.err
  local got=$?
  [ "$got" -eq "$status" ] || fail "$label: status $got, wanted $status: $(cat run.err)"
  [ "$(cat run.err)" = "$err" ] || fail "$label: standard error $(cat run.err), wanted $err"
}
same() { cmp -s "$1" "$2" || fail "$3: $1 changed"; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$2: $1 was created"; }

# Root's decoys, which no command here may touch.
mkdir -m 0755 victim
printf 'root:x:0:0\n' >victim/passwd
printf 'not a temporary\n' >victim/.passwd.tmp-AbC123
cp -p victim/passwd passwd.orig
# A control plane's key and offer, for commands that need them.
mkdir -m 0700 cp
"$binary" dev-cp keygen --control-plane-id acme --out cp/key.json >/dev/null || exit 1
"$binary" dev-cp offer --key cp/key.json --node-hint 0dfc4bdf-bb33-4cda-a629-d9d1e8cdc189 --out cp/offer.json >/dev/null || exit 1
"$binary" node init --state s.json >/dev/null || exit 1

for mode in 1777 0777; do
  kind=$([ "$mode" = 1777 ] && echo sticky || echo "world-writable")
  rm -rf shared && mkdir shared && chmod "$mode" shared

  # 1. Another user's link at the state path: refused, nothing created at
  #    its target, not even with --force over an existing file.
  "${as_user[@]}" ln -s "$work/victim/created" shared/node-state.json
  expect "$kind: link to a new file" 1 \
    'Error: "writing node state to shared/node-state.json: Permission denied (os error 13)"' -- \
    node init --state shared/node-state.json
  absent victim/created "$kind: link"
  absent victim/created.lock "$kind: link"
  "${as_user[@]}" ln -sfn "$work/victim/passwd" shared/node-state.json
  expect "$kind: link to root's file" 1 \
    'Error: "writing node state to shared/node-state.json: Permission denied (os error 13)"' -- \
    node init --force --state shared/node-state.json
  same victim/passwd passwd.orig "$kind: link --force"
  # 4. ... nor does a changing command sweep or lock beside its target.
  expect "$kind: revoke through the link" 1 \
    'Error: "reading node state at shared/node-state.json: Permission denied (os error 13)"' -- \
    enroll revoke --state shared/node-state.json
  [ -e victim/.passwd.tmp-AbC123 ] || fail "$kind: root's file that looks like a temporary was removed"
  absent victim/passwd.lock "$kind: revoke through the link"
  # Nor is an input read through another user's link.
  "${as_user[@]}" ln -s "$work/cp/key.json" shared/offer.json
  expect "$kind: link as an input" 1 'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }' -- \
    enroll offer shared/offer.json --state s.json
  rm -f shared/offer.json
  # Nor through another user's link to a directory on the way.
  "${as_user[@]}" ln -s "$work/cp" shared/dir
  expect "$kind: link on an input's way" 1 'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }' -- \
    enroll offer shared/dir/offer.json --state s.json
  rm -f shared/dir
  # A link of root's own in the same place is followed as always.
  rm -f shared/node-state.json
  mkdir -p own && ln -s "$work/own/state.json" shared/root-link.json
  expect "$kind: root's own link" 0 "" -- node init --state shared/root-link.json
  [ -f own/state.json ] || fail "$kind: root's own link was not followed"
  rm -rf own shared/root-link.json shared/root-link.json.lock

  # 3. A file planted before the write: the secret never goes into it.
  "${as_user[@]}" bash -c 'umask 0; : >shared/node-state.json; : >shared/key.json'
  expect "$kind: planted state" 1 \
    'Error: "writing node state to shared/node-state.json: Permission denied (os error 13)"' -- \
    node init --force --state shared/node-state.json
  [ ! -s shared/node-state.json ] || fail "$kind: the seed went into the planted state file"
  expect "$kind: planted key file" 1 'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }' -- \
    dev-cp keygen --control-plane-id acme --out shared/key.json
  [ ! -s shared/key.json ] || fail "$kind: the seed went into the planted key file"
  rm -f shared/node-state.json shared/node-state.json.lock shared/key.json
  # Nor into a pipe planted there, and no reader is waited for.
  "${as_user[@]}" mkfifo -m 0666 shared/node-state.json shared/key.json
  expect "$kind: planted pipe as the state" 1 \
    'Error: "writing node state to shared/node-state.json: Permission denied (os error 13)"' -- \
    node init --force --state shared/node-state.json
  expect "$kind: planted pipe as the key file" 1 \
    'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }' -- \
    dev-cp keygen --control-plane-id acme --out shared/key.json
  rm -f shared/node-state.json shared/node-state.json.lock shared/key.json
  # Root's own state there is owner-only.
  expect "$kind: root's state" 0 "" -- node init --state shared/node-state.json
  [ "$(stat -c '%a %u' shared/node-state.json)" = "600 0" ] || fail "$kind: root's state is not 0600 root's"
  "${as_user[@]}" cat shared/node-state.json >/dev/null 2>&1 && fail "$kind: nobody reads the seed"

  # 5. A link planted at the lock file (possible where the directory is not
  #    sticky; in a sticky one nobody may not replace root's lock file).
  if [ "$mode" = 0777 ]; then
    "${as_user[@]}" bash -c 'rm -f shared/node-state.json.lock; ln -s '"$work"'/victim/lock-target shared/node-state.json.lock'
    expect "$kind: link at the lock" 1 \
      'Error: "lock file shared/node-state.json.lock of node state shared/node-state.json is not trusted: it is a symbolic link"' -- \
      enroll revoke --state shared/node-state.json
    absent victim/lock-target "$kind: link at the lock"
    rm -f shared/node-state.json.lock
  fi

  # 6. A lock file made and held by another user: refused at once, naming it.
  rm -f shared/node-state.json.lock
  "${as_user[@]}" flock --no-fork shared/node-state.json.lock sleep 30 >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 50); do [ -e shared/node-state.json.lock ] && break; sleep 0.1; done
  started=$(date +%s%N)
  expect "$kind: another user's lock" 1 \
    'Error: "lock file shared/node-state.json.lock of node state shared/node-state.json is not trusted: it belongs to another user (uid 65534)"' -- \
    enroll revoke --state shared/node-state.json
  [ $(($(date +%s%N) - started)) -lt 3000000000 ] || fail "$kind: another user's lock was waited on"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  rm -f shared/node-state.json.lock
done

# 2. A swap between load and save, in a directory of the other user's: the
#    state is renamed away while approve waits at its prompt and a link to
#    root's file is put in its place. Nothing is written through it.
mkdir userdir && chown 65534:65534 userdir
"$binary" node init --state userdir/s.json >/dev/null || exit 1
"$binary" enroll offer cp/offer.json --state userdir/s.json >/dev/null || exit 1
# approve_with_change STATE CHANGE: runs approve on STATE, answers yes once
# CHANGE (a shell command) has run while it waits at its prompt.
approve_with_change() {
  rm -f answer && mkfifo answer
  "$binary" enroll approve --state "$1" <answer >run.out 2>run.err &
  local approve=$!
  exec 3>answer
  for _ in $(seq 100); do grep -q 'yes' run.out 2>/dev/null && break; sleep 0.05; done
  bash -c "$2"
  echo yes >&3
  exec 3>&-
  wait "$approve"
}
approve_with_change userdir/s.json \
  "${as_user[*]} bash -c 'mv userdir/s.json userdir/moved.json && ln -s $work/victim/passwd userdir/s.json'"
[ $? -eq 1 ] || fail "swap at the prompt: approve did not fail: $(cat run.err)"
[ "$(cat run.err)" = 'Error: "writing node state to userdir/s.json: the file changed after it was read; nothing was written"' ] ||
  fail "swap at the prompt: $(cat run.err)"
same victim/passwd passwd.orig "swap at the prompt"

# 10. Bytes changed in place inside the log while approve waits: the save is
#     refused and the file stays as the other program left it.
"$binary" node init --force --state s.json >/dev/null || exit 1
"$binary" enroll offer cp/offer.json --state s.json >/dev/null || exit 1
offset=$(grep -bo '"action"' s.json | tail -1 | cut -d: -f1)
approve_with_change s.json "printf 'XXXXXXXXX' | dd of=s.json bs=1 seek=$((offset + 12)) conv=notrunc status=none; cp s.json changed.json"
[ $? -eq 1 ] || fail "change at the prompt: approve did not fail: $(cat run.err)"
[ "$(cat run.err)" = 'Error: "writing node state to s.json: the file changed after it was read; nothing was written"' ] ||
  fail "change at the prompt: $(cat run.err)"
same s.json changed.json "change at the prompt: the state was saved anyway;"

# 7. Endless inputs end at the input limit, quickly; a state that is not a
#    regular file is a reading error.
"$binary" node init --force --state s.json >/dev/null || exit 1
started=$(date +%s%N)
expect "endless offer" 1 \
  'Error: Error { kind: FileTooLarge, message: "input file /dev/zero is larger than 16 MiB, the most an input may hold" }' -- \
  enroll offer /dev/zero --state s.json
[ $(($(date +%s%N) - started)) -lt 5000000000 ] || fail "endless offer: took too long"
expect "endless state" 1 'Error: "reading node state at /dev/zero: not a regular file"' -- node status --state /dev/zero

# 8. Crafted documents cost memory in proportion to their size: a 15 MB
#    offer whose ignored member nests empty arrays, or holds 20,000 names of
#    one hash value, takes the file's size and a constant, and no time to
#    speak of. (Sanitizer builds spend memory of their own: time only.)
for kind in arrays:15000000 colliding:20000; do
  python3 "$bench/hostile_json.py" cp/offer.json hostile.json "${kind%%:*}" "${kind#*:}" || exit 1
  "$binary" node init --force --state s.json >/dev/null || exit 1
  started=$(date +%s%N)
  /usr/bin/time -f %M -o rss.txt "$binary" enroll offer hostile.json --state s.json </dev/null >run.out 2>run.err
  status=$?
  elapsed=$(($(date +%s%N) - started))
  [ "$status" -le 1 ] || fail "crafted offer ($kind): status $status: $(cat run.err)"
  [ "$elapsed" -lt 10000000000 ] || fail "crafted offer ($kind): took $((elapsed / 1000000)) ms"
  if [ -z "$mode" ] && [ "$(tail -1 rss.txt)" -gt $(((15 + 64) * 1024)) ]; then
    fail "crafted offer ($kind): $(tail -1 rss.txt) KiB"
  fi
done

# 9. Bytes changed in place near the end while a long log is listed: the
#    listing ends with status 0 or with the reading error, never a crash.
python3 - "$binary" <<'EOF' || exit 1
import subprocess, sys
binary = sys.argv[1]
for step in (["node", "init", "--force"], ["enroll", "offer", "cp/offer.json"], ["enroll", "revoke"]):
    subprocess.run([binary, *step, "--state", "big.json"], check=True, stdout=subprocess.DEVNULL)
text = open("big.json").read()
start = text.index("[\n    {") + 2
end = text.rindex("\n  ]")
entries = text[start:end]
open("big.json", "w").write(text[:start] + ",\n".join([entries] * 30000) + text[end:])
EOF
cp big.json big.orig
size=$(stat -c %s big.json)
for round in $(seq 8); do
  cp big.orig big.json
  "$binary" audit show --state big.json >/dev/null 2>run.err &
  lister=$!
  sleep 0.0$round
  printf '\n\n\n"}{' | dd of=big.json bs=1 seek=$((size - 300)) conv=notrunc status=none
  wait "$lister"
  status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then fail "listing changed underneath: status $status: $(cat run.err)"; fi
  if [ "$status" -eq 1 ] && { [ "$(wc -l <run.err)" -ne 1 ] || ! grep -q '^Error: ' run.err; }; then
    fail "listing changed underneath: $(cat run.err)"
  fi
done

# 12. A failing directory listing is an error, not the end of the list: the
#     sweep stops the save (seen on 32-bit systems as EOVERFLOW; injected
#     here with libfiu where it is installed, for a plain native binary).
if command -v fiu-run >/dev/null 2>&1 && [ -z "$mode" ]; then
  "$binary" node init --force --state s.json >/dev/null || exit 1
  cp s.json before.json
  fiu-run -x -c 'enable name=posix/io/dir/readdir' "$binary" enroll revoke --state s.json </dev/null >run.out 2>run.err
  [ $? -eq 1 ] || fail "failing readdir: status"
  grep -q '^Error: "writing node state to s.json: .*(os error [0-9]*)"$' run.err || fail "failing readdir: $(cat run.err)"
  same s.json before.json "failing readdir"
fi

# 13. The rename done, only the directory's sync fails (a directory nobody
#     may write and search but not list): the state is in place, and the
#     command says so, still failing.
mkdir blind && chown 65534:65534 blind
"${as_user[@]}" bash -c 'chmod 0700 blind && '"$binary"' node init --state blind/s.json >/dev/null 2>&1; chmod 0300 blind'
"${as_user[@]}" "$binary" node init --force --state blind/s.json </dev/null >run.out 2>run.err
[ $? -eq 1 ] || fail "unsyncable directory: status"
[ "$(cat run.err)" = 'Error: "writing node state to blind/s.json: the new state is in place but may not survive a power loss: Permission denied (os error 13)"' ] ||
  fail "unsyncable directory: $(cat run.err)"

# 14. A directory of the other user's own: root follows none of their links,
#     neither to a file of root's nor to a new one.
mkdir theirs && chown 65534:65534 theirs
"${as_user[@]}" ln -s "$work/victim/passwd" theirs/s.json
"${as_user[@]}" ln -s "$work/victim/new-key.json" theirs/key.json
expect "their own directory: link to root's file" 1 \
  'Error: "writing node state to theirs/s.json: Permission denied (os error 13)"' -- \
  node init --force --state theirs/s.json
same victim/passwd passwd.orig "their own directory"
absent victim/passwd.lock "their own directory"
expect "their own directory: link as the key file" 1 \
  'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }' -- \
  dev-cp keygen --control-plane-id acme --out theirs/key.json
absent victim/new-key.json "their own directory"
"${as_user[@]}" ln -s "$work/cp" theirs/dir
expect "their own directory: link on an input's way" 1 \
  'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }' -- \
  enroll offer theirs/dir/offer.json --state s.json

# 15. A file that bears the lock's name beside a state that is no file is
#     another program's: a failed node init leaves it as it was.
mkdir -p victim/subdir && printf 'another program\n' >victim/subdir.lock && cp victim/subdir.lock subdir-lock.orig
expect "a directory as the state" 1 'Error: "writing node state to victim/subdir: Is a directory (os error 21)"' -- \
  node init --force --state victim/subdir
same victim/subdir.lock subdir-lock.orig "a directory as the state: the file named as its lock"

[ "$failures" -eq 0 ] && echo "every attack was refused"
[ "$failures" -eq 0 ]
