#!/usr/bin/env bash
# The origins service as its package installs it, under a real systemd: the
# package's own socket and service units, the built service at the unit's path,
# and systemd as PID 1 of pid, mount, cgroup, UTS, IPC and network namespaces of
# the test's own (nothing of the machine's /run, /etc, /home or mounts is
# touched). An ordinary user's client (origins_probe) connects as the program
# would; each row of the table below makes a change in the user's folder under
# /home (which the unit's ProtectHome= hides from the service) and checks what
# the user is told of its program. Between rows the service must end by itself
# once no client is connected, and the next client start it again; it must never
# end by a signal (a system call the filter kills) nor fail.
#   systemd_origins_test.sh <shellwatch-origins> <origins_probe> <packaging/linux/origins>
# Skips (77), saying why, without root, systemd or namespaces for it.
set -euo pipefail
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

systemd_exe=/lib/systemd/systemd
# The service ends this long after its last client here, not the unit's minute:
# the same timer and the same exit, a test that does not wait minutes for it.
idle_seconds=3
socket=/run/shellwatch/origins.sock

# PID 1 of the namespaces: a /run, /home and journal of its own, the service at
# the unit's path (an overlay over /usr/libexec), and units from a folder of the
# test's only: the package's two, a journald for their logs, and the few targets
# the units' default dependencies name. Nothing else of the machine's starts.
as_init() {
  local work="$1" service="$2" units_source="$3"
  mount -t tmpfs -o mode=0755 tmpfs /run
  mount -t tmpfs -o mode=0755 tmpfs /home
  # The kernel's settings and devices read-only, as container managers give
  # them: systemd as PID 1 would raise fs.file-max, which is the machine's.
  for api in /proc/sys /sys; do
    mount --bind "$api" "$api"
    mount -o remount,bind,ro "$api"
  done
  mount -t cgroup2 cgroup2 /sys/fs/cgroup
  [ -d /var/log/journal ] && mount -t tmpfs tmpfs /var/log/journal
  mkdir -p "$work/libexec/upper" "$work/libexec/work"
  mount -t overlay overlay \
    -o "lowerdir=/usr/libexec,upperdir=$work/libexec/upper,workdir=$work/libexec/work" /usr/libexec
  install -D -m 0755 "$service" /usr/libexec/shellwatch/shellwatch-origins

  local units=/run/shellwatch-test/units
  mkdir -p "$units/shellwatch-origins.service.d" /run/systemd/journald.conf.d
  cp "$units_source/shellwatch-origins.socket" "$units_source/shellwatch-origins.service" "$units/"
  printf '[Service]\nExecStart=\nExecStart=/usr/libexec/shellwatch/shellwatch-origins --idle-exit %s\n' \
    "$idle_seconds" >"$units/shellwatch-origins.service.d/idle.conf"
  for target in sysinit basic sockets paths timers shutdown; do
    printf '[Unit]\nDescription=%s\n' "$target" >"$units/$target.target"
  done
  printf '[Unit]\nDescription=The origins service under test\nWants=shellwatch-origins.socket systemd-journald.service\n' \
    >"$units/shellwatch-test.target"
  cp /lib/systemd/system/systemd-journald.socket "$units/"
  printf '[Unit]\nDefaultDependencies=no\nRequires=systemd-journald.socket\nAfter=systemd-journald.socket\n[Service]\nType=notify\nFileDescriptorStoreMax=4224\nSockets=systemd-journald.socket\nExecStart=/lib/systemd/systemd-journald\nEnvironment=SYSTEMD_LOG_TARGET=null\n' \
    >"$units/systemd-journald.service"
  # In memory, and nothing of the machine's kernel log.
  printf '[Journal]\nStorage=volatile\nReadKMsg=no\n' >/run/systemd/journald.conf.d/test.conf
  export container=shellwatch-test SYSTEMD_UNIT_PATH="$units"
  exec "$systemd_exe" --system --unit=shellwatch-test.target --log-target=journal --show-status=no \
    </dev/null >"$work/systemd.out" 2>&1
}

