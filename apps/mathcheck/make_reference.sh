#!/usr/bin/env bash
# Builds the reference object of the function check from a static archive of correctly rounded
# float functions: the members of expf, coshf, expm1f, logf and powf with the tables and errno
# they need, linked into one object whose only global symbols are vorn_cr_<name> (the archive's
# own names, which carry its version, and its C names stay local, so that nothing else of the
# program binds to them).
# Usage: make_reference.sh ARCHIVE OUTPUT.o
set -euo pipefail
archive="$1"
out="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
members=(expf.cpp.o coshf.cpp.o expm1f.cpp.o logf.cpp.o powf.cpp.o libc_errno.cpp.o common_constants.cpp.o)
ar x "$archive" "${members[@]}"
ld -r -o all.o "${members[@]}"
args=()
for f in expf coshf expm1f logf powf; do
  sym="$(nm all.o | awk -v f="$f" '$2 == "T" && $3 ~ ("^_ZN[0-9]+__llvm_libc_[0-9_]+_[0-9]+" f "Ef+$") { print $3 }')"
  if [ -z "$sym" ]; then
    echo "make_reference.sh: no $f in $archive" >&2
    exit 1
  fi
  args+=(--redefine-sym "$sym=vorn_cr_$f" --keep-global-symbol "vorn_cr_$f")
done
objcopy "${args[@]}" all.o "$out"
