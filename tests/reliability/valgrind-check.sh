#!/bin/sh
# Runs a consumer of the module under valgrind's memcheck and fails when the
# module leaked or misused memory.
#
#   sh valgrind-check.sh own|host MODULE PROGRAM [ARGS...]
#
# own:  PROGRAM is one of ours (the demo): any memory error, and any
#       definitely or indirectly lost block, fails.
# host: PROGRAM is somebody else's (pkcs11-tool), which may leak on its own
#       at exit: only errors and losses whose stack passes through the
#       module or the token's sources fail.
#
# The module is loaded and unloaded by PROGRAM, so valgrind keeps the debug
# information of unloaded objects to name the module's frames.
# Exit status 0 when clean, 1 when not, 77 (skipped) without valgrind.
set -u

if [ $# -lt 3 ]; then
    echo "usage: $0 own|host MODULE PROGRAM [ARGS...]" >&2
    exit 2
fi
mode=$1
module=$2
shift 2

if ! command -v valgrind >/dev/null 2>&1; then
    echo "SKIP: valgrind not found (Debian: apt-get install valgrind)"
    exit 77
fi
if ! command -v "$1" >/dev/null 2>&1 && [ ! -x "$1" ]; then
    echo "SKIP: $1 not found"
    exit 77
fi

log=$(mktemp "${TMPDIR:-/tmp}/tessik-valgrind.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT

valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --keep-debuginfo=yes --num-callers=40 \
    --log-file="$log" "$@" >/dev/null 2>&1 </dev/null
status=$?

name=$(basename "$module")
# Every error or loss record: a block of lines from "==pid== <headline>"
# to the next empty "==pid==" line. Those of the module have, in their
# stack, its library, one of its functions (mock_*, tessik_*) or one of the
# token's source files (valgrind names them without their directory).
records=$(awk -v name="$name" '
    function ours(text) {
        return text ~ name || text ~ /(mock|tessik)_[A-Za-z_]/ ||
            text ~ /\((mock[a-z0-9-]*|attrs[a-z-]*|array|buffer|compat|constants|debug|dict|hash|message|path|url|test[a-z-]*)\.(cpp|h):[0-9]+\)/
    }
    /^==[0-9]+== $/ { if (block != "" && ours(block)) print block; block = ""; next }
    /^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|Source and|Argument|[0-9,]+ .*bytes in [0-9,]+ blocks are (definitely|indirectly) lost)/ { block = $0; next }
    block != "" { block = block "\n" $0 }
    END { if (block != "" && ours(block)) print block }
' "$log")

summary=$(grep -E "definitely lost:|indirectly lost:|ERROR SUMMARY:" "$log" | sed 's/^==[0-9]*== *//')
echo "$summary"

if [ -n "$records" ]; then
    echo "FAIL: memcheck blames the module:"
    echo "$records"
    exit 1
fi
if [ "$mode" = own ] && [ "$status" -ne 0 ]; then
    echo "FAIL: $1 exited with status $status under memcheck:"
    cat "$log"
    exit 1
fi
if [ "$mode" = own ] && ! grep -q "ERROR SUMMARY: 0 errors" "$log"; then
    echo "FAIL: memcheck found errors:"
    cat "$log"
    exit 1
fi
exit 0
