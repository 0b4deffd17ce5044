"""Runs the test vectors of docs/mechanisms.md against the built module
(under TESSIK_MECHANISMS=standard, through PyKCS11) and checks each row
twice: the module's answer against the row, and the row against Python's
cryptography package (key generations against the independent random
stream of tests/reference/ctr_drbg.py). Every standard mechanism the module
lists must have a row.

    /usr/bin/python3 mechanisms_doc_test.py DOC MODULE

Each row runs in a module loaded afresh, so that a key generation gets the
first bytes of the stream. Exit status 77 (skipped) when PyKCS11 or
cryptography cannot be imported.
"""
import hashlib
import os
import re
import struct
import sys

try:
    import PyKCS11
    from PyKCS11 import (CKA_CLASS, CKA_EXTRACTABLE, CKA_KEY_TYPE,
                         CKA_SENSITIVE, CKA_TOKEN, CKA_VALUE, CKA_VALUE_LEN,
                         CKF_RW_SESSION, CKF_SERIAL_SESSION, CKO_SECRET_KEY,
                         AES_GCM_Mechanism, Mechanism)
except ImportError as error:
    print("SKIP: %s cannot import PyKCS11 (%s); install the python3-pykcs11 "
          "package (Debian: apt-get install python3-pykcs11)"
          % (sys.executable, error))
    sys.exit(77)
try:
    from cryptography.hazmat.primitives import cmac, hashes, hmac, keywrap
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import (Cipher, algorithms,
                                                        modes)
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError as error:
    print("SKIP: %s cannot import cryptography (%s); install the "
          "python3-cryptography package" % (sys.executable, error))
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "reference"))
from ctr_drbg import CtrDrbg  # noqa: E402

SLOT = 52
PIN = "tiwa"
# The fixed seed of the token's random stream (docs/mechanisms.md).
STREAM_SEED = (b"tessik deterministic random seed", b"initialize-nonce",
               b"tessik token stream")


def vectors(doc):
    """The rows of the table under "## Test vectors": (mechanism name, key,
    parameter fields, input, output), bytes as bytes."""
    with open(doc, encoding="utf-8") as page:
        text = page.read()
    section = text.split("\n## Test vectors\n", 1)[1]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 5 or not cells[0].startswith("`CKM_"):
            continue
        name, key, parameter, data, output = cells
        fields = {}
        for item in filter(None, (p.strip() for p in parameter.split(","))):
            match = re.fullmatch(r"([a-z ]+?) (`([0-9a-f]*)`|([0-9]+))", item)
            if not match:
                raise ValueError("%s: cannot read the parameter %r" % (name, item))
            fields[match.group(1)] = (bytes.fromhex(match.group(3)) if match.group(3) is not None
                                      else int(match.group(4)))
        rows.append((name.strip("`"), bytes.fromhex(key.strip("`")), fields,
                     bytes.fromhex(data.strip("`")), bytes.fromhex(output.strip("`"))))
    return rows


DIGESTS = {"CKM_SHA_1": "sha1", "CKM_SHA224": "sha224", "CKM_SHA256": "sha256",
           "CKM_SHA384": "sha384", "CKM_SHA512": "sha512"}
HMACS = {"CKM_SHA_1_HMAC": hashes.SHA1, "CKM_SHA256_HMAC": hashes.SHA256,
         "CKM_SHA384_HMAC": hashes.SHA384, "CKM_SHA512_HMAC": hashes.SHA512}
KEY_GENERATIONS = {"CKM_GENERIC_SECRET_KEY_GEN", "CKM_AES_KEY_GEN"}

# The listed mechanisms whose rows the page does not have yet (the RSA and
# EC ones, whose vectors come with their section of the page). A row for
# one of them fails the test until its name leaves this list, and a new
# mechanism without a row fails it at once.
PENDING = {
    "CKM_RSA_PKCS_KEY_PAIR_GEN", "CKM_RSA_PKCS", "CKM_RSA_X_509", "CKM_SHA1_RSA_PKCS",
    "CKM_SHA224_RSA_PKCS", "CKM_SHA256_RSA_PKCS", "CKM_SHA384_RSA_PKCS", "CKM_SHA512_RSA_PKCS",
    "CKM_RSA_PKCS_PSS", "CKM_SHA1_RSA_PKCS_PSS", "CKM_SHA224_RSA_PKCS_PSS",
    "CKM_SHA256_RSA_PKCS_PSS", "CKM_SHA384_RSA_PKCS_PSS", "CKM_SHA512_RSA_PKCS_PSS",
    "CKM_RSA_PKCS_OAEP", "CKM_EC_KEY_PAIR_GEN", "CKM_ECDSA", "CKM_ECDSA_SHA1",
    "CKM_ECDSA_SHA224", "CKM_ECDSA_SHA256", "CKM_ECDSA_SHA384", "CKM_ECDSA_SHA512",
    "CKM_ECDH1_DERIVE",
}


