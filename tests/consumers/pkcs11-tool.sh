#!/bin/sh
# Drives the built module with pkcs11-tool from OpenSC, a consumer nobody
# here wrote, and checks what it prints against the token's fixed picture.
#
#   sh pkcs11-tool.sh MODULE
#
# pkcs11-tool initializes without the "initialize-arg" text, so the module
# reports that on standard error and carries on; only standard output and
# the exit status are checked. The line layout of pkcs11-tool differs between
# OpenSC releases, so the checks look for the values, not for whole lines.
#
# TESSIK_HOST_PRELOAD, when set, is preloaded into pkcs11-tool only (the
# sanitizer runtime, for a module built with sanitizers).
#
# Exit status 0 when every check passes, 1 when one fails, 77 (skipped) when
# pkcs11-tool is not installed.
set -u

# The shared helpers: begin, tool, run, fail, finish and the checks of the
# last output.
. "$(dirname "$0")/pkcs11-tool-checks.sh"
begin pkcs11-tool - "$@"

if run "library info" --show-info; then
    has "Cryptoki version" '2\.40'
    has "library manufacturer" 'MOCK MANUFACTURER'
    has "library description and version" 'MOCK LIBRARY.*45\.145'
fi

if run "slot list" --list-slots; then
    has "slot 52 first" '^Slot 0 \(0x34\): TEST SLOT *$'
    has "slot 134 second" '^Slot 1 \(0x86\): TEST SLOT *$'
    count "one slot holds a token" 'token label' 1
    has "token label" 'token label +: HTBP DNVYB *$'
    has "token manufacturer" 'token manufacturer +: TEST MANUFACTURER *$'
    has "token model" 'token model +: TEST MODEL *$'
    has "token serial number" 'serial num +: TEST SERIAL *$'
    has "token flags" 'token flags +:.*login required'
    has "user PIN initialized" 'token flags +:.*PIN initialized'
    has "token initialized" 'token flags +:.*token initialized'
    has "token hardware version" 'hardware version +: 75\.175'
    has "token firmware version" 'firmware version +: 85\.185'
    has "slot 134 is empty" '^ +\(empty\)'
fi

if run "slots with a token" --list-token-slots; then
    has "slot 52 listed" '\(0x34\)'
    lacks "slot 134 left out" '\(0x86\)'
fi

if run "mechanism list" --list-mechanisms; then
    count "two mechanisms" '0x8000000[0-9A-Fa-f]' 2
    has "capitalize: key sizes, encrypt and decrypt" \
        '0x80000001.*keySize=\{512,4096\}.*encrypt, decrypt'
    has "prefix: key sizes, sign and verify" '0x80000002.*keySize=\{2048,2048\}.*sign, verify'
fi

if run "object list without login" --list-objects; then
    for label in 'HTBP DNVYB' 'Public Capitalize Key' 'Public prefix key'; do
        count "public object '$label' listed once" "label: +'?$label'? *\$" 1
    done
    for label in 'Private Capitalize Key' 'Private prefix key'; do
        lacks "private object '$label' hidden" "$label"
    done
fi

if run "object list after login" --login --pin tiwa --list-objects; then
    for label in 'HTBP DNVYB' 'Private Capitalize Key' 'Public Capitalize Key' \
        'Private prefix key' 'Public prefix key'; do
        count "object '$label' listed once" "label: +'?$label'? *\$" 1
    done
    count "five objects" 'label:' 5
fi

if tool --login --pin tiwi --list-objects; then
    fail "a wrong PIN is refused: pkcs11-tool succeeded" "--login --pin tiwi --list-objects"
elif grep -q CKR_PIN_INCORRECT "$work/err"; then
    echo "ok - a wrong PIN is refused with CKR_PIN_INCORRECT"
else
    fail "a wrong PIN is refused: no CKR_PIN_INCORRECT" "--login --pin tiwi --list-objects"
fi

# A new session's random bytes are its seed "random" repeated.
if run "random bytes" --generate-random 20; then
    bytes "20 random bytes repeat the seed" randomrandomrandomra
fi

# The count digest is the number of bytes digested, in decimal; pkcs11-tool
# feeds a long input in several parts.
for length in 10 5000; do
    head -c "$length" /dev/zero >"$work/input"
    if run "digest of $length bytes" --hash --mechanism 0x80000006 --input-file "$work/input"; then
        bytes "digest of $length bytes" "$length"
    fi
