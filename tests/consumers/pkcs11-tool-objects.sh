#!/bin/sh
# Drives the built module with pkcs11-tool from OpenSC, with extra token
# objects described in a TESSIK_OBJECTS file: a DER certificate made here
# with openssl, and a private data object.
#
#   sh pkcs11-tool-objects.sh MODULE
#
# The checks look for values, not whole lines, since the line layout of
# pkcs11-tool differs between OpenSC releases. TESSIK_HOST_PRELOAD, when
# set, is preloaded into pkcs11-tool only (the sanitizer runtime, for a
# module built with sanitizers).
#
# Exit status 0 when every check passes, 1 when one fails, 77 (skipped) when
# pkcs11-tool or openssl is not installed.
set -u

# The shared helpers: begin, tool, run, fail, finish and the checks of the
# last output.
. "$(dirname "$0")/pkcs11-tool-checks.sh"
begin pkcs11-tool-objects openssl "$@"

# The module's calm line about the initialization argument is not what
# these checks are about.
TESSIK_QUIET=1
export TESSIK_QUIET

# A self-signed certificate in DER, the way a consumer's test would make
# one, and the objects file that names it by a path relative to itself.
if ! openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" \
    -subj "/CN=tessik consumer" -days 2 -outform DER -out "$work/cert.der" \
    >"$work/out" 2>"$work/err"; then
    fail "openssl makes a certificate" "(openssl req -x509)"
    exit 1
fi
cat >"$work/objects.json" <<'EOF'
[
  {"class": "certificate", "certificate-type": "x-509", "label": "Consumer Cert",
   "id": {"hex": "c0ffee"}, "value": {"file": "cert.der"}},
  {"class": "data", "label": "Private Data", "application": "tessik consumer",
   "private": true, "value": "hidden"}
]
EOF
TESSIK_OBJECTS=$work/objects.json
export TESSIK_OBJECTS

if run "object list without login" --list-objects; then
    has "certificate listed" '^Certificate Object; type = X\.509 cert'
    has "certificate label" "label: +'?Consumer Cert'? *\$"
    has "certificate ID" 'ID: +c0ffee *$'
    has "default objects still there" "label: +'?HTBP DNVYB'? *\$"
    lacks "private data object hidden" 'Private Data'
fi

# In a fresh process the file's objects take 101 and 102.
if run "object list after login" --login --pin tiwa --list-objects; then
    has "private data object listed under handle 102" '^Data object 102$'
    has "its label" "label: +'?Private Data'? *\$"
    has "its application" "application: +'?tessik consumer'? *\$"
    has "certificate still listed" "label: +'?Consumer Cert'? *\$"
fi

if run "certificate read back" --read-object --type cert --id c0ffee \
    --output-file "$work/read.der"; then
    if cmp -s "$work/cert.der" "$work/read.der"; then
        echo "ok - the certificate's bytes are the file's"
    else
        fail "the certificate's bytes are the file's" "--read-object --type cert --id c0ffee"
    fi
fi

# A refused file fails the initialization, with its line.
printf '[{"label": "no class"}]' >"$work/bad.json"
if TESSIK_OBJECTS=$work/bad.json tool --list-objects; then
    fail "a malformed file is refused: pkcs11-tool succeeded" "--list-objects"
elif grep -Fqx "tessik: TESSIK_OBJECTS: $work/bad.json: object 1: no CKA_CLASS" "$work/err" &&
    grep -q CKR_GENERAL_ERROR "$work/err"; then
    echo "ok - a malformed file is refused with its line and CKR_GENERAL_ERROR"
else
    fail "a malformed file is refused with its line and CKR_GENERAL_ERROR" "--list-objects"
fi

finish
