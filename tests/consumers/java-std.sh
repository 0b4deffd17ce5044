#!/bin/sh
# Runs tests/consumers/java/StdConsumer.java against the built module under
# TESSIK_MECHANISMS=standard: an RSA and an EC key pair with their
# certificates, made here with openssl, reach Java's KeyStore through an
# objects file; then a fault rule and the trace on a signature.
#
#   sh java-std.sh MODULE
#
# Java's source launcher runs the one file as it is, so nothing is built.
# Exit status 0 when every check passes, 1 when one fails, 77 (skipped)
# when java or openssl is not installed.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 MODULE" >&2
    exit 2
fi
module=$1
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v java >/dev/null 2>&1; then
    echo "SKIP: java not found; install a JDK (Debian: apt-get install openjdk-17-jdk-headless)"
    exit 77
fi
if ! command -v openssl >/dev/null 2>&1; then
    echo "SKIP: openssl not found; install the openssl package (Debian: apt-get install openssl)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tessik-java-std.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

for kind in "rsa|-newkey rsa:2048" "ec|-newkey ec -pkeyopt ec_paramgen_curve:P-256"; do
    name=${kind%%|*}
    # shellcheck disable=SC2086
    if ! openssl req -x509 ${kind#*|} -nodes -keyout "$name.pem" -subj "/CN=tessik $name" \
        -days 2 -out "$name-cert.pem" >/dev/null 2>&1; then
        echo "not ok - openssl makes the $name key and certificate"
        exit 1
    fi
done
openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out rsa.p8 || exit 1
cat >objects.json <<'EOF'
[
  {"class": "private-key", "label": "rsa", "id": {"hex": "01"}, "key": {"file": "rsa.pem"}},
  {"class": "public-key", "label": "rsa", "id": {"hex": "01"}, "key": {"file": "rsa.pem"}},
  {"class": "certificate", "label": "rsa", "id": {"hex": "01"}, "value": {"pem": "rsa-cert.pem"}},
  {"class": "private-key", "label": "ec", "id": {"hex": "02"}, "key": {"file": "ec.pem"}},
  {"class": "public-key", "label": "ec", "id": {"hex": "02"}, "key": {"file": "ec.pem"}},
  {"class": "certificate", "label": "ec", "id": {"hex": "02"}, "value": {"pem": "ec-cert.pem"}}
]
EOF
cat >tessik.cfg <<EOF
name = tessik
library = $module
slot = 52
EOF

TESSIK_QUIET=1
TESSIK_MECHANISMS=standard
TESSIK_OBJECTS=$work/objects.json
export TESSIK_QUIET TESSIK_MECHANISMS TESSIK_OBJECTS

# java CONFIG KEY [fault]: the consumer, with the sanitizer's runtime
# preloaded when the module was built with one.
run_java() {
    if [ -n "${TESSIK_HOST_PRELOAD:-}" ]; then
        LD_PRELOAD=$TESSIK_HOST_PRELOAD java "$here/java/StdConsumer.java" "$@"
    else
        java "$here/java/StdConsumer.java" "$@"
    fi
}

status=0
run_java tessik.cfg rsa.p8 || status=1

# The fault rule fails the token's signature (Java signs in parts:
# C_SignUpdate, then C_SignFinal); the trace shows the signature the
# consumer asked for.
TESSIK_FAIL=C_SignFinal=CKR_DEVICE_ERROR TESSIK_TRACE=$work/trace.jsonl \
    run_java tessik.cfg rsa.p8 fault || status=1
if grep -q '"fn":"C_SignInit".*"mechanism":"CKM_SHA256_RSA_PKCS"' trace.jsonl &&
    grep -q '"fn":"C_SignFinal",.*"rv":"CKR_DEVICE_ERROR","injected":true' trace.jsonl; then
    echo "ok - the trace shows the signature and the injected failure"
else
    echo "not ok - the trace shows the signature and the injected failure"
    awk '/"fn":"C_Sign/ { print "#   trace: " $0 }' trace.jsonl
    status=1
fi
exit $status
