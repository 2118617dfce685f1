#!/usr/bin/env bash
# Throughput of a TCP and a UDP tunnel through quarrix-relay + quarrix-client, side by side
# with iperf3 straight over loopback and through OpenSSH reverse forwarding (ssh -R to a local
# sshd), all in one private network namespace; then the peak resident memory of the relay
# and the client. Needs iperf3, sshd/ssh (scripts/setup.sh installs them) and a build in
# build/ (or BUILD=dir).
#   bench/relay_vs_ssh.sh [SECONDS]      (UDP_RATE=100M by default: the offered UDP rate)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
build=${BUILD:-build}

if [[ -z ${QUARRIX_BENCH_IN_NETNS:-} ]]; then
  # As root, a network namespace alone: sshd's privilege separation needs setgroups, which a
  # user namespace denies.
  if [[ $(id -u) -eq 0 ]]; then
    exec env QUARRIX_BENCH_IN_NETNS=1 unshare -n bash "$0" "$@"
  fi
  exec env QUARRIX_BENCH_IN_NETNS=1 unshare -rn bash "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n ${KEEP:-} ]] && cp -r "$work" /tmp/bench-work; rm -rf "$work"
}
trap cleanup EXIT

# "812 Mbits/sec" from iperf3's receiver line, plus the loss for UDP.
rate() {
  awk '/receiver/ { for (i = 1; i <= NF; i++) { if ($i ~ /bits\/sec/) r = $(i-1) " " $i; if ($i ~ /^\(.*%\)$/) l = "lost " $i } }
       END { print (r ? r : "failed"), l }' <<<"$1"
}
tcp_run() { rate "$(iperf3 -c 127.0.0.1 -p "$1" -t "$seconds" -f m 2>&1)"; }
udp_run() { rate "$(iperf3 -u -b "${UDP_RATE:-100M}" -l 1400 -c 127.0.0.1 -p "$1" -t "$seconds" -f m 2>&1)"; }

iperf3 -s -p 5201 >/dev/null 2>&1 &
pids+=($!)

# OpenSSH: a throw-away sshd on port 2222 that lets root in with a fresh key.
mkdir -p "$work/ssh" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host" >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user" >/dev/null
cp "$work/ssh/user.pub" "$work/ssh/authorized_keys"
cat >"$work/ssh/sshd_config" <<CONF
Port 2222
ListenAddress 127.0.0.1
HostKey $work/ssh/host
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin yes
StrictModes no
UsePAM no
PidFile none
AllowTcpForwarding yes
CONF
"$(command -v sshd)" -D -e -f "$work/ssh/sshd_config" 2>"$work/sshd.log" &
pids+=($!)
sleep 0.5
ssh -N -p 2222 -i "$work/ssh/user" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
  -o ExitOnForwardFailure=yes -R 21000:127.0.0.1:5201 root@127.0.0.1 2>"$work/ssh.log" &
pids+=($!)

# quarrix: the relay on 6565 and two clients, TCP and UDP, on the same public port (iperf3's
# UDP test keeps its control connection on TCP).
mkdir -p "$work/home/.quarrix"
echo bench >"$work/home/.quarrix/quarrix.key"
"$build/src/quarrix-relay" 2>"$work/relay.log" &
relay=$!
pids+=($relay)
sleep 0.3
HOME="$work/home" QUARRIX_INSPECTOR=off "$build/src/quarrix-client" TCP 5201 20001 >/dev/null 2>&1 &
client_tcp=$!
pids+=($client_tcp)
HOME="$work/home" QUARRIX_INSPECTOR=off "$build/src/quarrix-client" UDP 5201 20001 >/dev/null 2>&1 &
client_udp=$!
pids+=($client_udp)
sleep 1.5

echo "iperf3, $seconds s per run, one private network namespace"
printf '%-28s %s\n' "TCP direct (loopback)" "$(tcp_run 5201)"
printf '%-28s %s\n' "TCP through ssh -R" "$(tcp_run 21000)"
printf '%-28s %s\n' "TCP through relay + client" "$(tcp_run 20001)"
printf '%-28s %s\n' "UDP direct (loopback)" "$(udp_run 5201)"
printf '%-28s %s\n' "UDP through ssh -R" "n/a (ssh forwards TCP only)"
printf '%-28s %s\n' "UDP through relay + client" "$(udp_run 20001)"
hwm() { awk '/VmHWM/ { print $2 " kB" }' "/proc/$1/status"; }
printf '%-28s %s\n' "peak RSS quarrix-relay" "$(hwm $relay)"
printf '%-28s %s\n' "peak RSS client (TCP)" "$(hwm $client_tcp)"
printf '%-28s %s\n' "peak RSS client (UDP)" "$(hwm $client_udp)"
