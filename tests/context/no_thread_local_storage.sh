#!/bin/sh
# Fails when the module file given has thread-local storage (a TLS segment).
# Loaded with dlopen, as the manager and OpenSSL's engine load it, the
# module's thread_local variables are a heap block per thread; GCC 12's leak
# checker takes such a block, where it lies 16 bytes past a page boundary,
# for one of an older glibc, reads its bounds from the allocator's own header
# and crashes at the end of the program.
module=$1
[ -f "$module" ] || { echo "no module file given"; exit 1; }
if readelf -lW "$module" | grep -q '^ *TLS '; then
  echo "$module has thread-local storage:"
  readelf -lW "$module" | grep '^ *TLS '
  exit 1
fi
