"""Runs the test vectors of docs/mechanisms.md against the built module
(under TESSIK_MECHANISMS=standard, through PyKCS11) and checks each row
twice: the module's answer against the row, and the row against Python's
cryptography package (key generations against the independent random
stream of tests/reference/ctr_drbg.py). Every standard mechanism the module
lists must have a row.

    /usr/bin/python3 mechanisms_doc_test.py DOC MODULE

Each row runs in a module loaded afresh, so that a key generation gets the
first bytes of the stream. The RSA and EC rows name a key of the page's
"### Test keys", which the module reads from an objects file; their
signatures and ciphertexts, where the mechanism is randomized, are those
the token's random stream gives, and cryptography verifies or decrypts
them. Exit status 77 (skipped) when PyKCS11 or cryptography cannot be
imported.
"""
import hashlib
import json
import os
import re
import struct
import sys
import tempfile

try:
    import PyKCS11
    from PyKCS11 import (CKA_CLASS, CKA_EXTRACTABLE, CKA_KEY_TYPE,
                         CKA_SENSITIVE, CKA_TOKEN, CKA_VALUE, CKA_VALUE_LEN,
                         CKF_RW_SESSION, CKF_SERIAL_SESSION, CKO_SECRET_KEY,
                         AES_GCM_Mechanism, Mechanism)
    from PyKCS11 import (CKA_EC_PARAMS, CKA_EC_POINT, CKA_LABEL, CKA_MODULUS,
                         CKA_MODULUS_BITS, CKA_PRIME_1, CKA_PRIME_2,
                         CKA_PRIVATE_EXPONENT, CKA_PUBLIC_EXPONENT,
                         CKO_PRIVATE_KEY, CKO_PUBLIC_KEY,
                         ECDH1_DERIVE_Mechanism, RSA_PSS_Mechanism,
                         RSAOAEPMechanism)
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
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec, rsa, utils
    from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
except ImportError as error:
    print("SKIP: %s cannot import cryptography (%s); install the "
          "python3-cryptography package" % (sys.executable, error))
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "reference"))
from ctr_drbg import CtrDrbg  # noqa: E402

SLOT = 52
PIN = "tiwa"
# The PEM files of the page's "### Test keys", by name.
KEYS = {}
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
            match = re.fullmatch(r"([a-z ]+?) (`([0-9a-f]*)`|([0-9]+)|`(CK[A-Z]_\w+)`)", item)
            if not match:
                raise ValueError("%s: cannot read the parameter %r" % (name, item))
            fields[match.group(1)] = (bytes.fromhex(match.group(3)) if match.group(3) is not None
                                      else int(match.group(4)) if match.group(4) is not None
                                      else getattr(PyKCS11, match.group(5)))
        key = key.strip("`")
        # a key of "### Test keys" by its file name, or a secret's hex
        key = key if key.endswith(".pem") else bytes.fromhex(key)
        rows.append((name.strip("`"), key, fields,
                     bytes.fromhex(data.strip("`")), bytes.fromhex(output.strip("`"))))
    return rows


def test_keys(doc):
    """The PEM files of "### Test keys": each fenced block after its
    `<!-- file: NAME.pem -->` line."""
    with open(doc, encoding="utf-8") as page:
        text = page.read()
    section = text.split("\n### Test keys\n", 1)[1].split("\n## ", 1)[0]
    return {name: pem.encode() for name, pem in
            re.findall(r"<!-- file: ([\w-]+\.pem) -->\n```\n(.*?)```", section, re.S)}


DIGESTS = {"CKM_SHA_1": "sha1", "CKM_SHA224": "sha224", "CKM_SHA256": "sha256",
           "CKM_SHA384": "sha384", "CKM_SHA512": "sha512"}
HMACS = {"CKM_SHA_1_HMAC": hashes.SHA1, "CKM_SHA256_HMAC": hashes.SHA256,
         "CKM_SHA384_HMAC": hashes.SHA384, "CKM_SHA512_HMAC": hashes.SHA512}
KEY_GENERATIONS = {"CKM_GENERIC_SECRET_KEY_GEN", "CKM_AES_KEY_GEN"}

# The listed mechanisms whose rows the page does not have yet (the RSA and
# EC ones, whose vectors come with their section of the page). A row for
# one of them fails the test until its name leaves this list, and a new
# mechanism without a row fails it at once.
PENDING = set()

# The RSA and EC rows: their families, and the hashes their mechanisms use.
HASH_CLASSES = {PyKCS11.CKM_SHA_1: hashes.SHA1, PyKCS11.CKM_SHA224: hashes.SHA224,
                PyKCS11.CKM_SHA256: hashes.SHA256, PyKCS11.CKM_SHA384: hashes.SHA384,
                PyKCS11.CKM_SHA512: hashes.SHA512}
MGF_CLASSES = {PyKCS11.CKG_MGF1_SHA1: hashes.SHA1, PyKCS11.CKG_MGF1_SHA224: hashes.SHA224,
               PyKCS11.CKG_MGF1_SHA256: hashes.SHA256, PyKCS11.CKG_MGF1_SHA384: hashes.SHA384,
               PyKCS11.CKG_MGF1_SHA512: hashes.SHA512}
