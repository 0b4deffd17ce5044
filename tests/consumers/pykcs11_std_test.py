"""Drives the standard mechanisms of the built module (TESSIK_MECHANISMS=
standard) through PyKCS11, and checks every result with Python's own
cryptography package: digests, HMAC, AES in each mode, CMAC, the key wraps,
key generation; that two processes running the same calls get the same
bytes; and that the fault rules and the trace see these calls as any other.

    /usr/bin/python3 pykcs11_std_test.py MODULE [unittest options]

Each test loads the module afresh. Exit status 77 (skipped) when PyKCS11 or
cryptography cannot be imported.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import PyKCS11
    from PyKCS11 import (CKA_CLASS, CKA_ENCRYPT, CKA_EXTRACTABLE,
                         CKA_KEY_TYPE, CKA_LABEL, CKA_SENSITIVE, CKA_TOKEN,
                         CKA_VALUE, CKA_VALUE_LEN, CKF_RW_SESSION,
                         CKF_SERIAL_SESSION, CKK_AES, CKK_GENERIC_SECRET,
                         CKO_SECRET_KEY, AES_GCM_Mechanism, Mechanism,
                         PyKCS11Error)
    from PyKCS11 import (CKM_AES_CBC, CKM_AES_CBC_PAD, CKM_AES_CMAC,
                         CKM_AES_CTR, CKM_AES_ECB, CKM_AES_GCM,
                         CKM_AES_KEY_GEN, CKM_AES_KEY_WRAP,
                         CKM_AES_KEY_WRAP_PAD, CKM_GENERIC_SECRET_KEY_GEN,
                         CKM_SHA224, CKM_SHA256, CKM_SHA256_HMAC, CKM_SHA384,
                         CKM_SHA384_HMAC, CKM_SHA512, CKM_SHA512_HMAC,
                         CKM_SHA_1, CKM_SHA_1_HMAC)
    from PyKCS11 import (CKR_DEVICE_ERROR,
                         CKR_ENCRYPTED_DATA_INVALID, CKR_KEY_TYPE_INCONSISTENT,
                         CKR_KEY_UNEXTRACTABLE)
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

SLOT = 52
PIN = "tiwa"
MODULE = None

# Data of every length class the modes care about.
DATA = bytes(range(77))
IV = bytes(range(16))
NONCE = bytes.fromhex("cafebabefacedbaddecaf888")
AAD = b"additional data"

DIGESTS = [(CKM_SHA_1, "sha1"), (CKM_SHA224, "sha224"),
           (CKM_SHA256, "sha256"), (CKM_SHA384, "sha384"),
           (CKM_SHA512, "sha512")]
HMACS = [(CKM_SHA_1_HMAC, hashes.SHA1), (CKM_SHA256_HMAC, hashes.SHA256),
         (CKM_SHA384_HMAC, hashes.SHA384), (CKM_SHA512_HMAC, hashes.SHA512)]


def ctr_mechanism(counter_bits, block):
    """CKM_AES_CTR with its CK_AES_CTR_PARAMS: a CK_ULONG, then the block."""
    return Mechanism(CKM_AES_CTR, struct.pack("@L16s", counter_bits, block))


def reference(mode, key, data, encrypt=True):
    """What cryptography makes of `data` in one of the token's modes."""
    if mode == "GCM":
        aead = AESGCM(key)
        return (aead.encrypt(NONCE, data, AAD) if encrypt
                else aead.decrypt(NONCE, data, AAD))
    chosen = {"ECB": modes.ECB(), "CBC": modes.CBC(IV),
              "CBC_PAD": modes.CBC(IV), "CTR": modes.CTR(IV)}[mode]
    cipher = Cipher(algorithms.AES(key), chosen)
    if encrypt:
        if mode == "CBC_PAD":
            padder = padding.PKCS7(128).padder()
            data = padder.update(data) + padder.finalize()
        worker = cipher.encryptor()
        return worker.update(data) + worker.finalize()
    worker = cipher.decryptor()
    out = worker.update(data) + worker.finalize()
    if mode == "CBC_PAD":
        unpadder = padding.PKCS7(128).unpadder()
        out = unpadder.update(out) + unpadder.finalize()
    return out


