#!/bin/sh
# Logs two events in a new log with marklet, then prints the log as fennix's report, as
# fennixcd's comma-delimited file, and as tallyset's check and JSON Lines.
set -eu
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$bin/marklet" apps.log "User started major application"
"$bin/marklet" apps.log "Backup finished"
"$bin/fennix" apps.log report.txt
"$bin/fennixcd" apps.log delim.txt
echo "--- report.txt ($work/report.txt)"
cat report.txt
echo "--- delim.txt ($work/delim.txt)"
cat delim.txt
echo "--- tallyset check apps.log"
"$bin/tallyset" check apps.log
echo "--- tallyset show --format json apps.log"
"$bin/tallyset" show --format json apps.log
