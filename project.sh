#!/usr/bin/env bash
# One entry for everything: installs what is missing, builds and runs.
#   ./project.sh run             build, then start a local quarrix-relay, a small demo service and
#                                quarrix-client against them (Ctrl+C stops all three)
#   ./project.sh run ARGS...     build and run quarrix-client with ARGS
#   ./project.sh test            build and run the whole test suite (also under ASan+UBSan)
#   ./project.sh build           just build (build/)
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)

configure_and_build() {  # DIR [CMAKE ARGS...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The demo: a relay on the fixed control port 6565, a tiny HTTP service on 127.0.0.1:18080
# (socat), and the client tunnelling it as TCP to the public port 20000 of the relay.
demo() {
  local service_port=18080 public_port=20000
  local home
  home=$(mktemp -d)
  local pids=()
  cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$home"
  }
  trap cleanup EXIT
  mkdir -p "$home/.quarrix"
  echo demo-token >"$home/.quarrix/quarrix.key"

  build/src/quarrix-relay --ping 30 &
  pids+=($!)
  # The demo service answers every request with one short page.
  cat >"$home/respond.sh" <<'RESPOND'
while IFS= read -r line && [ "$line" != "$(printf '\r')" ]; do :; done
body='Привет! Этот ответ прошёл через quarrix-relay и quarrix-client.'
printf 'HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s\n' \
  "$(printf '%s\n' "$body" | wc -c)" "$body"
RESPOND
  socat "TCP-LISTEN:$service_port,bind=127.0.0.1,reuseaddr,fork" "EXEC:sh $home/respond.sh" &
  pids+=($!)
  sleep 0.5
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "demo: quarrix-relay did not start (is port 6565 or 8080 taken?)" >&2
    exit 1
  fi
  echo "demo: demo service on 127.0.0.1:$service_port, relay on 127.0.0.1:6565"
  echo "demo: open http://localhost:$public_port/ (or: curl http://localhost:$public_port/) — the request goes"
  echo "demo: public port -> quarrix-relay -> quarrix-client -> demo service. Ctrl+C stops everything."
  HOME="$home" QUARRIX_INSPECTOR=off build/src/quarrix-client TCP "$service_port" "$public_port" || true
}

cmd=${1:-run}
shift || true
scripts/setup.sh

case "$cmd" in
  build)
    configure_and_build build
    ;;
  run)
    configure_and_build build
    if (($# == 0)); then
      demo
    else
      exec build/src/quarrix-client "$@"
    fi
    ;;
  test)
    werror=()
    [[ ${CI:-} == true ]] && werror=(-DQUARRIX_WERROR=ON)
    echo "== format check (clang-format)"
    git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
    echo "== build and test (RelWithDebInfo)"
    configure_and_build build "${werror[@]}"
    ctest --test-dir build --output-on-failure -j "$jobs"
    echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARRIX_SANITIZE=ON "${werror[@]}"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: $0 run [ARGS...] | test | build" >&2
    exit 2
    ;;
esac
