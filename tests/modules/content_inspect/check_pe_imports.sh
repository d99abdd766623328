#!/bin/sh
# Checks the Windows DLLs' import and export tables:
#   EXTENSION imports only LIBTAVRO-CORE.DLL, KERNEL32.dll and msvcrt.dll and
#             exports nothing;
#   CORE      imports only KERNEL32.dll and msvcrt.dll and exports exactly the
#             three kvrt_module_* functions.
# and that the extension registers from the runtime's table of C initialisers
# (between __xi_a and __xi_z), which the DLL start-up runs before the C++
# constructors.
#
#   check_pe_imports.sh OBJDUMP EXTENSION CORE
set -eu
objdump=$1 ext=$2 core=$3
nm=$(dirname "$objdump")/$(basename "$objdump" | sed 's/objdump$/nm/')
fail() { echo "FAIL: $*" >&2; exit 1; }

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort; }
# Names in the export name table ("[Ordinal/Name Pointer] Table" entries).
exports() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
                            t && /^[[:space:]]*\[/ { print $NF; next }
                            t { t = 0 }' | sort
}

core_name=$(basename "$core")
for f in "$ext" "$core"; do [ -f "$f" ] || fail "missing $f"; done

ext_imports=$(imports "$ext")
for dll in $ext_imports; do
  case "$dll" in
    "$core_name"|KERNEL32.dll|msvcrt.dll) ;;
    *) fail "$(basename "$ext") imports $dll (imports: $(echo $ext_imports))" ;;
  esac
done
echo "$ext_imports" | grep -qx "$core_name" || fail "$(basename "$ext") does not import $core_name"
[ -z "$(exports "$ext")" ] || fail "$(basename "$ext") exports: $(exports "$ext" | tr '\n' ' ')"

core_imports=$(imports "$core")
for dll in $core_imports; do
  case "$dll" in
    KERNEL32.dll|msvcrt.dll) ;;
    *) fail "$core_name imports $dll (imports: $(echo $core_imports))" ;;
  esac
done
core_exports=$(exports "$core" | tr '\n' ' ')
[ "$core_exports" = "kvrt_module_find kvrt_module_register kvrt_module_unregister " ] ||
  fail "$core_name exports: $core_exports"
addr() { "$nm" "$ext" | awk -v s="$1" '$3 == s { print toupper($1) }'; }
xi_a=$(addr __xi_a) xi_z=$(addr __xi_z) entry=$(addr tavro_ci_register_entry)
[ -n "$xi_a" ] && [ -n "$xi_z" ] && [ -n "$entry" ] || fail "no C initialiser table or entry in $(basename "$ext")"
[ $((0x$xi_a)) -lt $((0x$entry)) ] && [ $((0x$entry)) -lt $((0x$xi_z)) ] || fail "the registration entry $entry is not between __xi_a $xi_a and __xi_z $xi_z"

echo "$(basename "$ext") imports: $(echo $ext_imports); exports nothing"
echo "$core_name imports: $(echo $core_imports); exports: $core_exports"
