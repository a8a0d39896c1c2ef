#!/bin/sh
# Runs a test program inside a network namespace of its own, loopback up:
# the olad it starts binds nothing outside the run, and its RPC port 9010
# is private to the run. Where no namespace can be made (not root), the
# program runs as it is and its olad tests skip, saying why.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' netns_run "$@"
fi
echo "netns_run: cannot make a network namespace here; the olad tests will skip" >&2
exec "$@"
