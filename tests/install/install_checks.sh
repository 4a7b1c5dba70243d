#!/usr/bin/env bash
# Checks of the installed program, one CTest test per step (see CMakeLists.txt beside this):
#   install   BUILD PREFIX        cmake --install the build into a fresh PREFIX
#   layout    PREFIX ID           every file in its place, the man pages without warnings
#   desktop   PREFIX ID           the desktop entry passes desktop-file-validate
#   metainfo  PREFIX ID           the AppStream metainfo passes appstreamcli validate
#   read-only PREFIX WORK         the installed programs run from a read-only PREFIX
#   deb       BUILD WORK ID       cpack -G DEB: the package's files and its dependencies
# Exits 77 (skipped) with a message when the machine lacks a tool the step needs.
set -euo pipefail

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; exit 77; }
need() { # TOOL DEBIAN-PACKAGE
  command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"
}
finish() {
  [ "$failures" -eq 0 ] && echo "passed" && exit 0
  echo "$failures check(s) failed"; exit 1
}

# The files an install must hold, relative to the prefix.
installed_files() { # ID
  local id=$1
  echo bin/marrowind
  echo bin/marrowind-scan
  echo share/marrowind/marrowind.ini
  echo share/marrowind/help/index.html
  echo share/marrowind/help/help.css
  echo "share/applications/$id.desktop"
  echo "share/metainfo/$id.metainfo.xml"
  for size in 16 22 24 32 48 64 128 256; do
    echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
  done
  echo "share/icons/hicolor/scalable/apps/$id.svg"
  echo share/man/man1/marrowind.1
  echo share/man/man1/marrowind-scan.1
}

step_install() { # BUILD PREFIX
  local build=$1 prefix=$2
  rm -rf "$prefix"
  "${CMAKE_COMMAND:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
  echo "installed into $prefix"
}

