#!/usr/bin/env bash
# The Windows client end to end, under Wine: the Windows packaging tool packs the Windows client,
# the native lab serves the control API, a defense node and an echo source, the packed client in
# SDK mode fetches its configuration, allocates nodes and opens its listener, and a game
# connection made here is relayed byte for byte through the node.
#
#   tests/win32-e2e/run.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR     (scripts/test runs it)
#
# The client needs the machine's own address and the MAC address of the adapter that owns it.
# Here the host name resolves to 127.0.0.1, which no adapter owns, so the test brings its own
# machine: new network, UTS, mount and PID namespaces with a veth adapter (10.200.0.2, a fixed
# MAC), loopback up for the 127/8 addresses, a host name of its own and an /etc/hosts that
# resolves it to the adapter. Everything runs in there: Wine's server and services too, since
# under Wine they own the sockets and read the adapter list, and an Xvfb for the client's loading
# window. The PID namespace ends every process of the test with it, whatever way it ends. Needs
# root (CI runs as root).
#
# Files are kept in WIN32_BUILD_DIR/win32-e2e: the client's output, the lab's output and records,
# a screenshot of the display once the client listens.
set -euo pipefail

# What the lab serves (all on loopback inside the namespace) and who the client is.
readonly API=127.51.0.11 NODE=127.51.1.1 VIRTUAL=127.51.8.1 SOURCE=127.51.9.1 PORT=7001
readonly CLIENT_ID=4242 APP_ID=77
readonly HOST_NAME=orvanel-e2e ADAPTER_ADDRESS=10.200.0.2 ADAPTER_MAC=02:4f:52:56:00:02
readonly PAYLOAD_BYTES=65536
# Bounds: the whole test, then each step inside it.
readonly TOTAL_S=300 PACK_S=120 LAB_READY_S=20 CLIENT_READY_S=60 RELAY_S=30 CLOSE_S=15

fail() {
  echo "win32-e2e: FAIL: $*" >&2
  exit 1
}

