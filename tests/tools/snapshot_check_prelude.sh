# Sourced by the snapshot checks: takes SNAPSHOT MEDIA_DIR WORK_DIR from the command line, empties
# the work folder and runs from the media folder (where the program finds its files).
set -uo pipefail
snapshot=$1
media=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$media" || exit 1
