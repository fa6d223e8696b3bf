#!/usr/bin/env bash
# A process waiting at the approval prompt holds the node's signing key in
# memory. Run as nobody with core files allowed (ulimit -c unlimited), it
# must give that memory away neither to a core file when killed with SIGQUIT
# nor through /proc to other processes of the same user, and it must already
# be confined there (no new privileges, a seccomp filter).
#
# What is checked, and what that proves:
# - /proc/<pid>/status belongs to root while the process runs as nobody: the
#   kernel gives a process's /proc entries to root exactly when it is not
#   dumpable, and a process that is not dumpable never dumps core, whatever
#   kernel.core_pattern says (a file, a pipe to a collector). This is the check
#   that holds everywhere.
# - after SIGQUIT no core file appears in its working directory. That is only
#   evidence where the kernel writes core files there: a dumpable process
#   (sleep, as nobody, in the same directory) killed the same way must leave
#   one; when it does not (core_pattern is a pipe or elsewhere), this part is
#   reported as proving nothing and only the /proc check stands.
# - /proc/<pid>/status shows NoNewPrivs 1 and a seccomp filter (mode 2).
#
# Usage: confined_at_prompt_test.sh ZIDAZAVAVIDE
# Needs root (to run the agent as nobody, so that the owner of its /proc
# entries tells something); exits 77 (skipped) otherwise.
set -u

binary=$(realpath -- "$1")
if [ "${2:-}" = emulated ]; then
  echo "under qemu-user the emulator takes no seccomp filter or Landlock and dumps its own core: skipped"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: cannot run the agent as another user to see who owns its /proc entries: skipped"
  exit 77
fi
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
if ! command -v setpriv >/dev/null 2>&1 || ! "${as_nobody[@]}" "$binary" --help >/dev/null 2>&1; then
  echo "nobody cannot run $binary (setpriv missing, or a directory on its way is private): skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zzv-prompt-XXXXXX")
agent=""
control=""
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$agent" ] && kill -KILL "$agent" 2>/dev/null
  [ -n "$control" ] && kill -KILL "$control" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chown 65534:65534 "$work"
chmod 0700 "$work"
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# A pending offer, all as nobody.
node=0dfc4bdf-bb33-4cda-a629-d9d1e8cdc189
for step in "node init --node-id $node --state state.json" \
  "dev-cp keygen --control-plane-id acme --out key.json" \
  "dev-cp offer --key key.json --node-hint $node --out offer.json" \
  "enroll offer offer.json --state state.json"; do
  # shellcheck disable=SC2086 # the steps are words
  "${as_nobody[@]}" "$binary" $step >/dev/null || { echo "setting up failed at: $step"; exit 1; }
done

if ! ulimit -c unlimited 2>/dev/null; then
  echo "note: core files cannot be allowed here (hard limit $(ulimit -H -c)); trying with the limit there is"
fi
mkfifo answer
"${as_nobody[@]}" mkdir cores

# The agent at its prompt, its answer held back.
(cd cores && exec "${as_nobody[@]}" "$binary" enroll approve --state ../state.json <../answer >../prompt.out 2>../prompt.err) &
agent=$!
exec 3>answer
for _ in $(seq 100); do
  grep -q "Type 'yes' to confirm" prompt.out 2>/dev/null && break
  sleep 0.1
done
grep -q "Type 'yes' to confirm" prompt.out || { echo "the agent never showed its prompt: $(cat prompt.err)"; exit 1; }

# /proc/<pid> itself keeps the process's user; the entries in it (status,
# mem, environ, fd) go to root when it is not dumpable.
owner=$(stat -c %u "/proc/$agent/status")
[ "$owner" = 0 ] || fail "/proc/$agent/status belongs to user $owner, not root: the process is dumpable"
grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$agent/status" || fail "no_new_privs is not set"
grep -q '^Seccomp:[[:space:]]*2$' "/proc/$agent/status" || fail "no seccomp filter: $(grep Seccomp "/proc/$agent/status")"

kill -QUIT "$agent"
wait "$agent"
status=$?
agent=""
exec 3>&-
[ "$status" -eq $((128 + 3)) ] || fail "the agent ended with status $status, not by SIGQUIT"
[ -z "$(ls -A cores)" ] && agent_cored=0 || agent_cored=1
[ "$agent_cored" -eq 0 ] || fail "SIGQUIT left a core file: $(ls -A cores)"

# The control: would a dumpable process of the same user leave a core file here?
(cd cores && exec "${as_nobody[@]}" sleep 30) &
control=$!
sleep 0.2
kill -QUIT "$control"
wait "$control"
control=""
if [ -n "$(ls -A cores)" ]; then
  echo "core files land in the working directory here: no core file from the agent is evidence"
else
  echo "note: a dumpable process left no core file either (core_pattern: $(cat /proc/sys/kernel/core_pattern));" \
    "only the /proc ownership check speaks for the agent"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok"
