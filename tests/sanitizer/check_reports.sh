#!/bin/sh
# The last test of a sanitizer run: fails, showing them, when the shell's
# sanitizers wrote any report into the folder $1 during the suites.
dir=$1
set -- "$dir"/*
if [ -e "$1" ]; then
    for f; do
        echo "==== $f"
        cat "$f"
    done
    echo "$# sanitizer report(s) in $dir"
    exit 1
fi
echo "no sanitizer report"
