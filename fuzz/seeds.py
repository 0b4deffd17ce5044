#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus: everyday call sequences
that start the fuzzer deep inside the token instead of at C_Initialize,
and objects files with real certificates and keys.

Each input of the module and support targets is a list of records
(operation byte, length byte, argument bytes); an argument byte 0, or a
record that ends early, picks the ordinary valid argument. The operation
numbers are read from the Op enums of the targets, so the seeds follow the
sources.

Each input of the objects target is an objects file, a NUL byte, and the
file x.bin that the objects file names: certificates and keys in their
PEM and DER forms, made here with openssl (test keys, made for the
corpus and for nothing else).

Usage: fuzz/seeds.py [TARGET...]   (writes fuzz/corpus/<target>/seed-<name>,
                                   for the targets named, or for all)
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def ops(source):
    """The operation numbers of a target by name: the rows of its
    OPERATIONS table ("C_OpenSession" is open_session, "allocation
    failure" fail_allocation), or the members of its Op enum."""
    text = open(os.path.join(HERE, source)).read()
    table = re.search(r"constexpr Operation OPERATIONS\[\] = \{(.*?)\n\};", text, re.S)
    if table:
        names = re.findall(r'^\s*\w+\("([^"]+)"', table.group(1), re.M)

        def snake(name):
            if name == "allocation failure":
                return "fail_allocation"
            return re.sub(r"(?<=[a-z])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", name[2:]).lower()
        return {snake(name): i for i, name in enumerate(names)}
    body = re.search(r"enum Op : uint8_t \{(.*?)\};", text, re.S).group(1)
    names = [n.strip() for n in body.split(",") if n.strip()]
    return {name[3:].lower(): i for i, name in enumerate(names)}


def mechanism_table(source):
    """The places of the module target's MECHANISMS table, by name."""
    text = open(os.path.join(HERE, source)).read()
    body = re.search(r"constexpr CK_MECHANISM_TYPE MECHANISMS\[\] = \{(.*?)\};", text,
                     re.S).group(1)
    names = [n.strip() for n in body.split(",") if n.strip()]
    return {name: i for i, name in enumerate(names)}


def record(table, name, *args):
    return bytes([table[name], len(args)] + list(args))


def write(target, name, records):
    path = os.path.join(HERE, "corpus", target, "seed-" + name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"".join(records))


