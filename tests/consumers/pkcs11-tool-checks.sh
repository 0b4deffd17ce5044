# Shared by the pkcs11-tool consumer tests, which source it first and
# start with `begin`:
#   begin NAME NEEDS ARGS...   the script's arguments, skip and scratch folder
#   tool ARGS...               runs pkcs11-tool on the module
#   run DESCRIPTION ARGS...    the same, and the call must succeed
#   has, lacks, count, bytes   checks of the last output
#   fail DESCRIPTION ARGS      a failed check, counted in `failures`
#   finish                     the end of every script: its exit status
# Checks print TAP-style "ok -" and "not ok -" lines.
failures=0

# begin NAME NEEDS ARGS...: the start of every script. ARGS must be the
# module's path alone, which goes to `module`. Without pkcs11-tool, or
# without openssl when NEEDS is "openssl" (else "-"), the script is
# skipped (exit status 77) with a line naming the package to install.
# `work` is a scratch folder, tessik-NAME.XXXXXX, removed when the script
# exits.
begin() {
    begin_name=$1
    begin_needs=$2
    shift 2
    if [ $# -ne 1 ]; then
        echo "usage: $0 MODULE" >&2
        exit 2
    fi
    module=$1
    if [ "$begin_needs" = openssl ]; then
        for begin_program in pkcs11-tool openssl; do
            if ! command -v "$begin_program" >/dev/null 2>&1; then
                echo "SKIP: $begin_program not found; install the opensc and openssl packages" \
                    "(Debian: apt-get install opensc openssl)"
                exit 77
            fi
        done
    elif ! command -v pkcs11-tool >/dev/null 2>&1; then
        echo "SKIP: pkcs11-tool not found; install the opensc package (Debian: apt-get install opensc)"
        exit 77
    fi
    work=$(mktemp -d "${TMPDIR:-/tmp}/tessik-$begin_name.XXXXXX") || exit 1
    trap 'rm -rf "$work"' EXIT
}

# tool ARGS...: runs pkcs11-tool on the module; its output lands in
# $work/out and $work/err, its exit status is the function's.
tool() {
    if [ -n "${TESSIK_HOST_PRELOAD:-}" ]; then
        LD_PRELOAD=$TESSIK_HOST_PRELOAD pkcs11-tool --module "$module" "$@" \
            <"/dev/null" >"$work/out" 2>"$work/err"
    else
        pkcs11-tool --module "$module" "$@" <"/dev/null" >"$work/out" 2>"$work/err"
    fi
}

fail() {
    echo "not ok - $1"
    echo "# pkcs11-tool $2"
    awk '{ print "#   out: " $0 }' "$work/out"
    awk '{ print "#   err: " $0 }' "$work/err"
    failures=$((failures + 1))
}

# run DESCRIPTION ARGS...: the call must succeed.
run() {
    what=$1
    shift
    args="$*"
    tool "$@"
    status=$?
    if [ "$status" -eq 0 ]; then
        return 0
    fi
    fail "$what: pkcs11-tool exited with status $status" "$args"
    return 1
}

# has DESCRIPTION REGEX: the last output holds a line matching the regex.
has() {
    if grep -Eq -- "$2" "$work/out"; then
        echo "ok - $1"
    else
        fail "$1: no line matches /$2/" "$args"
    fi
}

# lacks DESCRIPTION REGEX: no line of the last output matches the regex.
lacks() {
    if grep -Eq -- "$2" "$work/out"; then
        fail "$1: a line matches /$2/" "$args"
    else
        echo "ok - $1"
    fi
}

# count DESCRIPTION REGEX N: exactly N lines of the last output match.
count() {
    n=$(grep -Ec -- "$2" "$work/out")
    if [ "$n" -eq "$3" ]; then
        echo "ok - $1"
    else
        fail "$1: $n lines match /$2/, expected $3" "$args"
    fi
}

# bytes DESCRIPTION TEXT: the last output is exactly TEXT, without newline.
bytes() {
    printf '%s' "$2" >"$work/want"
    if cmp -s "$work/want" "$work/out"; then
        echo "ok - $1"
    else
        fail "$1: output is not exactly '$2'" "$args"
    fi
}

# finish: the end of every script: exit status 1, after a line with the
# number of failed checks, when one failed; 0 otherwise.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "# $failures check(s) failed"
        exit 1
    fi
    exit 0
}