# The test itself, in a mount namespace of its own where cgroup2 is mounted to
# give systemd a cgroup of its own (removed at the end).
as_keeper() {
  local service="$1" probe="$2" units_source="$3"
  work="$(mktemp -d /tmp/shellwatch-systemd-XXXXXX)"
  chmod 0755 "$work"
  trap cleanup EXIT
  cp "$probe" "$work/origins_probe"
  mkdir "$work/cgroup"
  mount -t cgroup2 cgroup2 "$work/cgroup" || skip "cgroup2 cannot be mounted here"
  mkdir "$work/cgroup/shellwatch-systemd-test.$$" || skip "no cgroup of the test's own under $work/cgroup"
  group="$work/cgroup/shellwatch-systemd-test.$$"
  start_systemd "$service" "$units_source"
  [ "$(inside systemctl is-active shellwatch-origins.socket)" = active ] ||
    fail "the socket is not listening: $(inside systemctl status --no-pager shellwatch-origins.socket)"
  service_state inactive "before any client"
  wait_for "journald for the service's lines" service_is active systemd-journald.service
  inside install -d -m 0700 -o nobody -g nogroup /home/user
  runs=()
  run_rows
  inside journalctl --no-pager -o cat -u shellwatch-origins.service >"$work/service.log"
  cat "$work/service.log"
  local started
  started="$(printf '%s\n' "${runs[@]}" | sort -u | grep -c . || true)"
  [ "$started" = "${#runs[@]}" ] ||
    fail "the service ran $started times for ${#runs[@]} clients one after another: ${runs[*]}"
  grep -qiE 'SIGSYS|Operation not permitted|shellwatch-origins:' "$work/service.log" &&
    fail "the service complained: $(cat "$work/service.log")"
  echo "PASS: ${#runs[@]} clients, each starting the service on the socket and leaving it to end by itself"
}

# systemd as PID 1 of the namespaces, in the test's cgroup, up and running.
start_systemd() {
  (
    echo "$BASHPID" >"$group/cgroup.procs"
    exec unshare --cgroup --pid --fork --mount --mount-proc --propagation private --uts --ipc --net \
      bash "$0" --init "$work" "$@" >"$work/init.log" 2>&1
  ) &
  unshared=$!
  # The namespaces' first process, once it is systemd (it sets up their mounts first).
  for _ in $(seq 600); do
    init="$(cat "/proc/$unshared/task/$unshared/children" 2>/dev/null || true)"
    init="${init%% *}"
    [ -n "$init" ] && [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ] && break
    kill -0 "$unshared" 2>/dev/null || fail "systemd did not start: $(cat "$work/init.log")"
    sleep 0.1
  done
  [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ] || fail "systemd did not start: $(cat "$work/init.log")"
  wait_for "systemd's own socket" inside test -S /run/systemd/private
  local state
  state="$(timeout 60 nsenter -t "$init" -m -p -u -i -n systemctl is-system-running --wait 2>&1 || true)"
  case "$state" in
    running | degraded) ;;
    *) fail "systemd did not come up ($state): $(cat "$work/systemd.out"; inside journalctl --no-pager)" ;;
  esac
  echo "systemd $("$systemd_exe" --version | head -1 | cut -d' ' -f2) is PID 1 here: $state"
}