MODES = {
    "ECB": (lambda: Mechanism(CKM_AES_ECB), 64),
    "CBC": (lambda: Mechanism(CKM_AES_CBC, IV), 64),
    "CBC_PAD": (lambda: Mechanism(CKM_AES_CBC_PAD, IV), 77),
    "CTR": (lambda: ctr_mechanism(128, IV), 77),
    "GCM": (lambda: AES_GCM_Mechanism(NONCE, AAD, 128), 77),
}


def open_token(module):
    """The module loaded under the profile, a read-write session, logged
    in: (library, session)."""
    os.environ["TESSIK_MECHANISMS"] = "standard"
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(module)
    session = pkcs11.openSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION)
    session.login(PIN)
    return pkcs11, session


def generate(session, mechanism, length, **flags):
    """A session secret key of `length` bytes; readable unless the flags
    say otherwise."""
    template = [(CKA_TOKEN, False), (CKA_VALUE_LEN, length),
                (CKA_SENSITIVE, flags.get("sensitive", False)),
                (CKA_EXTRACTABLE, flags.get("extractable", True))]
    return session.generateKey(template, Mechanism(mechanism))


def value(session, key):
    return bytes(session.getAttributeValue(key, [CKA_VALUE])[0])


def create_key(session, key_type, key_value):
    return session.createObject([(CKA_CLASS, CKO_SECRET_KEY),
                                 (CKA_KEY_TYPE, key_type),
                                 (CKA_TOKEN, False), (CKA_VALUE, key_value)])


def transcript(module):
    """Every result of a fixed sequence of calls, as lines of hex: generated
    keys, ciphertexts, MACs, wrapped keys. Another process running it gets
    the same lines."""
    pkcs11, session = open_token(module)
    lines = []
    try:
        for length in (16, 24, 32):
            key = generate(session, CKM_AES_KEY_GEN, length)
            lines.append("AES-%d key %s" % (length * 8, value(session, key).hex()))
            for mode, (mechanism, size) in MODES.items():
                out = bytes(session.encrypt(key, DATA[:size], mechanism()))
                lines.append("AES-%d %s %s" % (length * 8, mode, out.hex()))
            mac = bytes(session.sign(key, DATA, Mechanism(CKM_AES_CMAC)))
            lines.append("AES-%d CMAC %s" % (length * 8, mac.hex()))
        secret = generate(session, CKM_GENERIC_SECRET_KEY_GEN, 40)
        lines.append("generic key %s" % value(session, secret).hex())
        for mechanism, _ in HMACS:
            mac = bytes(session.sign(secret, DATA, Mechanism(mechanism)))
            lines.append("HMAC %#x %s" % (mechanism, mac.hex()))
        kek = generate(session, CKM_AES_KEY_GEN, 32)
        for mechanism in (CKM_AES_KEY_WRAP, CKM_AES_KEY_WRAP_PAD):
            wrapped = bytes(session.wrapKey(kek, secret, Mechanism(mechanism)))
            lines.append("wrap %#x %s" % (mechanism, wrapped.hex()))
    finally:
        session.logout()
        session.closeSession()
        pkcs11.lib.Unload()
    return lines