step_layout() { # PREFIX ID
  local prefix=$1 id=$2
  while read -r file; do
    [ -f "$prefix/$file" ] || fail "missing $file"
  done < <(installed_files "$id")
  [ -x "$prefix/bin/marrowind" ] || fail "bin/marrowind is not executable"
  for side in 16 48 256; do
    local png="$prefix/share/icons/hicolor/${side}x${side}/apps/$id.png"
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    local size
    size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$size" = "${side}x${side}" ] || fail "$png is $size, not ${side}x${side}"
  done
  if command -v man >/dev/null; then
    for page in marrowind.1 marrowind-scan.1; do
      local warnings
      warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$prefix/share/man/man1/$page" 2>&1 >/dev/null) ||
        fail "man cannot format $page"
      [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    done
  else
    echo "man is not installed (Debian package man-db): the man pages were not formatted"
  fi
  finish
}

step_desktop() { # PREFIX ID
  need desktop-file-validate desktop-file-utils
  local entry="$1/share/applications/$2.desktop" report
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
  # Hints are advice (two main categories, System and Utility, are asked for); the rest is not.
  if grep -E "(error|warning):" <<<"$report"; then fail "desktop-file-validate complains"; fi
  grep -qx "Exec=marrowind %F" "$entry" || fail "Exec is not 'marrowind %F'"
  grep -qx "Icon=$2" "$entry" || fail "Icon is not $2"
  grep -qx "Terminal=false" "$entry" || fail "the entry asks for a terminal"
  grep -qx "Categories=System;Utility;" "$entry" || fail "Categories are not System and Utility"
  finish
}

step_metainfo() { # PREFIX ID
  need appstreamcli appstream
  local file="$1/share/metainfo/$2.metainfo.xml"
  appstreamcli validate --no-net --no-color "$file" || fail "appstreamcli validate"
  local captions screenshots
  screenshots=$(grep -c "<screenshot[ >]" "$file")
  captions=$(grep -c "<caption>[^<]" "$file")
  [ "$screenshots" -gt 0 ] || fail "no screenshots"
  [ "$captions" -eq "$screenshots" ] || fail "$screenshots screenshots but $captions captions"
  grep -q "<launchable type=\"desktop-id\">$2.desktop</launchable>" "$file" ||
    fail "the metainfo does not launch $2.desktop"
  finish
}

# Runs the rest of the step inside a mount namespace of its own where PREFIX is mounted
# read-only (root is not stopped by mode bits), or with PREFIX's write bits cleared otherwise.
step_read_only() { # PREFIX WORK
  local prefix=$1 work=$2
  if [ "$(id -u)" -eq 0 ]; then
    need unshare util-linux
    exec unshare -m --propagation private "$0" read-only-inside "$prefix" "$work"
  fi
  chmod -R a-w "$prefix"
  local status=0
  "$0" read-only-inside "$prefix" "$work" || status=$?
  chmod -R u+w "$prefix"
  exit $status
}

step_read_only_inside() { # PREFIX WORK
  local prefix=$1 work=$2
  if [ "$(id -u)" -eq 0 ]; then
    mount --bind "$prefix" "$prefix" && mount -o remount,bind,ro "$prefix" ||
      skip "cannot mount $prefix read-only here"
  fi
  if touch "$prefix/probe" 2>/dev/null; then
    rm -f "$prefix/probe"; skip "$prefix could not be made read-only"
  fi
  need convert imagemagick
  need mkfs.vfat dosfstools
  need mcopy mtools

  rm -rf "$work"; mkdir -p "$work/home"
  # A user of the installed program: own home, no settings, no copy of the catalogue yet.
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
  unset XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

  local out
  out=$("$prefix/bin/marrowind" --version) || fail "installed marrowind --version"
  [[ "$out" == "marrowind (Marrowind) "* ]] || fail "installed marrowind --version printed '$out'"

  # A memory card with one photo on it, made by the real tools.
  convert -size 320x240 gradient:red-blue -quality 90 "$work/photo.jpg"
  truncate -s 8M "$work/card.img"
  mkfs.vfat -n CARD "$work/card.img" >/dev/null
  mcopy -i "$work/card.img" "$work/photo.jpg" ::/

  "$prefix/bin/marrowind-scan" "$work/card.img" "$work/rescued" >"$work/scan.log" 2>&1 ||
    fail "the installed scanner failed: $(cat "$work/scan.log")"
  local found=0 size
  size=$(stat -c %s "$work/photo.jpg")
  for file in "$work"/rescued/*.jpg; do
    [ -f "$file" ] && cmp -s -n "$size" "$file" "$work/photo.jpg" && found=1
  done
  [ $found -eq 1 ] || fail "the photo did not come back: $(ls "$work/rescued" 2>&1)"

  # The user's copy of the catalogue, as the wizard saves it when the shipped one is read-only,
  # is what the scanner reads: here a copy with every format switched off.
  local copy=$HOME/.local/share/marrowind/marrowind.ini
  mkdir -p "$(dirname "$copy")"
  sed 's/^Search=1/Search=0/' "$prefix/share/marrowind/marrowind.ini" >"$copy"
  if "$prefix/bin/marrowind-scan" "$work/card.img" "$work/rescued-again" >"$work/scan2.log" 2>&1
  then
    fail "the scanner did not read the user's copy of the catalogue"
  fi
  grep -q "'$copy' has no format switched on" "$work/scan2.log" ||
    fail "the scanner did not name the user's copy: $(cat "$work/scan2.log")"
  finish
}

step_deb() { # BUILD WORK ID
  local build=$1 work=$2 id=$3
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  rm -rf "$work"; mkdir -p "$work"
  "${CPACK_COMMAND:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work" \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; finish; }
  local deb
  deb=$(ls "$work"/*.deb)
  echo "built $(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./usr/||' >"$work/contents"
  while read -r file; do
    grep -qx "$file" "$work/contents" || fail "the package lacks /usr/$file"
  done < <(installed_files "$id")
  local programs
  programs=$(grep -c '^bin/.' "$work/contents" || true)
  [ "$programs" -eq 2 ] || fail "the package holds $programs programs, not 2: $(grep '^bin/' "$work/contents")"
  [ "$(dpkg-deb -f "$deb" Package)" = marrowind ] || fail "the package is not named marrowind"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  local names
  names=$(sed 's/ ([^)]*)//g; s/ *| */\n/g; s/, /\n/g' <<<"$depends")
  for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libblkid1; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
  done
  [ "$(dpkg-deb -f "$deb" Recommends)" = udisks2 ] || fail "the package does not recommend udisks2"
  finish
}

step=$1; shift
case "$step" in
  install) step_install "$@" ;;
  layout) step_layout "$@" ;;
  desktop) step_desktop "$@" ;;
  metainfo) step_metainfo "$@" ;;
  read-only) step_read_only "$@" ;;
  read-only-inside) step_read_only_inside "$@" ;;
  deb) step_deb "$@" ;;
  *) echo "unknown step $step" >&2; exit 2 ;;
esac
