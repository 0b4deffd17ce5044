#!/bin/sh
# Drives the standard mechanisms of the built module (TESSIK_MECHANISMS=
# standard) with pkcs11-tool from OpenSC, and checks its results with
# openssl: its own tests over an RSA and an EC key pair of an objects file,
# signatures that openssl verifies, decryptions of what openssl encrypted,
# an AES encryption that openssl decrypts, and generated key pairs; then a
# fault rule and the trace on a signature.
#
#   sh pkcs11-tool-std.sh MODULE
#
# A generated key lives until C_Finalize, the end of a pkcs11-tool run,
# and pkcs11-tool looks up the key to sign with before it generates one:
# the generated pairs are therefore checked within their run (pkcs11-tool's
# own tests sign and verify with them, through OpenSSL) and by their public
# keys, which openssl reads and which a second run generates byte for byte
# the same.
#
# TESSIK_HOST_PRELOAD, when set, is preloaded into pkcs11-tool only (the
# sanitizer runtime, for a module built with sanitizers). Exit status 0
# when every check passes, 1 when one fails, 77 (skipped) when pkcs11-tool
# or openssl is not installed.
set -u

. "$(dirname "$0")/pkcs11-tool-checks.sh"
begin pkcs11-tool-std openssl "$@"

TESSIK_QUIET=1
TESSIK_MECHANISMS=standard
export TESSIK_QUIET TESSIK_MECHANISMS

# same DESCRIPTION FILE FILE: the two files hold the same bytes.
same() {
    if cmp -s "$2" "$3"; then
        echo "ok - $1"
    else
        fail "$1: $(basename "$2") and $(basename "$3") differ" "$args"
    fi
}

# ossl DESCRIPTION ARGS...: openssl must succeed.
ossl() {
    what=$1
    shift
    args="(openssl $*)"
    if openssl "$@" >"$work/out" 2>"$work/err"; then
        echo "ok - $what"
    else
        fail "$what" "$args"
    fi
}

# The keys a consumer's test would make, and the objects file that puts
# them on the token: an RSA and an EC pair, and an AES key.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa.pem" 2>/dev/null &&
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.pem" \
        2>/dev/null &&
    openssl pkey -in "$work/rsa.pem" -pubout -out "$work/rsa-pub.pem" &&
    openssl pkey -in "$work/ec.pem" -pubout -out "$work/ec-pub.pem" || {
    fail "openssl makes the keys" "(openssl genpkey)"
    exit 1
}
aes_key=000102030405060708090a0b0c0d0e0f
cat >"$work/objects.json" <<EOF
[
  {"class": "private-key", "label": "rsa", "id": {"hex": "01"}, "key": {"file": "rsa.pem"}},
  {"class": "public-key", "label": "rsa", "id": {"hex": "01"}, "key": {"file": "rsa.pem"}},
  {"class": "private-key", "label": "ec", "id": {"hex": "02"}, "key": {"file": "ec.pem"}},
  {"class": "public-key", "label": "ec", "id": {"hex": "02"}, "key": {"file": "ec.pem"}},
  {"class": "secret-key", "key-type": "aes", "label": "aes", "id": {"hex": "03"},
   "value": {"hex": "$aes_key"}}
]
EOF
TESSIK_OBJECTS=$work/objects.json
export TESSIK_OBJECTS
printf 'the data a consumer signs' >"$work/data"

# pkcs11-tool's own tests: digests, RSA signatures and verification,
# decryption. Without --allow-sw it passes over the signature mechanisms,
# which (as on every software token) lack CKF_HW.
for extra in "" --allow-sw; do
    if run "pkcs11-tool --test $extra" --test --login --pin tiwa $extra; then
        has "--test $extra: no errors" '^No errors$'
        has "--test $extra: the RSA key is tested" 'testing key [0-9]+ \(rsa\)'
        if [ -n "$extra" ]; then
            has "--test --allow-sw: SHA256-RSA-PKCS signs" 'SHA256-RSA-PKCS: OK'
        fi
    fi
done
# Its EC test generates a P-256 pair, signs with it, and changes and
# destroys both keys.
if run "pkcs11-tool --test-ec" --test-ec --login --pin tiwa --id 04 --key-type EC:prime256v1; then
    has "--test-ec: OK" '==> OK'
fi