def mechanism(name, fields):
    number = getattr(PyKCS11, name)
    if name == "CKM_AES_GCM":
        return AES_GCM_Mechanism(fields["iv"], fields["aad"], fields["tag bits"])
    if name == "CKM_AES_CTR":
        return Mechanism(number, struct.pack("@L16s", fields["counter bits"], fields["block"]))
    if "iv" in fields:
        return Mechanism(number, fields["iv"])
    return Mechanism(number)


def reference(name, key, fields, data):
    """What cryptography (or the independent stream) gives for the row."""
    if name in DIGESTS:
        return hashlib.new(DIGESTS[name], data).digest()
    if name in HMACS:
        mac = hmac.HMAC(key, HMACS[name]())
        mac.update(data)
        return mac.finalize()
    if name in KEY_GENERATIONS:
        return CtrDrbg(*STREAM_SEED).generate(fields["length"])
    if name == "CKM_AES_CMAC":
        mac = cmac.CMAC(algorithms.AES(key))
        mac.update(data)
        return mac.finalize()
    if name == "CKM_AES_KEY_WRAP":
        return keywrap.aes_key_wrap(key, data)
    if name == "CKM_AES_KEY_WRAP_PAD":
        return keywrap.aes_key_wrap_with_padding(key, data)
    if name == "CKM_AES_GCM":
        if fields["tag bits"] != 128:
            raise ValueError("the reference takes 128-bit tags")
        return AESGCM(key).encrypt(fields["iv"], data, fields["aad"])
    if name == "CKM_AES_CBC_PAD":
        padder = padding.PKCS7(128).padder()
        data = padder.update(data) + padder.finalize()
    mode = {"CKM_AES_ECB": lambda: modes.ECB(),
            "CKM_AES_CBC": lambda: modes.CBC(fields["iv"]),
            "CKM_AES_CBC_PAD": lambda: modes.CBC(fields["iv"]),
            "CKM_AES_CTR": lambda: modes.CTR(fields["block"])}[name]()
    worker = Cipher(algorithms.AES(key), mode).encryptor()
    return worker.update(data) + worker.finalize()


def run(module, name, key, fields, data):
    """The module's answer to the row, in a module loaded afresh."""
    os.environ["TESSIK_MECHANISMS"] = "standard"
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(module)
    try:
        session = pkcs11.openSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION)
        session.login(PIN)
        m = mechanism(name, fields)
        if name in DIGESTS:
            return bytes(session.digest(data, m))
        if name in KEY_GENERATIONS:
            made = session.generateKey([(CKA_TOKEN, False), (CKA_VALUE_LEN, fields["length"]),
                                        (CKA_SENSITIVE, False), (CKA_EXTRACTABLE, True)], m)
            return bytes(session.getAttributeValue(made, [CKA_VALUE], allAsBinary=True)[0])
        key_type = PyKCS11.CKK_GENERIC_SECRET if name in HMACS else PyKCS11.CKK_AES
        handle = session.createObject([(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, key_type),
                                       (CKA_TOKEN, False), (CKA_VALUE, key)])
        if name in HMACS or name == "CKM_AES_CMAC":
            out = bytes(session.sign(handle, data, m))
            if not session.verify(handle, data, out, mechanism(name, fields)):
                raise AssertionError("%s: the module refuses its own MAC" % name)
            return out
        out = bytes(session.encrypt(handle, data, m))
        back = bytes(session.decrypt(handle, out, mechanism(name, fields)))
        if back != data:
            raise AssertionError("%s: decrypting gives %s" % (name, back.hex()))
        return out
    finally:
        pkcs11.lib.Unload()


def listed_mechanisms(module):
    os.environ["TESSIK_MECHANISMS"] = "standard"
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(module)
    try:
        return [m for m in pkcs11.getMechanismList(SLOT)
                if isinstance(m, str) and not m.startswith("CKM_VENDOR_DEFINED")]
    finally:
        pkcs11.lib.Unload()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mechanisms_doc_test.py DOC MODULE")
    doc, module = sys.argv[1:]
    rows = vectors(doc)
    failures = []
    for name, key, fields, data, output in rows:
        theirs = reference(name, key, fields, data)
        if theirs != output:
            failures.append("%s: the page says %s, cryptography %s" % (name, output.hex(),
                                                                     theirs.hex()))
        ours = run(module, name, key, fields, data)
        if ours != output:
            failures.append("%s: the page says %s, the module %s" % (name, output.hex(),
                                                                   ours.hex()))
        print("ok %s" % name)
    covered = {row[0] for row in rows}
    missing = sorted(set(listed_mechanisms(module)) - covered - PENDING)
    if missing:
        failures.append("no test vector for %s" % ", ".join(missing))
    done = sorted(covered & PENDING)
    if done:
        failures.append("rows for %s: take them out of PENDING" % ", ".join(done))
    for failure in failures:
        print("FAIL " + failure)
    print("%d vectors, %d failures" % (len(rows), len(failures)))
    sys.exit(1 if failures or not rows else 0)


if __name__ == "__main__":
    main()
