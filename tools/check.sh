#!/usr/bin/env bash
# Style and lint checks on the project's C++ sources:
#   tools/check.sh format   clang-format --dry-run --Werror on every C++ file
#   tools/check.sh tidy     clang-tidy (.clang-tidy) on the project's sources
#   tools/check.sh          both
# Either fails on the first finding it prints. clang-tidy reads the compile
# commands of the `tidy` configure preset (CMakePresets.json), in build/tidy/
# with the tests, which this script configures itself. The example and the
# tools that build against an installed package, outside the main project,
# get the same standard by hand and the public headers as the package has
# them: installed (only the headers) to build/tidy/prefix/.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"

sources() {
  git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h'
}

check_format() {
  echo "clang-format: $(sources | wc -l) files"
  sources | xargs clang-format --dry-run --Werror
}

check_tidy() {
  cmake --preset tidy >/dev/null
  # Each .cpp once; the headers are checked through the files that include
  # them (HeaderFilterRegex in .clang-tidy).
  local in_build=() outside=()
  while read -r file; do
    if grep -q "\"file\": \".*/$file\"" build/tidy/compile_commands.json; then
      in_build+=("$file")
    else
      outside+=("$file")
    fi
  done < <(sources | grep '\.cpp$' | grep -v '^web/lib/')
  echo "clang-tidy: ${#in_build[@]} files in the build, ${#outside[@]} outside"
  local status=0
  printf '%s\n' "${in_build[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p build/tidy --quiet \
      --warnings-as-errors='*' || status=1
  if [ ${#outside[@]} -gt 0 ]; then
    rm -rf build/tidy/prefix
    cmake --install build/tidy --prefix build/tidy/prefix \
      --component dorvik_headers >/dev/null
    clang-tidy --quiet --warnings-as-errors='*' "${outside[@]}" -- \
      -std=c++20 -Ibuild/tidy/prefix/include -I. || status=1
  fi
  # The page's module (web/lib) is built for WebAssembly only: checked for
  # that target, with emscripten's headers (tools/install-deps.sh --ci),
  # its own files alone, since the library's were checked above.
  local sysroot=/usr/share/emscripten/cache/sysroot/include
  clang-tidy --quiet --warnings-as-errors='*' --header-filter='/web/lib/' \
    $(sources | grep '^web/lib/.*\.cpp$') -- -std=c++20 \
    --target=wasm32-unknown-emscripten -D__EMSCRIPTEN__ \
    -D__EMSCRIPTEN_PTHREADS__ -fexceptions -isystem "$sysroot/c++/v1" \
    -isystem "$sysroot" -I. || status=1
  return $status
}

case "$what" in
  format) check_format ;;
  tidy) check_tidy ;;
  all) check_format && check_tidy ;;
  *) echo "usage: tools/check.sh [format|tidy]" >&2; exit 2 ;;
esac