RSA_PKCS1_HASHING = {"CKM_SHA1_RSA_PKCS": hashes.SHA1, "CKM_SHA224_RSA_PKCS": hashes.SHA224,
                     "CKM_SHA256_RSA_PKCS": hashes.SHA256, "CKM_SHA384_RSA_PKCS": hashes.SHA384,
                     "CKM_SHA512_RSA_PKCS": hashes.SHA512}
RSA_PSS = {"CKM_RSA_PKCS_PSS", "CKM_SHA1_RSA_PKCS_PSS", "CKM_SHA224_RSA_PKCS_PSS",
           "CKM_SHA256_RSA_PKCS_PSS", "CKM_SHA384_RSA_PKCS_PSS", "CKM_SHA512_RSA_PKCS_PSS"}
ECDSA = {"CKM_ECDSA": None, "CKM_ECDSA_SHA1": hashes.SHA1, "CKM_ECDSA_SHA224": hashes.SHA224,
         "CKM_ECDSA_SHA256": hashes.SHA256, "CKM_ECDSA_SHA384": hashes.SHA384,
         "CKM_ECDSA_SHA512": hashes.SHA512}
PAIR_GENERATIONS = {"CKM_RSA_PKCS_KEY_PAIR_GEN", "CKM_EC_KEY_PAIR_GEN"}


def mechanism(name, fields):
    number = getattr(PyKCS11, name)
    if name in RSA_PSS:
        return RSA_PSS_Mechanism(number, fields["hash"], fields["mgf"], fields["salt"])
    if name == "CKM_RSA_PKCS_OAEP":
        return RSAOAEPMechanism(fields["hash"], fields["mgf"], fields.get("label"))
    if name == "CKM_ECDH1_DERIVE":
        return ECDH1_DERIVE_Mechanism(fields["public"], fields["kdf"])
    if name == "CKM_AES_GCM":
        return AES_GCM_Mechanism(fields["iv"], fields["aad"], fields["tag bits"])
    if name == "CKM_AES_CTR":
        return Mechanism(number, struct.pack("@L16s", fields["counter bits"], fields["block"]))
    if "iv" in fields:
        return Mechanism(number, fields["iv"])
    return Mechanism(number)


def asym_check(name, key, fields, data, output):
    """The problem cryptography finds with an RSA or EC row, or None: a
    deterministic output is made again, a randomized one verified or
    decrypted."""
    if name in PAIR_GENERATIONS:
        return None  # run() checks the generated pair's two halves
    private = serialization.load_pem_private_key(KEYS[key], None)
    public = private.public_key()
    try:
        if name == "CKM_RSA_PKCS":
            again = private.sign(data[19:], asym_padding.PKCS1v15(),
                                 utils.Prehashed(hashes.SHA256()))
            return None if again == output else "cryptography signs %s" % again.hex()
        if name in RSA_PKCS1_HASHING:
            again = private.sign(data, asym_padding.PKCS1v15(), RSA_PKCS1_HASHING[name]())
            return None if again == output else "cryptography signs %s" % again.hex()
        if name == "CKM_RSA_X_509":
            numbers = private.private_numbers()
            again = pow(int.from_bytes(data, "big"), numbers.d, numbers.public_numbers.n)
            return None if again == int.from_bytes(output, "big") else "the power differs"
        if name in RSA_PSS:
            digest_class = HASH_CLASSES[fields["hash"]]
            scheme = asym_padding.PSS(mgf=asym_padding.MGF1(MGF_CLASSES[fields["mgf"]]()),
                                      salt_length=fields["salt"])
            algorithm = (utils.Prehashed(digest_class()) if name == "CKM_RSA_PKCS_PSS"
                         else digest_class())
            public.verify(output, data, scheme, algorithm)
            return None
        if name == "CKM_RSA_PKCS_OAEP":
            plain = private.decrypt(output, asym_padding.OAEP(
                mgf=asym_padding.MGF1(MGF_CLASSES[fields["mgf"]]()),
                algorithm=HASH_CLASSES[fields["hash"]](), label=fields.get("label")))
            return None if plain == data else "cryptography decrypts %s" % plain.hex()
        if name in ECDSA:
            half = len(output) // 2
            der = utils.encode_dss_signature(int.from_bytes(output[:half], "big"),
                                             int.from_bytes(output[half:], "big"))
            algorithm = (utils.Prehashed(hashes.SHA256()) if ECDSA[name] is None
                         else ECDSA[name]())
            public.verify(der, data, ec.ECDSA(algorithm))
            return None
        if name == "CKM_ECDH1_DERIVE":
            peer = ec.EllipticCurvePublicKey.from_encoded_point(private.curve, fields["public"])
            again = private.exchange(ec.ECDH(), peer)
            return None if again == output else "cryptography derives %s" % again.hex()
    except Exception as error:  # cryptography refuses the row
        return "cryptography: %r" % error
    return "no check for this row"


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


