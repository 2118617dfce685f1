#!/usr/bin/env bash
# One entry for everything: installs what is missing, builds and runs.
#   ./project.sh run [ARGS...]   build and run quarrix-client with ARGS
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

cmd=${1:-run}
shift || true
scripts/setup.sh

case "$cmd" in
  build)
    configure_and_build build
    ;;
  run)
    configure_and_build build
    exec build/src/quarrix-client "$@"
    ;;
  test)
    werror=()
    [[ ${CI:-} == true ]] && werror=(-DQUARRIX_WERROR=ON)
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
