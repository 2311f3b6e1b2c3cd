#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project builds, tests
# and checks with. Run as root (or with sudo); does nothing for packages
# already installed.
#   tools/install-deps.sh          what the build and the tests need
#   tools/install-deps.sh --ci     and what CI's other stages need too,
#                                  the page's among them: emscripten for
#                                  the WebAssembly module, node and npm for
#                                  its bundle and tests, chromium for the
#                                  browser test
set -euo pipefail

packages=(cmake g++ libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libtomlplusplus-dev zlib1g-dev libmeshoptimizer-dev
  python3 prusa-slicer libfreetype-dev fonts-dejavu-core)
if [ "${1:-}" = "--ci" ]; then
  packages+=(clang libclang-rt-14-dev clang-format clang-tidy openscad
    emscripten nodejs npm chromium)
fi

need=()
for pkg in "${packages[@]}"; do
  # A machine may have Node.js from elsewhere (NodeSource's nodejs, which
  # brings npm and conflicts with Debian's npm): a working command is
  # enough.
  case "$pkg" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need[@]}"
fi