def module_seeds():
    m = ops("fuzz-module.cpp")
    r = lambda name, *args: record(m, name, *args)
    # The login record's second byte picks the user type: 2 is
    # CKU_CONTEXT_SPECIFIC; its PIN stays the default.
    context_login = r("login", 0, 2)
    # A key template of one entry: CKA_TOKEN as a CK_BBOOL.
    session_key = (0, 1, 1, 1)
    # C_InitToken, C_InitPIN and C_SetPIN with the PIN "MINT JAR".
    specific = (0, 1)

    def standard_pair(rsa):
        # session, the natural mechanism and parameter, two empty
        # templates, no null handle, then the everyday standard pair
        return (0, 0, 0, 0, 0, 0, 0, 0, 1, 0 if rsa else 1, 0)
    # "abc" in, 256 bytes of room out: an RSA-2048 signature or ciphertext
    big_out = lambda name: r(name, 0, 0, 3, 1, 0)
    # A template of one entry: CKA_KEY_TYPE (TYPES 12) as a CK_ULONG read
    # whole, CKK_GENERIC_SECRET.
    generic_secret = (0, 1, 12, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0x10)
    # A mechanism of the MECHANISMS table by name, then the parameter:
    # 0 none, 1 a structure (its bytes follow), 2 an IV (its size's place).
    mechanisms = mechanism_table("fuzz-module.cpp")
    standard = lambda name, *param: (2, mechanisms[name], 5, *param)
    return {
        "typical": [r("initialize"), r("open_session"), r("login"), r("find_objects_init"),
                    r("find_objects"), r("find_objects_final"), r("encrypt_init"),
                    r("encrypt"), r("close_session"), r("finalize")],
        "sign-verify": [r("initialize"), r("open_session"), r("login"), r("sign_init"),
                        context_login, r("sign"), r("verify_init"), r("verify"),
                        r("sign_recover_init"), context_login, r("sign_recover"),
                        r("verify_recover_init"), r("verify_recover"), r("finalize")],
        "multi-part": [r("initialize"), r("open_session"), r("login"), r("digest_init"),
                       r("encrypt_init"), r("digest_encrypt_update"), r("digest_final"),
                       r("encrypt_update"), r("encrypt_final"), r("decrypt_init"),
                       r("sign_init"), context_login, r("decrypt_verify_update"),
                       r("sign_update"), r("sign_final"), r("decrypt_digest_update"),
                       r("decrypt_final"), r("digest_init"), r("digest_key"),
                       r("digest_update"), r("digest"), r("finalize")],
        "keys": [r("initialize"), r("open_session"), r("login"),
                 r("generate_key", 0, 0, 0, *session_key),
                 r("generate_key_pair", 0, 0, 0, *session_key, 0, 0, *session_key),
                 r("wrap_key"), r("unwrap_key", 0, 0, 0, 0, 0, 0, *session_key),
                 r("derive_key", 0, 0, 0, 0, *session_key),
                 r("copy_object"), r("get_attribute_value"), r("set_attribute_value"),
                 r("get_object_size"), r("destroy_object"), r("seed_random"),
                 r("generate_random"), r("logout"), r("finalize")],
        "admin": [r("get_info"), r("get_function_list"), r("get_slot_list"),
                  r("get_slot_info"), r("get_token_info"), r("get_mechanism_list"),
                  r("get_mechanism_info"), r("initialize"), r("open_session"),
                  r("get_session_info"), r("get_operation_state"), r("set_operation_state"),
                  r("init_token", *specific), r("init_pin", *specific),
                  r("set_pin", 0, 1, 1), r("get_function_status"), r("cancel_function"),
                  r("wait_for_slot_event"), r("close_all_sessions"), r("finalize")],
        # The standard profile (the initialize record's last byte), an RSA
        # and an EC pair of the everyday templates, and the RSA and EC
        # mechanisms with their parameter structures: PSS (MECHANISMS 14),
        # OAEP (11), ECDSA-SHA256 (17), ECDH (18), wrapping with RSA (7).
        "standard-asym": [r("initialize", 0, 1), r("open_session"), r("login"),
                          r("generate_key_pair", *standard_pair(rsa=True)),
                          r("generate_key_pair", *standard_pair(rsa=False)),
                          r("sign_init", 0, 2, 14, 5, 1, 0, 2, 2, 0, 0, 1, 1), big_out("sign"),
                          r("verify_init", 0, 2, 14, 5, 1, 0, 2, 2, 0, 0, 1, 0), r("verify"),
                          r("encrypt_init", 0, 2, 11, 5, 1, 1, 2, 2, 0, 2, 0, 0, 1, 0),
                          big_out("encrypt"),
                          r("sign_init", 0, 2, 17, 0, 1, 3), big_out("sign"),
                          r("derive_key", 0, 2, 18, 5, 1, 2, 0, 0, 2, 0, 0, 1, 3,
                            *generic_secret),
                          r("generate_key", 0, 2, 7), r("wrap_key", 0, 2, 7, 0, 1, 0, 1, 2),
                          r("unwrap_key", 0, 2, 7, 0, 1, 1, 0, *generic_secret),
                          r("finalize")],
        # AES, the digests and HMAC under the standard profile, the
        # mechanisms by their place in MECHANISMS (2, place); a secret key
        # generated readable after the record's own draws (1, AES or
        # generic, CKA_VALUE_LEN 16), then used as the first object (1, 0);
        # GCM with a 12-byte IV and a 128-bit tag, CTR of 128 counter bits,
        # CBC_PAD with a 16-byte IV.
        "standard-aes": [r("initialize", 0, 1), r("open_session"), r("login"),
                         r("generate_key", 0, 0, 0, 0, 0, 0, 1, 0, 0),
                         r("encrypt_init", 0, *standard("CKM_AES_GCM", 1, 3, 0, 0, 0, 0, 0),
                           1, 0),
                         r("encrypt"),
                         r("decrypt_init", 0, *standard("CKM_AES_CTR", 1, 5, 0, 0, 0), 1, 0),
                         r("decrypt_update"), r("decrypt_final"),
                         r("encrypt_init", 0, *standard("CKM_AES_CBC_PAD", 2, 0), 1, 0),
                         r("encrypt_update"), r("encrypt_final"),
                         r("sign_init", 0, *standard("CKM_AES_CMAC", 0), 1, 0), r("sign"),
                         r("wrap_key", 0, *standard("CKM_AES_KEY_WRAP_PAD", 0), 1, 0, 1, 0),
                         r("unwrap_key", 0, *standard("CKM_AES_KEY_WRAP_PAD", 0), 1, 0, 0, 0,
                           0, 0, 0, 1, 0),
                         r("get_attribute_value"), r("set_attribute_value"), r("finalize")],
        "standard-digest-hmac": [r("initialize", 0, 1), r("open_session"), r("login"),
                                 r("generate_key", 0, 0, 0, 0, 0, 0, 1, 1, 0),
                                 r("digest_init", 0, *standard("CKM_SHA256", 0)),
                                 r("digest_update"), r("digest_key", 0, 1, 0), r("digest_final"),
                                 r("sign_init", 0, *standard("CKM_SHA256_HMAC", 0), 1, 0),
                                 r("sign_update"), r("sign_final"),
                                 r("verify_init", 0, *standard("CKM_SHA256_HMAC", 0), 1, 0),
                                 r("verify"), r("finalize")],
        # The misuse checks on (the initialize record's byte after the
        # profile's), and calls that give them findings: a closed session
        # used, an operation started twice, a search started over it, a
        # session left open at C_Finalize; then the checks on under the
        # standard profile with the typical calls.
        "checked": [r("initialize", 0, 0, 1), r("open_session"), r("open_session"),
                    r("close_session"), r("get_session_info"), r("digest_init"),
                    r("digest_init"), r("find_objects_init"), r("create_object"),
                    r("destroy_object"), r("get_attribute_value"), r("finalize")],
        "checked-standard": [r("initialize", 0, 1, 1), r("open_session"), r("login"),
                             r("login"), r("find_objects_init"), r("find_objects"),
                             r("find_objects_final"), r("encrypt_init"), r("encrypt"),
                             r("close_session"), r("finalize")],
        "reinitialize": [r("initialize"), r("open_session"), r("create_object"),
                         r("initialize"), r("finalize"), r("finalize"), r("initialize"),
                         r("open_session"), r("fail_allocation", 1), r("create_object"),
                         r("open_session"), r("fail_allocation", 0), r("find_objects_init"),
                         r("finalize")],
    }