def objects_file(folder):
    """An objects file with each test key as a private and a public key
    object, labelled with its file name, the private one allowed to derive
    (which a key from a file is not by default); the keys beside it."""
    objects = []
    for name, pem in KEYS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(pem)
        objects.append({"class": "private-key", "label": name, "key": {"file": name},
                        "derive": True})
        objects.append({"class": "public-key", "label": name, "key": {"file": name}})
    path = os.path.join(folder, "objects.json")
    with open(path, "w") as out:
        json.dump(objects, out)
    return path


def run_pair_generation(session, name, fields):
    """The first pair generated after C_Initialize, exportable; its public
    value (the modulus, the point), once its private half is shown to
    match it."""
    exportable = [(CKA_SENSITIVE, False), (CKA_EXTRACTABLE, True)]
    value = lambda obj, attribute: bytes(
        session.getAttributeValue(obj, [attribute], allAsBinary=True)[0])
    if name == "CKM_RSA_PKCS_KEY_PAIR_GEN":
        public, private = session.generateKeyPair(
            [(CKA_MODULUS_BITS, fields["modulus bits"])], exportable,
            mecha=Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN))
        n = int.from_bytes(value(public, CKA_MODULUS), "big")
        e = int.from_bytes(value(public, CKA_PUBLIC_EXPONENT), "big")
        p = int.from_bytes(value(private, CKA_PRIME_1), "big")
        q = int.from_bytes(value(private, CKA_PRIME_2), "big")
        d = int.from_bytes(value(private, CKA_PRIVATE_EXPONENT), "big")
        # cryptography checks that the numbers make one key
        rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                              rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, n)).private_key()
        if n.bit_length() != fields["modulus bits"]:
            raise AssertionError("%s: a modulus of %d bits" % (name, n.bit_length()))
        return value(public, CKA_MODULUS)
    public, private = session.generateKeyPair(
        [(CKA_EC_PARAMS, fields["curve"])], exportable,
        mecha=Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN))
    point = value(public, CKA_EC_POINT)
    key = ec.derive_private_key(int.from_bytes(value(private, CKA_VALUE), "big"),
                                ec.SECP256R1())
    if point[2:] != key.public_key().public_bytes(serialization.Encoding.X962,
                                                  serialization.PublicFormat.UncompressedPoint):
        raise AssertionError("%s: the private scalar makes another point" % name)
    return point


def run_asym(session, name, key, fields, data):
    """The module's answer to an RSA or EC row, with the key the objects
    file put on the token."""
    found = {}
    for object_class in (CKO_PRIVATE_KEY, CKO_PUBLIC_KEY):
        handles = session.findObjects([(CKA_CLASS, object_class), (CKA_LABEL, key)])
        if len(handles) != 1:
            raise AssertionError("%s: %d objects for %s" % (name, len(handles), key))
        found[object_class] = handles[0]
    if name == "CKM_ECDH1_DERIVE":
        secret = session.deriveKey(found[CKO_PRIVATE_KEY], [
            (CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, PyKCS11.CKK_GENERIC_SECRET),
            (CKA_SENSITIVE, False), (CKA_EXTRACTABLE, True)], mechanism(name, fields))
        return bytes(session.getAttributeValue(secret, [CKA_VALUE], allAsBinary=True)[0])
    if name == "CKM_RSA_PKCS_OAEP":
        out = bytes(session.encrypt(found[CKO_PUBLIC_KEY], data, mechanism(name, fields)))
        back = bytes(session.decrypt(found[CKO_PRIVATE_KEY], out, mechanism(name, fields)))
        if back != data:
            raise AssertionError("%s: decrypting gives %s" % (name, back.hex()))
        return out
    out = bytes(session.sign(found[CKO_PRIVATE_KEY], data, mechanism(name, fields)))
    if not session.verify(found[CKO_PUBLIC_KEY], data, out, mechanism(name, fields)):
        raise AssertionError("%s: the module refuses its own signature" % name)
    return out


def run(module, name, key, fields, data):
    """The module's answer to the row, in a module loaded afresh."""
    os.environ["TESSIK_MECHANISMS"] = "standard"
    folder = tempfile.mkdtemp(prefix="tessik-vectors.")
    if isinstance(key, str):
        os.environ["TESSIK_OBJECTS"] = objects_file(folder)
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(module)
    os.environ.pop("TESSIK_OBJECTS", None)
    try:
        session = pkcs11.openSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION)
        session.login(PIN)
        if name in PAIR_GENERATIONS:
            return run_pair_generation(session, name, fields)
        if isinstance(key, str):
            return run_asym(session, name, key, fields, data)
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
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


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
    KEYS.update(test_keys(doc))
    rows = vectors(doc)
    failures = []
    for name, key, fields, data, output in rows:
        if isinstance(key, str) or name in PAIR_GENERATIONS:
            problem = asym_check(name, key, fields, data, output)
            if problem:
                failures.append("%s: %s" % (name, problem))
        else:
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