if [ "${1:-}" != "--inside" ]; then
  # ---- Outside: check the inputs, then run the rest in the namespaces, bounded. ----
  [ $# -eq 2 ] || { echo "usage: $0 NATIVE_BUILD_DIR WIN32_BUILD_DIR" >&2; exit 2; }
  native=$(cd "$1" && pwd) || fail "no native build dir $1"
  win32=$(cd "$2" && pwd) || fail "no win32 build dir $2"
  repo=$(cd "$(dirname "$0")/../.." && pwd)
  for f in "$native/tools/lab/orvanel-lab" "$win32/src/orvanel.exe" "$win32/tools/pack/orvanel-pack.exe"; do
    [ -x "$f" ] || fail "$f is missing: build it first (the lab in the native build, orvanel and orvanel-pack in win32)"
  done
  [ "$(id -u)" -eq 0 ] || fail "the test makes its own network namespace and needs root"
  command -v ip >/dev/null || fail "no ip command: install iproute2 (scripts/setup does)"

  work="$win32/win32-e2e"
  rm -rf "$work"
  mkdir -p "$work"
  export ORVANEL_WINEPREFIX="$win32/wine-prefix"
  # A Wine server of the same prefix outside (the unit tests' keeps running 5 s) is let end
  # first, so that the two do not save the prefix's registry at the same time.
  WINEPREFIX="$ORVANEL_WINEPREFIX" timeout 30 wineserver -w 2>/dev/null || true

  started=$(date +%s)
  set +e
  timeout --kill-after=5 "$TOTAL_S" \
    unshare --net --uts --mount --pid --fork --mount-proc --kill-child \
    "$0" --inside "$native" "$win32" "$repo" "$work"
  rc=$?
  set -e
  if [ ! -f "$work/inside" ]; then
    fail "could not create the test's own namespaces (unshare --net --uts --mount --pid): the test needs root with namespaces allowed"
  fi
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "win32-e2e: FAIL: the test took more than $TOTAL_S s and was stopped" >&2
    for log in lab.log client.log; do
      if [ -f "$work/$log" ]; then
        echo "--- $log" >&2
        iconv -c -f GB18030 -t UTF-8 "$work/$log" >&2 || true
      fi
    done
  fi
  [ "$rc" -eq 0 ] || exit 1
  echo "win32-e2e: passed in $(( $(date +%s) - started )) s"
  exit 0
fi

# ---- Inside the namespaces: PID 1 of its own PID namespace. ----
native=$2 win32=$3 repo=$4 work=$5
touch "$work/inside"
cd "$work"
t0=$(date +%s%N)
elapsed() { echo "$(( ($(date +%s%N) - t0) / 1000000 )) ms"; }

wine_run="$repo/scripts/wine-run"
# The client writes GBK; the logs are shown and searched as UTF-8.
client_log() { iconv -c -f GB18030 -t UTF-8 client.log 2>/dev/null; }
show_logs() {
  echo "--- lab output" >&2
  cat lab.log >&2 2>/dev/null || true
  echo "--- lab records" >&2
  cat records.jsonl >&2 2>/dev/null || true
  echo "--- client output (orvanel.exe --SDK under Wine)" >&2
  client_log >&2 2>/dev/null || true
}
fail_with_logs() {
  echo "win32-e2e: FAIL: $*" >&2
  show_logs
  exit 1
}

lab_pid="" client_pid="" xvfb_pid=""
teardown() {
  set +e
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  WINEPREFIX="$ORVANEL_WINEPREFIX" timeout 10 wineserver -k 2>/dev/null
  if [ -n "$lab_pid" ]; then
    kill -TERM "$lab_pid" 2>/dev/null
    timeout 10 tail --pid="$lab_pid" -f /dev/null 2>/dev/null || kill -KILL "$lab_pid" 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  # Whatever is left ends with this process, the PID namespace's first.
  return 0
}
trap teardown EXIT

# Polls `check` every 0.2 s for at most `seconds`; false when it never held.
wait_until() {
  local seconds=$1
  shift
  local deadline=$(( $(date +%s) + seconds ))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# -- The test's own machine. Wine's server folder and the X socket folder are made private, so
# that the Wine server and services of this run and its display start in here rather than
# joining (or disturbing) those of the same names outside.
{
  ip link set lo up &&
    ip link add orv0 type veth peer name orv1 &&
    ip link set orv0 address "$ADAPTER_MAC" &&
    ip addr add "$ADAPTER_ADDRESS/24" dev orv0 &&
    ip link set orv0 up && ip link set orv1 up &&
    hostname "$HOST_NAME" &&
    printf '127.0.0.1\tlocalhost\n%s\t%s\n' "$ADAPTER_ADDRESS" "$HOST_NAME" >hosts &&
    mount --bind "$work/hosts" /etc/hosts &&
    mkdir -p "/tmp/.wine-$(id -u)" &&
    mount -t tmpfs -o mode=700 tmpfs "/tmp/.wine-$(id -u)" &&
    mkdir -p /tmp/.X11-unix &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
} 2>setup.err || { cat setup.err >&2; fail "setting up the test's network namespace failed (above)"; }
resolved=$(getent ahostsv4 "$HOST_NAME" | awk 'NR == 1 { print $1 }')
[ "$resolved" = "$ADAPTER_ADDRESS" ] || fail "$HOST_NAME resolves to '$resolved', not $ADAPTER_ADDRESS"
echo "win32-e2e: namespace: host $HOST_NAME = $resolved on orv0 ($ADAPTER_MAC)"

# A display of its own, so that the client shows its loading window as on a player's machine
# (-nolock: the lock files in /tmp are shared with the machine, the PIDs in them are not).
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -nolock -nolisten tcp -screen 0 1024x768x24 3>display.txt >xvfb.log 2>&1 &
xvfb_pid=$!
display_ready() { [ -s display.txt ]; }
wait_until 15 display_ready || { cat xvfb.log >&2; fail "Xvfb did not start within 15 s (above)"; }
DISPLAY=":$(tr -d '[:space:]' <display.txt)"
export DISPLAY

# -- Pack the Windows client with the Windows packaging tool.
cp "$win32/src/orvanel.exe" base.exe
cp -r "$repo/skin" skin
cat >client.manifest.json <<EOF
{
  "client": "base.exe",
  "skin": "skin",
  "config": {"name": "Demo", "app": "game", "ext": "exe", "id": $CLIENT_ID, "isTransfer": 0},
  "appId": $APP_ID,
  "apiGroups": [["$API"]]
}
EOF
timeout "$PACK_S" "$wine_run" "$win32/tools/pack/orvanel-pack.exe" build --manifest client.manifest.json --out client.exe \
  >pack.log 2>&1 || { cat pack.log >&2; fail "orvanel-pack.exe build failed (above)"; }
[ -f client.exe ] || fail "orvanel-pack.exe build wrote no client.exe"
echo "win32-e2e: packed client.exe under Wine ($(elapsed))"

# The packaging tool reads the configuration back from the PE resources.
timeout "$PACK_S" "$wine_run" "$win32/tools/pack/orvanel-pack.exe" inspect client.exe >inspect.json 2>inspect.err ||
  { cat inspect.err >&2; fail "orvanel-pack.exe inspect failed (above)"; }
tr -d ' \r\n' <inspect.json >inspect.compact
for want in '"name":"Demo"' '"app":"game"' '"ext":"exe"' "\"id\":$CLIENT_ID" "\"appId\":$APP_ID" \
  "\"groups\":[[\"$API\"]]" '"CLoadWnd.xml"'; do
  grep -qF -- "$want" inspect.compact || { cat inspect.json >&2; fail "inspect does not print $want (output above)"; }
done
echo "win32-e2e: inspect prints the configuration back ($(elapsed))"

# -- The lab, native.
cat >lab.json <<EOF
{
  "api": {"servers": [{"address": "$API"}]},
  "rooms": [{"id": 1, "level": 1, "routeNodes": ["10.9.0.1"], "defenseNodes": [{"address": "$NODE"}]}],
  "sources": [{"virtualIp": "$VIRTUAL", "sourcePort": "$PORT", "serverType": 1, "listen": "$SOURCE",
               "kind": "echo", "name": "realm-1"}]
}
EOF
"$native/tools/lab/orvanel-lab" run lab.json --record records.jsonl >lab.log 2>&1 &
lab_pid=$!
lab_ready() { grep -qx ready lab.log 2>/dev/null || ! kill -0 "$lab_pid" 2>/dev/null; }
wait_until "$LAB_READY_S" lab_ready || true
grep -qx ready lab.log || fail_with_logs "the lab did not print 'ready' within $LAB_READY_S s"
echo "win32-e2e: lab ready ($(elapsed))"

# -- The packed client in SDK mode, under Wine. Wine traces the text of every message box: a
# start-up failure shows one and waits for a click that never comes.
(WINEDEBUG=-all,trace+msgbox "$wine_run" client.exe --SDK >client.log 2>&1; echo $? >client.exit) &
client_pid=$!
error_boxes() {
  client_log | grep -F 'trace:msgbox:MSGBOX_OnInit' | sed -e 's/.*MSGBOX_OnInit L"//' -e 's/"$//' \
    -e 's/\\\([0-9a-f]\{4\}\)/\\u\1/g' | while IFS= read -r text; do LC_ALL=C.UTF-8 printf '%b\n' "$text"; done
}
listening() { client_log | grep -qF -e '[DEBUG][启动端口监听服务完成]' -e 'trace:msgbox' || [ -f client.exit ]; }
wait_until "$CLIENT_READY_S" listening ||
  fail_with_logs "the client did not print [DEBUG][启动端口监听服务完成] within $CLIENT_READY_S s"
if client_log | grep -qF 'trace:msgbox'; then
  timeout 10 import -window root screen.png 2>/dev/null || true
  fail_with_logs "the client shows an error box: $(error_boxes)"
fi
client_log | grep -qF '[DEBUG][启动端口监听服务完成]' ||
  fail_with_logs "the client ended (exit code $(cat client.exit)) before opening its listeners"
client_log | grep -qF '[DEBUG][启动端口监听服务完成][成功:1][失败:0]' ||
  fail_with_logs "the client did not open its one listener"
echo "win32-e2e: client listening on $VIRTUAL:$PORT ($(elapsed))"
# What the display shows now (the loading window), kept with the logs; not checked here.
timeout 10 import -window root screen.png 2>/dev/null || true

# -- A game connection, native: random bytes out, the same bytes back through the node.
head -c "$PAYLOAD_BYTES" /dev/urandom >payload
# shellcheck disable=SC2016  # the inner script's own arguments
timeout "$RELAY_S" bash -c '
  exec 3<>"/dev/tcp/$1/$2" || exit 1
  cat payload >&3 &
  head -c "$3" <&3 >received
  wait' _ "$VIRTUAL" "$PORT" "$PAYLOAD_BYTES" 2>relay.err ||
  { cat relay.err >&2; fail_with_logs "the game connection to $VIRTUAL:$PORT failed or timed out after $RELAY_S s (got $(stat -c %s received 2>/dev/null || echo 0) of $PAYLOAD_BYTES bytes)"; }
cmp -s payload received ||
  fail_with_logs "the bytes that came back differ from those sent ($(stat -c %s received) of $PAYLOAD_BYTES bytes received)"
echo "win32-e2e: $PAYLOAD_BYTES bytes relayed and echoed intact ($(elapsed))"

# -- What the node saw: one session for this client from this machine, closed by the client
# after every byte went through.
session=$(grep -F '"kind":"session"' records.jsonl || true)
[ "$(printf '%s\n' "$session" | grep -c .)" -eq 1 ] || fail_with_logs "the node recorded not exactly one session"
mac_field="$(echo "$ADAPTER_MAC" | tr : -)-00-00"
for want in "\"virtualIp\":\"$VIRTUAL\"" "\"virtualPort\":$PORT" "\"defenseNode\":\"$NODE\"" \
  "\"appId\":$APP_ID" "\"clientId\":$CLIENT_ID" "\"mac\":\"$mac_field\"" '"replyStatus":200'; do
  printf '%s' "$session" | grep -qF -- "$want" || fail_with_logs "the node's session record lacks $want"
done
closed() { grep -qF '"kind":"close"' records.jsonl; }
wait_until "$CLOSE_S" closed || fail_with_logs "the node recorded no end of the session within $CLOSE_S s"
close=$(grep -F '"kind":"close"' records.jsonl)
for want in '"reason":"client closed"' "\"bytesIn\":$PAYLOAD_BYTES" "\"bytesOut\":$PAYLOAD_BYTES"; do
  printf '%s' "$close" | grep -qF -- "$want" || fail_with_logs "the node's close record lacks $want"
done
client_log | grep -qF "[DEBUG][连接成功:$VIRTUAL:$PORT]" || fail_with_logs "the client did not log the game connection"
! client_log | grep -qF '[DEBUG][窗口创建失败]' || fail_with_logs "the client could not create its loading window"
echo "win32-e2e: the node saw client $CLIENT_ID with MAC $mac_field; session closed by the client ($(elapsed))"