class StdTest(unittest.TestCase):
    """A freshly loaded module under the profile for every test."""

    def setUp(self):
        self.pkcs11, self.session = open_token(MODULE)

    def tearDown(self):
        self.session.closeSession()
        self.pkcs11.lib.Unload()
        del self.pkcs11
        for name in ("TESSIK_MECHANISMS", "TESSIK_FAIL", "TESSIK_TRACE"):
            os.environ.pop(name, None)

    def assertFails(self, code, call, *args):
        with self.assertRaises(PyKCS11Error) as raised:
            call(*args)
        self.assertEqual(code, raised.exception.value)

    def test_mechanisms_follow_the_vendor_ones(self):
        types = list(self.pkcs11.getMechanismList(SLOT))
        self.assertEqual(["CKM_VENDOR_DEFINED_0x1", "CKM_VENDOR_DEFINED_0x2"], types[:2])
        for name in ("CKM_SHA256", "CKM_SHA256_HMAC", "CKM_AES_GCM",
                     "CKM_AES_KEY_WRAP_PAD", "CKM_AES_KEY_GEN"):
            self.assertIn(name, types)
        info = self.pkcs11.getMechanismInfo(SLOT, "CKM_AES_GCM")
        self.assertEqual((16, 32), (info.ulMinKeySize, info.ulMaxKeySize))
        self.assertEqual(PyKCS11.CKF_ENCRYPT | PyKCS11.CKF_DECRYPT, info.flags)

    def test_digests(self):
        key = create_key(self.session, CKK_GENERIC_SECRET, b"a key to digest")
        for mechanism, name in DIGESTS:
            with self.subTest(name):
                want = hashlib.new(name, DATA).digest()
                self.assertEqual(want, bytes(self.session.digest(DATA, Mechanism(mechanism))))
                parts = self.session.digestSession(Mechanism(mechanism))
                parts.update(DATA[:10])
                parts.update(DATA[10:])
                parts.digestKey(key)
                self.assertEqual(hashlib.new(name, DATA + b"a key to digest").digest(),
                                 bytes(parts.final()))

    def test_hmac(self):
        key = generate(self.session, CKM_GENERIC_SECRET_KEY_GEN, 40)
        raw = value(self.session, key)
        self.assertEqual(40, len(raw))
        for mechanism, algorithm in HMACS:
            with self.subTest(algorithm.name):
                reference_mac = hmac.HMAC(raw, algorithm())
                reference_mac.update(DATA)
                want = reference_mac.finalize()
                mac = bytes(self.session.sign(key, DATA, Mechanism(mechanism)))
                self.assertEqual(want, mac)
                self.assertTrue(self.session.verify(key, DATA, mac, Mechanism(mechanism)))
                forged = bytes([mac[0] ^ 1]) + mac[1:]
                self.assertFalse(self.session.verify(key, DATA, forged, Mechanism(mechanism)))

    def test_aes_modes(self):
        for length in (16, 24, 32):
            key = generate(self.session, CKM_AES_KEY_GEN, length)
            raw = value(self.session, key)
            self.assertEqual(length, len(raw))
            for mode, (mechanism, size) in MODES.items():
                with self.subTest("AES-%d %s" % (length * 8, mode)):
                    data = DATA[:size]
                    sealed = bytes(self.session.encrypt(key, data, mechanism()))
                    self.assertEqual(reference(mode, raw, data), sealed)
                    theirs = reference(mode, raw, data[::-1])
                    self.assertEqual(data[::-1],
                                     bytes(self.session.decrypt(key, theirs, mechanism())))
            with self.subTest("AES-%d CMAC" % (length * 8)):
                reference_mac = cmac.CMAC(algorithms.AES(raw))
                reference_mac.update(DATA)
                self.assertEqual(reference_mac.finalize(),
                                 bytes(self.session.sign(key, DATA, Mechanism(CKM_AES_CMAC))))

    def test_gcm_refuses_a_forged_tag(self):
        key = generate(self.session, CKM_AES_KEY_GEN, 16)
        sealed = AESGCM(value(self.session, key)).encrypt(NONCE, DATA, AAD)
        forged = sealed[:-1] + bytes([sealed[-1] ^ 1])
        self.assertFails(CKR_ENCRYPTED_DATA_INVALID, self.session.decrypt, key, forged,
                         AES_GCM_Mechanism(NONCE, AAD, 128))

    def test_key_wraps(self):
        kek = generate(self.session, CKM_AES_KEY_GEN, 32)
        raw_kek = value(self.session, kek)
        for length, mechanism, wrap in ((32, CKM_AES_KEY_WRAP, keywrap.aes_key_wrap),
                                        (20, CKM_AES_KEY_WRAP_PAD,
                                         keywrap.aes_key_wrap_with_padding)):
            with self.subTest(mechanism):
                secret = generate(self.session, CKM_GENERIC_SECRET_KEY_GEN, length)
                raw = value(self.session, secret)
                wrapped = bytes(self.session.wrapKey(kek, secret, Mechanism(mechanism)))
                self.assertEqual(wrap(raw_kek, raw), wrapped)
                back = self.session.unwrapKey(
                    kek, wrapped,
                    [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                     (CKA_TOKEN, False), (CKA_SENSITIVE, False), (CKA_EXTRACTABLE, True),
                     (CKA_LABEL, "unwrapped")],
                    Mechanism(mechanism))
                self.assertEqual(raw, value(self.session, back))

    def test_key_rules(self):
        locked = generate(self.session, CKM_AES_KEY_GEN, 16, sensitive=True, extractable=False)
        # PyKCS11 answers None for an attribute the token calls sensitive.
        self.assertEqual([None], self.session.getAttributeValue(locked, [CKA_VALUE]))
        kek = generate(self.session, CKM_AES_KEY_GEN, 16)
        self.assertFails(CKR_KEY_UNEXTRACTABLE, self.session.wrapKey, kek, locked,
                         Mechanism(CKM_AES_KEY_WRAP))
        secret = generate(self.session, CKM_GENERIC_SECRET_KEY_GEN, 16)
        self.assertFails(CKR_KEY_TYPE_INCONSISTENT, self.session.encrypt, secret, DATA[:16],
                         Mechanism(CKM_AES_ECB))
        self.assertEqual(16, len(self.session.encrypt(locked, DATA[:16],
                                                      Mechanism(CKM_AES_ECB))))

    def test_two_processes_give_the_same_bytes(self):
        runs = [subprocess.run([sys.executable, __file__, MODULE, "--transcript"],
                               capture_output=True, check=True).stdout
                for _ in range(2)]
        self.assertGreater(len(runs[0].splitlines()), 20)
        self.assertEqual(runs[0], runs[1])

    def test_fault_rule_and_trace(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "calls.jsonl")
            self.session.closeSession()
            self.pkcs11.lib.Unload()
            os.environ["TESSIK_FAIL"] = "C_Encrypt@2=CKR_DEVICE_ERROR"
            os.environ["TESSIK_TRACE"] = trace
            try:
                self.pkcs11, self.session = open_token(MODULE)
                key = generate(self.session, CKM_AES_KEY_GEN, 16)
                # PyKCS11 calls C_Encrypt twice for one result: the length,
                # then the bytes; the second fails.
                self.assertFails(CKR_DEVICE_ERROR, self.session.encrypt, key, DATA,
                                 AES_GCM_Mechanism(NONCE, AAD, 128))
                self.session.closeSession()
                self.pkcs11.lib.Unload()
            finally:
                os.environ.pop("TESSIK_FAIL")
                os.environ.pop("TESSIK_TRACE")
                self.pkcs11, self.session = open_token(MODULE)
            with open(trace) as lines:
                calls = [json.loads(line) for line in lines]
        inits = [c for c in calls if c["fn"] == "C_EncryptInit"]
        self.assertEqual(1, len(inits))
        # The trace names the mechanisms the token's constant tables name;
        # CKM_AES_GCM (0x1087) is not among them.
        self.assertEqual({"mechanism": "0x00001087", "ulParameterLen": 48},
                         inits[0]["args"]["pMechanism"])
        encrypts = [c for c in calls if c["fn"] == "C_Encrypt"]
        self.assertEqual(["CKR_OK", "CKR_DEVICE_ERROR"], [c["rv"] for c in encrypts])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: pykcs11_std_test.py MODULE [unittest options | --transcript]")
    MODULE = sys.argv.pop(1)
    if sys.argv[1:] == ["--transcript"]:
        for line in transcript(MODULE):
            print(line)
        sys.exit(0)
    unittest.main()