inside() { nsenter -t "$init" -m -p -u -i -n "$@"; }
as_user() { inside setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# Each row: a client as the user starts the service on the socket and hands
# its folder; the row's maker changes a file there; the client is told who, and
# goes; the service ends by itself after its idle time.
run_rows() {
  local sh_exe touch_exe
  sh_exe="$(readlink -f /bin/sh)"
  touch_exe="$(readlink -f "$(command -v touch)")"
  # name | who makes the change | /proc's hidepid | what the user must be told
  local rows=(
    "by-touch|user-touch|off|known=[01] pid=[0-9]+ uid=65534 comm=touch exe=$touch_exe"
    "by-user-shell|user-shell|off|known=0 pid=[1-9][0-9]* uid=65534 comm=sh exe=$sh_exe"
    "by-root-shell|root-shell|off|known=2 pid=[1-9][0-9]* uid=0 comm=sh exe=$"
    "hidden-root-shell|root-shell|invisible|known=3 pid=0 uid=0 comm= exe=$"
  )
  local row name maker hidepid expected said client
  for row in "${rows[@]}"; do
    IFS='|' read -r name maker hidepid expected <<<"$row"
    # /proc as the user's own, set before the service starts on the next client.
    inside mount -o remount,hidepid="$hidepid" /proc
    as_user "$work/origins_probe" "$socket" /home/user "$name" >"$work/probe.out" 2>"$work/probe.err" &
    client=$!
    wait_for "the service takes the folder ($name)" grep -q watching "$work/probe.out"
    service_state active "with a client"
    runs+=("$(inside systemctl show -P InvocationID shellwatch-origins.service)")
    make_change "$maker" "/home/user/$name"
    wait "$client" || fail "$name: the client: $(cat "$work/probe.err")"
    said="$(tail -1 "$work/probe.out")"
    [[ "$said" =~ ^change\ $name\ $expected ]] || fail "$name: told '$said', not '$expected'"
    echo "$name: $said"
    wait_for "the service ends without clients ($name)" service_is inactive
    service_state inactive "after its idle time"
  done
}

# The maker of a change: the user's touch, or a shell (the user's or root's)
# that stays until the client has its answer, so that it is read alive.
make_change() {
  local maker="$1" path="$2" lasting
  case "$maker" in
    user-touch) as_user touch "$path"; return ;;
    user-shell) as_user sh -c ": >'$path'; sleep 60; :" & ;;
    root-shell) inside sh -c ": >'$path'; sleep 60; :" & ;;
  esac
  lasting=$!
  wait_for "the client's answer" grep -q '^change' "$work/probe.out"
  kill "$lasting"
  wait "$lasting" || true
}

service_is() { [ "$(inside systemctl is-active "${2:-shellwatch-origins.service}" || true)" = "$1" ]; }

# The service's state, and how its last run ended: by itself, never a signal.
service_state() {
  local want="$1" when="$2" result code
  service_is "$want" || fail "the service is not $want $when: $(inside systemctl status --no-pager shellwatch-origins.service)"
  result="$(inside systemctl show -P Result shellwatch-origins.service)"
  code="$(inside systemctl show -P ExecMainCode shellwatch-origins.service)"
  [ "$result" = success ] && [ "$code" != 2 ] && [ "$code" != 3 ] ||
    fail "the service ended badly $when (result $result, code $code): $(inside journalctl --no-pager -u shellwatch-origins.service)"
}

# Waits for a condition, with a deadline far beyond what it needs.
wait_for() {
  local what="$1"
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what: not within a minute: $(cat "$work/probe.err" 2>/dev/null; inside systemctl status --no-pager shellwatch-origins.service)"
}

cleanup() {
  local status=$?
  if [ -n "${init:-}" ]; then
    [ $status = 0 ] || inside journalctl --no-pager >&2 || true
    inside systemctl exit >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$init" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$init" 2>/dev/null || true
  fi
  [ -n "${unshared:-}" ] && wait "$unshared" 2>/dev/null || true
  [ -n "${group:-}" ] && find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
  umount "$work/cgroup" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}

case "${1:-}" in
  --init) shift; as_init "$@" ;;
  --keeper) shift; as_keeper "$@"; exit 0 ;;
esac
[ $# = 3 ] || { echo "usage: $0 <shellwatch-origins> <origins_probe> <packaging/linux/origins>" >&2; exit 2; }
[ "$(id -u)" = 0 ] || skip "needs root to run systemd as PID 1 of a namespace"
[ -x "$systemd_exe" ] || skip "no $systemd_exe"
for tool in unshare nsenter setpriv; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
unshare --cgroup --pid --fork --mount --uts --ipc --net true 2>/dev/null ||
  skip "no pid, mount, cgroup, UTS, IPC and network namespaces for systemd here"
exec unshare --mount --propagation private bash "$0" --keeper "$(readlink -f "$1")" "$(readlink -f "$2")" \
  "$(readlink -f "$3")"
