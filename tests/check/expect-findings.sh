#!/bin/sh
# Runs a consumer with the misuse checks on and compares the codes of the
# findings it got, in order, with those expected:
#
#   sh expect-findings.sh FILE "CODE..." COMMAND [ARG...]
#
# FILE is the findings file (TESSIK_CHECK), made afresh; "CODE..." the
# codes expected, separated by spaces ("" for none). The consumer's own exit
# status comes first: 77 (skipped) is passed on, any other failure fails the
# run. Exit status 0 when the codes are exactly those expected, 1 with the
# findings shown when they are not.
#
# TESSIK_HOST_PRELOAD, when set, is preloaded into COMMAND only (the
# sanitizer runtime, for a module built with sanitizers).
set -u
if [ $# -lt 3 ]; then
    echo "usage: $0 FILE CODES COMMAND [ARG...]" >&2
    exit 2
fi
file=$1
want=$2
shift 2
rm -f "$file"
if [ -n "${TESSIK_HOST_PRELOAD:-}" ]; then
    TESSIK_CHECK=$file LD_PRELOAD=$TESSIK_HOST_PRELOAD "$@"
else
    TESSIK_CHECK=$file "$@"
fi
status=$?
[ $status -eq 77 ] && exit 77
if [ $status -ne 0 ]; then
    echo "FAIL: the consumer exited with $status"
    exit 1
fi
got=""
if [ -f "$file" ]; then
    got=$(sed -n 's/^{"finding":"\([a-z-]*\)".*/\1/p' "$file" | tr '\n' ' ' | sed 's/ $//')
fi
if [ "$got" != "$want" ]; then
    echo "FAIL: findings [$got], expected [$want]:"
    [ -f "$file" ] && cat "$file"
    exit 1
fi
echo "findings [$got], as expected"
exit 0
