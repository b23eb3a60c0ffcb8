# Installs what the build and the tests need; sourced by the other scripts.
set -euo pipefail

SELVARY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

selvary_packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  emscripten
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libsecret-1-dev
  xvfb xauth webkit2gtk-driver gnome-keyring dbus-x11
  libboost-dev libssl-dev libsqlite3-dev libsodium-dev libcli11-dev libicu-dev openssl
  libfaketime
  chromium
)

selvary_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

selvary_install_deps() {
  local missing=()
  local pkg
  for pkg in "${selvary_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Устанавливаются пакеты: ${missing[*]}"
    selvary_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    selvary_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  (cd "$SELVARY_ROOT/frontend" && npm ci --no-audit --no-fund)
}

# The page, its script bundle and style sheet, into frontend/dist; the desktop
# program compiles them in, so this runs before the native build.
selvary_build_frontend() {
  (cd "$SELVARY_ROOT/frontend" && npm run build)
}

# Native build: engine, its tests and benchmarks, and the desktop program.
selvary_build_native() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$SELVARY_ROOT" -B "$SELVARY_ROOT/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DSELVARY_WERROR="$werror"
  cmake --build "$SELVARY_ROOT/build" --parallel
}

# The engine as one ES module for the page, placed where the front end imports it.
selvary_build_wasm() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  emcmake cmake -S "$SELVARY_ROOT" -B "$SELVARY_ROOT/build-wasm" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DSELVARY_WERROR="$werror"
  cmake --build "$SELVARY_ROOT/build-wasm" --parallel
  install -D -m 644 "$SELVARY_ROOT/build-wasm/engine/wasm/engine.mjs" \
    "$SELVARY_ROOT/frontend/rules/generated/engine.mjs"
}
