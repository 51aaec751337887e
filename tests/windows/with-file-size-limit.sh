#!/bin/sh
# Runs a command (Wine and a test program) with a file size limit well below 1 MiB
# and SIGXFSZ ignored, so a write past the limit fails with EFBIG instead of ending
# the process: the file services contract meets a write that fails for real.
# The wineserver, started before, keeps its own limit for the registry it writes.
trap '' XFSZ
ulimit -f 512
SHELLWATCH_FILE_SIZE_LIMIT=set
export SHELLWATCH_FILE_SIZE_LIMIT
exec "$@"
