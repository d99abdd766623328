#!/bin/sh
# The Windows build's counterpart of check_install.sh: installs into a
# temporary prefix, builds the example host against the installed package
# with the same toolchain, and runs it under Wine with the installed DLLs on
# the Windows PATH.
#
#   check_install_windows.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE GENERATOR
set -eu
build=$1 source=$2 toolchain=$3 generator=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "install"; }
p=$tmp/prefix
for f in include/tavro/kvrt_module.h include/tavro/content_inspect.h \
         bin/libtavro-core.dll bin/tavro_ci_extension.dll lib/libtavro-core.dll.a \
         lib/cmake/TavroContentInspect/TavroContentInspectConfig.cmake \
         lib/pkgconfig/tavro-content-inspect.pc; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done

# Cross builds find packages only below the toolchain's root: name the
# package directory.
cmake -S "$source/examples/minimal_host" -B "$tmp/host" -G "$generator" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DTavroContentInspect_DIR="$p/lib/cmake/TavroContentInspect" >"$tmp/host.log" 2>&1 ||
  { cat "$tmp/host.log" >&2; fail "configure minimal_host"; }
cmake --build "$tmp/host" >>"$tmp/host.log" 2>&1 || { cat "$tmp/host.log" >&2; fail "build minimal_host"; }

WINEPATH=$(WINEDEBUG=-all winepath -w "$p/bin" 2>/dev/null) || fail "winepath"
export WINEPATH
"$source/scripts/wine-run.sh" "$tmp/host/minimal_host.exe" >"$tmp/host.out" ||
  { cat "$tmp/host.out" >&2; fail "minimal_host.exe failed"; }
grep '^scores: ' "$tmp/host.out" |
  awk '{ s = $2 + $3 + $4; if (NF != 4 || s < 0.9999 || s > 1.0001) exit 1; print "minimal_host.exe " $0 }' ||
  { cat "$tmp/host.out" >&2; fail "minimal_host.exe printed no scores that sum to one"; }
echo "installed Windows package works"
