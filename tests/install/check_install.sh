#!/bin/sh
# Installs the build into a temporary prefix, moves the prefix (the package
# must be relocatable) and uses it as a host would: the example host built
# with find_package(TavroContentInspect), the installed tavro-inspect, and a
# C program built from the pkg-config file.
#
#   check_install.sh BUILD_DIR SOURCE_DIR LIBDIR C_COMPILER CXX_COMPILER GENERATOR
set -eu
build=$1 source=$2 libdir=$3 cc=$4 cxx=$5 generator=$6
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/staged" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "install"; }
mv "$tmp/staged" "$tmp/prefix"
p=$tmp/prefix

for f in include/tavro/kvrt_module.h include/tavro/content_inspect.h \
         "$libdir/libtavro-core.so" "$libdir/libtavro-core.so.1" "$libdir/libtavro_ci_extension.so" \
         "$libdir/cmake/TavroContentInspect/TavroContentInspectConfig.cmake" \
         "$libdir/cmake/TavroContentInspect/TavroContentInspectConfigVersion.cmake" \
         "$libdir/pkgconfig/tavro-content-inspect.pc" bin/tavro-inspect; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done
soname=$(readelf -d "$p/$libdir/libtavro-core.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtavro-core.so.1 ] || fail "SONAME of libtavro-core.so is '$soname'"
readelf -d "$p/$libdir/libtavro_ci_extension.so" | grep -q 'NEEDED.*\[libtavro-core.so.1\]' ||
  fail "the extension does not record libtavro-core.so.1"

# The example host, built only from the installed package.
cmake -S "$source/examples/minimal_host" -B "$tmp/host" -G "$generator" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$p" >"$tmp/host.log" 2>&1 ||
  { cat "$tmp/host.log" >&2; fail "configure minimal_host"; }
cmake --build "$tmp/host" >>"$tmp/host.log" 2>&1 || { cat "$tmp/host.log" >&2; fail "build minimal_host"; }
"$tmp/host/minimal_host" >"$tmp/host.out" || { cat "$tmp/host.out" >&2; fail "minimal_host exited $?"; }
grep '^scores: ' "$tmp/host.out" |
  awk '{ s = $2 + $3 + $4; if (NF != 4 || s < 0.9999 || s > 1.0001) exit 1; print "minimal_host " $0 }' ||
  { cat "$tmp/host.out" >&2; fail "minimal_host printed no scores that sum to one"; }

# The installed command finds the installed core and extension.
"$p/bin/tavro-inspect" --csv >"$tmp/inspect.csv" 2>"$tmp/inspect.err" ||
  { cat "$tmp/inspect.err" >&2; fail "installed tavro-inspect"; }
[ "$(wc -l <"$tmp/inspect.csv")" -eq 25 ] || { cat "$tmp/inspect.csv" >&2; fail "tavro-inspect output"; }

# pkg-config: a C host compiles against both headers and links the core.
# pkgconf writes blanks and quotes in flags with backslashes, the form a
# shell reads back through eval (as make does).
cat >"$tmp/host.c" <<'C'
#include <stdio.h>
#include <tavro/content_inspect.h>
#include <tavro/kvrt_module.h>
int main(void) {
    tavro_ci_frame frame = {0, 0, 0, 0, 0, 0, 0};
    printf("%d %d\n", (int)sizeof frame, kvrt_module_find(TAVRO_CI_MODULE_NAME) == NULL);
    return 0;
}
C
pc_host() {  # PREFIX WHAT
  pc="$1/$libdir/pkgconfig"
  module=$(PKG_CONFIG_PATH="$pc" pkg-config --variable=module tavro-content-inspect) ||
    fail "$2: pkg-config --variable=module"
  [ -f "$module" ] || fail "$2: pkg-config module '$module' is not a file"
  cflags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags tavro-content-inspect) || fail "$2: pkg-config --cflags"
  libs=$(PKG_CONFIG_PATH="$pc" pkg-config --libs tavro-content-inspect) || fail "$2: pkg-config --libs"
  case "$cflags" in *-I*) ;; *) fail "$2: pkg-config --cflags printed '$cflags'" ;; esac
  case "$libs" in *-ltavro-core*) ;; *) fail "$2: pkg-config --libs printed '$libs'" ;; esac
  rm -f "$tmp/host_c"
  eval "\"\$cc\" -std=c99 -Wall -Wextra -Werror $cflags \"\$tmp/host.c\" -o \"\$tmp/host_c\" $libs" \
       '-Wl,-rpath,"$1/$libdir"' || fail "$2: C host from pkg-config"
  [ "$("$tmp/host_c")" = "40 1" ] || fail "$2: C host output"
}
# The moved prefix: the relocatable file finds it from its own directory.
grep -q '^prefix=${pcfiledir}/' "$p/$libdir/pkgconfig/tavro-content-inspect.pc" ||
  fail "the .pc of a plain prefix is not relocatable"
pc_host "$p" "moved prefix"
# Prefixes holding a space or an apostrophe, which the relocatable form
# cannot carry through pkgconf: the file names the absolute prefix there.
for name in "with space" "it's" "both 'a' b"; do
  q="$tmp/$name/prefix"
  cmake --install "$build" --prefix "$q" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "install to $q"; }
  grep -qF "prefix=$q" "$q/$libdir/pkgconfig/tavro-content-inspect.pc" ||
    fail "the .pc at '$q' does not name its absolute prefix"
  pc_host "$q" "prefix '$q'"
done
echo "installed package works"
