#!/bin/sh
# Runs a test that mounts small file systems: as it is for root; for anyone else as root of its
# own user and mount namespace where the system allows one (its mounts are its own and vanish
# with it); where neither is possible, as it is (its mount cases then skip).
if [ "$(id -u)" -ne 0 ] && unshare -rm true 2>/dev/null; then
    exec unshare -rm "$@"
fi
exec "$@"
