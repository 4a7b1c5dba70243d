#!/usr/bin/env bash
# Set-up, build, run and test Marrowind on a fresh Debian 12 machine.
#   ./build.sh run [ARGS...]   install what it needs, build, start the wizard
#   ./build.sh test            install what it needs, build, run every test (plain, then
#                              under AddressSanitizer+UBSan), then the fuzzers for a short time
#   ./build.sh build           build only (build/bin)
#   ./build.sh format          check that every C++ file follows .clang-format (the first step
#                              of test); lists the files that do not
#   ./build.sh deps            install the Debian packages only
# MARROWIND_SKIP_DEPS=1 skips the package step on a machine that already has them.
# Builds here treat warnings as errors (MARROWIND_WERROR); a plain cmake build does not.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

packages=(
  # toolchain and libraries
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev libblkid-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  # fonts for the wizard and a display for screenshots
  fonts-dejavu-core fonts-liberation xvfb xauth
  # disk images and file systems made at test time
  dosfstools exfatprogs ntfs-3g mtools fdisk e2fsprogs util-linux btrfs-progs
  # a disk image served through FUSE with unreadable ranges, for the read-fault tests
  fuse3 libfuse3-dev
  # Expert Witness (E01) images: the library that reads them, the tools that make them in tests
  libewf-dev ewf-tools
  # real sample files of each format
  imagemagick ghostscript zip unzip gzip bzip2 xz-utils zstd lz4 p7zip-full sox lame opus-tools sqlite3
  python3 gcab libgsf-bin djvulibre-bin
  # real video, audio and Windows programs: ffmpeg (MP4, MOV, MKV, WebM, AVI, MPEG program
  # streams, Ogg, MP3, FLAC), mkvmerge, and the MinGW-w64 compiler for 64-bit Windows only
  # (not the whole mingw-w64 meta-package, which also pulls the 32-bit one)
  ffmpeg mkvtoolnix gcc-mingw-w64-x86-64
  # a private system bus with a fake UDisks2, and a test user who may not open devices
  dbus-daemon passwd
  # the scan benchmarks: timings, and peak memory with GNU time
  hyperfine time
  # the rescue tool that continues the scanner's image and map in the one-pass tests
  gddrescue
  # the installed program: desktop entry, metainfo, man pages, the Debian package
  desktop-file-utils appstream man-db dpkg-dev
)

deps() {
  [ "${MARROWIND_SKIP_DEPS:-0}" = 1 ] && return 0
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

configure_build() { # DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMARROWIND_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Every C++ file of the repository against the committed .clang-format; names the ones that
# differ and fails, before anything is built.
check_format() {
  local bad=() file
  while IFS= read -r -d '' file; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || bad+=("$file")
  done < <(if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
             git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp'
           else
             find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0
           fi)
  if [ ${#bad[@]} -gt 0 ]; then
    echo "These files do not follow .clang-format (run clang-format -i on them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    return 1
  fi
  echo "format: every C++ file follows .clang-format"
}

run_tests() { # DIR
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

fuzz() {
  configure_build build-fuzz -DMARROWIND_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # The structure readers have a target each; they get half the time of the catalogue's.
  local secs=${MARROWIND_FUZZ_SECONDS:-20} failed=0 passed=0
  for f in build-fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    local run=$secs
    case "$(basename "$f")" in fuzz_structure_*) run=$(( (secs + 1) / 2 )) ;; esac
    echo "fuzzing $(basename "$f") for ${run}s"
    local corpus="build-fuzz/corpus/$(basename "$f")"; mkdir -p "$corpus"
    # -timeout: one input that takes seconds means work not bounded by the bytes fed.
    if ! "$f" -max_total_time="$run" -timeout=10 -print_final_stats=0 "$corpus" fuzz/corpus/"$(basename "$f")" \
        >"build-fuzz/$(basename "$f").log" 2>&1; then
      tail -40 "build-fuzz/$(basename "$f").log"; failed=$((failed + 1))
    else
      passed=$((passed + 1))
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  [ $failed -eq 0 ]
}

cmd=${1:-test}; shift || true
case "$cmd" in
  deps) deps ;;
  build) deps; configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
  format) deps; check_format ;;
  run)
    deps; configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec build/bin/marrowind "$@" ;;
  test)
    deps
    check_format
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DMARROWIND_SANITIZE=ON -DMARROWIND_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    fuzz ;;
  *) echo "usage: $0 {run|test|build|format|deps}" >&2; exit 2 ;;
esac