def support_seeds():
    s = ops("fuzz-support.cpp")
    r = lambda name, *args: record(s, name, *args)
    label = list(b"HTBP")
    return {
        "objects": [r("open_session"), r("create_session_object"), r("add_object"),
                    r("take_object"), r("enumerate", 1), r("enumerate", 0, 1, 2),
                    r("reset"), r("enumerate"), r("finalize"), r("initialize")],
        "parsers": [r("url_decode", 0, *b"a%20b%zz"), r("url_round_trip", 0, *b"a b\0c"),
                    r("path", 0, *b"/a/b"), r("path_build", 1, *b"/"),
                    r("path_round_trip", 4, *b"/a b"), r("constant_resolve", 9, *b"CKA_LABEL"),
                    r("constant_name", 0, 0, 3)],
        "attrs": [r("attrs_build", 0, 1, 0, 3, 0, len(label), *label), r("attrs_dup"),
                  r("attrs_merge", 0, 1, 1), r("attrs_take", 0, 3, 2, *b"ab"),
                  r("attrs_find", 0, 3), r("attrs_match"), r("attrs_remove", 0, 0, 3),
                  r("attrs_format"), r("fail_allocation", 2), r("attrs_build")],
    }


def objects_seeds():
    folder = tempfile.mkdtemp(prefix="tessik-seeds.")

    def openssl(*args):
        return subprocess.run(["openssl"] + list(args), check=True, cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def made(name):
        with open(os.path.join(folder, name), "rb") as made_file:
            return made_file.read()

    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "ec.pem")
    openssl("req", "-x509", "-key", "ec.pem", "-subj", "/CN=seed", "-days", "2", "-out", "cert.pem")
    cert_pem = made("cert.pem")
    cert_der = openssl("x509", "-in", "cert.pem", "-outform", "DER")
    ec_pem = made("ec.pem")
    rsa_pem = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024")
    with open(os.path.join(folder, "rsa.pem"), "wb") as rsa_file:
        rsa_file.write(rsa_pem)
    forms = {
        "ec-pkcs8-pem": ec_pem,
        "ec-sec1-der": openssl("ec", "-in", "ec.pem", "-outform", "DER"),
        "ec-spki-der": openssl("pkey", "-in", "ec.pem", "-pubout", "-outform", "DER"),
        "ec-params-then-key": openssl("ecparam", "-name", "secp384r1", "-genkey"),
        "p521-pkcs8-der": openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                                  "ec_paramgen_curve:P-521", "-outform", "DER"),
        "rsa-traditional-pem": openssl("pkey", "-in", "rsa.pem", "-traditional"),
        "rsa-spki-pem": openssl("pkey", "-in", "rsa.pem", "-pubout"),
        "rsa-pkcs1-public-der": openssl("rsa", "-in", "rsa.pem", "-RSAPublicKey_out",
                                        "-outform", "DER"),
        "rsa-encrypted-pem": openssl("pkey", "-in", "rsa.pem", "-aes128", "-passout",
                                     "pass:seed"),
        "secp256k1-pem": openssl("ecparam", "-name", "secp256k1", "-genkey", "-noout"),
        "ed25519-pem": openssl("genpkey", "-algorithm", "ED25519"),
    }

    def seed(objects, contents):
        return [objects.encode() + b"\0" + contents]

    seeds = {
        "cert-pem": seed('[{"class": "certificate", "label": "c", "id": {"hex": "01"}, '
                         '"value": {"pem": "x.bin"}}]', cert_pem),
        "cert-der": seed('[{"class": "certificate", "value": {"file": "x.bin"}}]', cert_der),
        "cert-written-as-is": seed('[{"class": "certificate", "value": {"file": "x.bin"}, '
                                   '"subject": "s", "as-written": true}]', cert_der),
        "cert-two-blocks": seed('[{"class": "certificate", "value": {"pem": "x.bin"}}]',
                                cert_pem + cert_pem),
        "key-pair-and-cert": seed(
            '[{"class": "private-key", "id": {"hex": "01"}, "key": {"file": "x.bin"}}, '
            '{"class": "public-key", "id": {"hex": "01"}, "key": {"file": "x.bin"}}, '
            '{"class": "certificate", "id": {"hex": "01"}, "value": {"hex": "%s"}}]'
            % cert_der.hex(), ec_pem),
        "secret-keys": seed('[{"class": "secret-key", "key-type": "aes", "value": {"hex": '
                            '"000102030405060708090a0b0c0d0e0f"}}, {"class": "secret-key", '
                            '"key-type": "generic-secret", "value": {"file": "x.bin"}}]', b"k"),
    }
    for name, contents in forms.items():
        seeds["key-" + name] = seed('[{"class": "private-key", "key": {"file": "x.bin"}}, '
                                    '{"class": "public-key", "key": {"file": "x.bin"}}]',
                                    contents)
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    os.rmdir(folder)
    return seeds


def main():
    makers = {"module": module_seeds, "support": support_seeds, "objects": objects_seeds}
    for target in sys.argv[1:] or list(makers):
        if target not in makers:
            sys.exit("seeds.py: no seeds for %r; the targets are %s" % (target, ", ".join(makers)))
        for name, records in makers[target]().items():
            write(target, name, records)
    return 0


if __name__ == "__main__":
    sys.exit(main())