# Signatures, verified by openssl with the public key.
for sig in "SHA256-RSA-PKCS|01|-sha256" \
    "SHA256-RSA-PKCS-PSS|01|-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32" \
    "ECDSA-SHA256|02|-sha256"; do
    mechanism=${sig%%|*}
    rest=${sig#*|}
    id=${rest%%|*}
    options=${rest#*|}
    pub=$work/rsa-pub.pem
    [ "$id" = 02 ] && pub=$work/ec-pub.pem
    if run "$mechanism signs" --login --pin tiwa --sign --mechanism "$mechanism" --id "$id" \
        --signature-format openssl --input-file "$work/data" --output-file "$work/sig"; then
        # shellcheck disable=SC2086
        ossl "openssl verifies $mechanism" dgst $options -verify "$pub" -signature "$work/sig" \
            "$work/data"
    fi
done

# Decryptions of what openssl encrypted with the public key.
for dec in "RSA-PKCS||" \
    "RSA-PKCS-OAEP|-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256|--hash-algorithm SHA256 --mgf MGF1-SHA256"; do
    mechanism=${dec%%|*}
    rest=${dec#*|}
    options=${rest%%|*}
    tool_options=${rest#*|}
    # shellcheck disable=SC2086
    ossl "openssl encrypts for $mechanism" pkeyutl -encrypt -pubin -inkey "$work/rsa-pub.pem" \
        $options -in "$work/data" -out "$work/enc"
    # shellcheck disable=SC2086
    if run "$mechanism decrypts" --login --pin tiwa --decrypt --mechanism "$mechanism" --id 01 \
        $tool_options --input-file "$work/enc" --output-file "$work/dec"; then
        same "$mechanism gives the data back" "$work/data" "$work/dec"
    fi
done

# AES-CBC-PAD with the AES key; openssl decrypts.
iv=0f0e0d0c0b0a09080706050403020100
if run "AES-CBC-PAD encrypts" --login --pin tiwa --encrypt --mechanism AES-CBC-PAD --iv "$iv" \
    --id 03 --input-file "$work/data" --output-file "$work/aes"; then
    ossl "openssl decrypts AES-CBC-PAD" enc -d -aes-128-cbc -K "$aes_key" -iv "$iv" \
        -in "$work/aes" -out "$work/aes-dec"
    same "AES-CBC-PAD gives the data back" "$work/data" "$work/aes-dec"
fi

# Generated pairs: their public keys exported in the run that makes them,
# read by openssl, the same in a second run; and pkcs11-tool's tests with a
# generated RSA pair in its run. The RSA public key is read back as an
# object; the EC one is taken from the point pkcs11-tool shows (its
# --read-object of an EC public key frees memory it then reads, which the
# address sanitizer stops), put in a SubjectPublicKeyInfo of P-256.
p256_spki=3059301306072a8648ce3d020106082a8648ce3d030107034200
for round in 1 2; do
    if run "RSA-2048 pair generated ($round)" --login --pin tiwa --keypairgen \
        --key-type rsa:2048 --id 11 --label generated \
        --read-object --type pubkey --id 11 --output-file "$work/rsa-gen-$round.der"; then
        has "RSA-2048 pair ($round): the public key is shown" 'RSA 2048 bits'
    fi
    if run "P-256 pair generated ($round)" --login --pin tiwa --keypairgen \
        --key-type EC:prime256v1 --id 11 --label generated; then
        has "P-256 pair ($round): the public key is shown" 'EC  EC_POINT 256 bits'
        # The point as the token gives it: a DER OCTET STRING (04 41) of the
        # uncompressed point.
        point=$(sed -n 's/^ *EC_POINT: *0441\(04[0-9a-f]\{128\}\)$/\1/p' "$work/out")
        perl -e 'print pack("H*", $ARGV[0])' "$p256_spki$point" >"$work/ec-gen-$round.der"
    fi
done
for gen in "rsa|Public-Key: \(2048 bit" "ec|NIST CURVE: P-256"; do
    name=${gen%%|*}
    ossl "openssl reads the generated $name key" pkey -pubin -inform DER \
        -in "$work/$name-gen-1.der" -text -noout
    has "openssl sees the generated $name key" "${gen#*|}"
    same "a second run generates the same $name pair" "$work/$name-gen-1.der" \
        "$work/$name-gen-2.der"
done
if run "tests with a generated pair" --login --pin tiwa --keypairgen --key-type rsa:2048 \
    --id 12 --label generated --test --allow-sw; then
    has "the generated pair is tested" 'testing key [0-9]+ \(generated\)'
    has "the tests with it end without errors" '^No errors$'
fi

# A fault rule and the trace, on the same signature as above. (A failed
# C_Sign makes pkcs11-tool try C_SignUpdate and C_SignFinal; the rule fails
# the initialization.)
TESSIK_FAIL=C_SignInit=CKR_DEVICE_ERROR
export TESSIK_FAIL
tool --login --pin tiwa --sign --mechanism SHA256-RSA-PKCS --id 01 --input-file "$work/data" \
    --output-file "$work/sig"
status=$?
args="TESSIK_FAIL=$TESSIK_FAIL pkcs11-tool --sign"
if [ "$status" -ne 0 ] && grep -q 'C_SignInit.*CKR_DEVICE_ERROR' "$work/err" "$work/out"; then
    echo "ok - TESSIK_FAIL fails the signature with CKR_DEVICE_ERROR"
else
    fail "TESSIK_FAIL fails the signature with CKR_DEVICE_ERROR" "$args"
fi
unset TESSIK_FAIL
TESSIK_TRACE=$work/trace.jsonl
export TESSIK_TRACE
if run "signs under TESSIK_TRACE" --login --pin tiwa --sign --mechanism SHA256-RSA-PKCS --id 01 \
    --input-file "$work/data" --output-file "$work/sig"; then
    args="(the trace of pkcs11-tool --sign)"
    if grep -q '"fn":"C_SignInit".*"mechanism":"CKM_SHA256_RSA_PKCS"' "$work/trace.jsonl" &&
        grep -q '"fn":"C_Sign",.*"rv":"CKR_OK"' "$work/trace.jsonl"; then
        echo "ok - the trace shows C_SignInit and C_Sign"
    else
        fail "the trace shows C_SignInit and C_Sign" "$args"
        awk '{ print "#   trace: " $0 }' "$work/trace.jsonl"
    fi
fi
unset TESSIK_TRACE

finish
