#!/bin/sh
# Fails when a program given lists libvexor among the libraries it needs.
status=0
for program in "$@"; do
  if readelf -d "$program" | grep -q 'libvexor'; then
    echo "$program links libvexor:"
    readelf -d "$program" | grep NEEDED
    status=1
  fi
done
[ $# -gt 0 ] || { echo "no programs given"; status=1; }
exit $status