done

# The controls of the environment, read by the module at C_Initialize.
export TESSIK_FAIL=C_Login=CKR_PIN_LOCKED
if tool --login --pin tiwa --list-objects; then
    fail "TESSIK_FAIL answers C_Login: pkcs11-tool succeeded" "--login --pin tiwa --list-objects"
elif grep -q 'C_Login failed: rv = CKR_PIN_LOCKED' "$work/err"; then
    echo "ok - TESSIK_FAIL makes C_Login answer CKR_PIN_LOCKED"
else
    fail "TESSIK_FAIL answers C_Login: no CKR_PIN_LOCKED" "--login --pin tiwa --list-objects"
fi
# Other calls go on as without rules.
if run "TESSIK_FAIL leaves the other calls alone" --list-objects; then
    count "public objects listed under the rule" 'label:' 3
fi

export TESSIK_FAIL='C_Login=CKR_PIN_LOCKED C_OpenSession@0=CKR_OK'
if tool --list-objects; then
    fail "a malformed TESSIK_FAIL fails C_Initialize: pkcs11-tool succeeded" "--list-objects"
elif grep -qx 'tessik: TESSIK_FAIL: rule "C_OpenSession@0=CKR_OK": count 0: calls are counted from 1' \
    "$work/err" && grep -q 'C_Initialize.*CKR_GENERAL_ERROR' "$work/err"; then
    echo "ok - a malformed TESSIK_FAIL fails C_Initialize with its line"
else
    fail "a malformed TESSIK_FAIL: no line or no CKR_GENERAL_ERROR" "--list-objects"
fi
unset TESSIK_FAIL

# fns FILE: the entry point names of a trace, one a line.
fns() {
    sed -n 's/.*"fn":"\([A-Za-z_]*\)".*/\1/p' "$1"
}

export TESSIK_TRACE="$work/trace"
if run "traced object list" --list-objects; then
    fns "$work/trace" >"$work/fns"
    if [ "$(head -n 1 "$work/fns")" = C_Initialize ] && [ "$(tail -n 1 "$work/fns")" = C_Finalize ]; then
        echo "ok - the trace starts with C_Initialize and ends with C_Finalize"
    else
        fail "trace order: $(tr '\n' ' ' <"$work/fns")" "--list-objects"
    fi
    # The search calls in their order: init, at least one fetch, final.
    if grep -Ex 'C_FindObjectsInit|C_FindObjects|C_FindObjectsFinal' "$work/fns" | uniq |
        tr '\n' ' ' | grep -qx 'C_FindObjectsInit C_FindObjects C_FindObjectsFinal '; then
        echo "ok - the trace holds the search calls in order"
    else
        fail "trace search order: $(tr '\n' ' ' <"$work/fns")" "--list-objects"
    fi
    if grep -q '"fn":"C_FindObjectsInit","args":{"hSession":[0-9]*,"pTemplate":"(0) \[ \]","ulCount":0}' \
        "$work/trace"; then
        echo "ok - the trace shows the search template"
    else
        fail "no C_FindObjectsInit line with the empty template" "--list-objects"
    fi
    lines=$(wc -l <"$work/trace")
    if [ "$(grep -c '^{"seq":[0-9]*,"pid":[0-9]*,"fn":"C_[A-Za-z]*","args":{.*},"out":{.*},"rv":"[A-Z0-9_x]*","injected":false}$' "$work/trace")" -eq "$lines" ]; then
        echo "ok - every trace line has the fields in order"
    else
        fail "a trace line without its fields" "--list-objects"
    fi
fi
rm -f "$work/trace"
tool --read-object --type data --label 'HTBP DNVYB'
if grep -q '"fn":"C_FindObjectsInit",.*"pTemplate":"(2) \[ { CKA_CLASS = CKO_DATA }, { CKA_LABEL = (10) \\"HTBP DNVYB\\" } \]","ulCount":2}' \
    "$work/trace"; then
    echo "ok - the trace shows a search template with its label"
else
    fail "no C_FindObjectsInit line with the class and label" "--read-object --type data"
fi
if grep -q tiwa "$work/trace"; then
    fail "the trace holds the PIN" "--read-object"
fi
unset TESSIK_TRACE

finish
