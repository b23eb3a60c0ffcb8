# Installs what the build and the tests need; sourced by the other scripts.
set -euo pipefail

SELVARY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages by part; selvary_install_deps takes the names of the lists.
selvary_packages_server=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libsqlite3-dev libsodium-dev libssl-dev libcli11-dev libicu-dev nlohmann-json3-dev
)
# The server's tests make certificates and run the server under a shifted clock.
selvary_packages_server_tests=(libgtest-dev libgmock-dev openssl libfaketime)
# The engine natively, with its tests.
selvary_packages_engine=(build-essential cmake ninja-build libgtest-dev)
# The engine as the page's WebAssembly module.
selvary_packages_wasm=(cmake ninja-build emscripten)
# The page's build needs node and npm only.
selvary_packages_frontend=()
# The desktop program and the page it shows (the page also needs node and npm).
selvary_packages_desktop=(libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libsecret-1-dev nlohmann-json3-dev)
# The real-window tests; Chromium draws the board for the pixel comparison.
selvary_packages_e2e=(xvfb xauth webkit2gtk-driver gnome-keyring dbus-x11 chromium)
# The benchmarks; bench/server/run also drives the server with wrk beside nginx
# (installing nginx-light starts its service, so only that benchmark asks for it).
selvary_packages_bench=(libbenchmark-dev)
selvary_packages_bench_server=(wrk nginx-light)

# Build jobs at once: half of the cores, since the machine may be shared;
# SELVARY_BUILD_JOBS sets another count.
selvary_build_jobs() {
  local cores
  cores="$(nproc)"
  echo "${SELVARY_BUILD_JOBS:-$(((cores + 1) / 2))}"
}

selvary_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the missing packages of the named lists (server, server_tests,
# engine, wasm, frontend, desktop, e2e, bench, bench_server; without names all
# that the build and the tests need); node and npm come with frontend, desktop
# and e2e.
selvary_install_deps() {
  local missing=() list pkg packages node=false
  [ "$#" -gt 0 ] || set -- server server_tests engine wasm frontend desktop e2e bench
  for list in "$@"; do
    packages="selvary_packages_$list[@]"
    for pkg in "${!packages}"; do
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    case "$list" in frontend | desktop | e2e) node=true ;; esac
  done
  if [ "$node" = true ] && ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ "${#missing[@]}" -gt 0 ]; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    echo "Устанавливаются пакеты: ${missing[*]}"
    selvary_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    selvary_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# The front end's packages, as package-lock.json lists them.
selvary_install_npm() {
  (cd "$SELVARY_ROOT/frontend" && npm ci --no-audit --no-fund)
}

# The page, its script bundle and style sheet, into frontend/dist; the desktop
# program compiles them in, so this runs before the native build.
selvary_build_frontend() {
  (cd "$SELVARY_ROOT/frontend" && npm run build)
}

# Native build in build/: engine, desktop program, game server, their tests and
# benchmarks. The parts are named, since scripts/server may have set up build/
# with the game server alone.
selvary_build_native() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$SELVARY_ROOT" -B "$SELVARY_ROOT/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DSELVARY_WERROR="$werror" -DSELVARY_SHELL=ON -DSELVARY_TESTS=ON -DSELVARY_BENCHMARKS=ON
  cmake --build "$SELVARY_ROOT/build" --parallel "$(selvary_build_jobs)"
}

# The game server and its tests built with sanitizers into a folder of their
# own, e.g. selvary_build_sanitized build-asan address,undefined.
selvary_build_sanitized() {
  cmake -S "$SELVARY_ROOT" -B "$SELVARY_ROOT/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSELVARY_SANITIZE="$2" -DSELVARY_SHELL=OFF -DSELVARY_TESTS=ON -DSELVARY_BENCHMARKS=OFF
  cmake --build "$SELVARY_ROOT/$1" --parallel "$(selvary_build_jobs)" \
    --target selvary-server selvary_server_tests selvary_server_http_tests
}

# Runs the server's tests of such a folder (further arguments go to ctest).
# The sanitizers write their reports to files, so that a report of a server
# that its test killed counts too: any report fails the run.
selvary_test_sanitized() {
  local folder="$1" reports status=0
  shift
  reports="$(mktemp -d)"
  local options="log_path=$reports/report"
  # The set clock of the tests is a preloaded library, ahead of the sanitizer's.
  ASAN_OPTIONS="$options:verify_asan_link_order=0" UBSAN_OPTIONS="$options:print_stacktrace=1" \
    TSAN_OPTIONS="$options" ctest --test-dir "$SELVARY_ROOT/$folder" -L server -E '^Install\.' \
    --output-on-failure "$@" || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    echo "Отчёты санитайзеров ($folder):"
    cat "$reports"/*
    status=1
  fi
  rm -rf "$reports"
  return "$status"
}

# The engine as one ES module for the page, placed where the front end imports it.
selvary_build_wasm() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  emcmake cmake -S "$SELVARY_ROOT" -B "$SELVARY_ROOT/build-wasm" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DSELVARY_WERROR="$werror"
  cmake --build "$SELVARY_ROOT/build-wasm" --parallel "$(selvary_build_jobs)"
  install -D -m 644 "$SELVARY_ROOT/build-wasm/engine/wasm/engine.mjs" \
    "$SELVARY_ROOT/frontend/rules/generated/engine.mjs"
}
