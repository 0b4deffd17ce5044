"""Reads, through PyKCS11, every attribute that the module derives for an
RSA and two EC key pairs and their certificates given as PEM files in a
TESSIK_OBJECTS file, and compares each with what Python's cryptography
and openssl say of the same files.

    /usr/bin/python3 pykcs11_derive_test.py MODULE [unittest options]

The keys and certificates are made by openssl when the test starts.

Exit status 77 (skipped) when PyKCS11, cryptography or openssl is missing.
"""
import datetime
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import PyKCS11
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec, rsa
except ImportError as error:
    print("SKIP: %s cannot import PyKCS11 or cryptography (%s); install the "
          "python3-pykcs11 and python3-cryptography packages (Debian: apt-get "
          "install python3-pykcs11 python3-cryptography)" % (sys.executable, error))
    sys.exit(77)
if shutil.which("openssl") is None:
    print("SKIP: no openssl; install the openssl package (Debian: apt-get install openssl)")
    sys.exit(77)

SLOT = 52
PIN = "tiwa"
MODULE = None

# Attribute types, by number, so that none depends on the binding's tables.
CKA = dict(CLASS=0x0, TOKEN=0x1, PRIVATE=0x2, LABEL=0x3, VALUE=0x11,
           CERTIFICATE_TYPE=0x80, ISSUER=0x81, SERIAL_NUMBER=0x82, TRUSTED=0x86,
           CERTIFICATE_CATEGORY=0x87, JAVA_MIDP_SECURITY_DOMAIN=0x88, URL=0x89,
           HASH_OF_SUBJECT_PUBLIC_KEY=0x8A, HASH_OF_ISSUER_PUBLIC_KEY=0x8B,
           NAME_HASH_ALGORITHM=0x8C, CHECK_VALUE=0x90, KEY_TYPE=0x100, SUBJECT=0x101,
           ID=0x102, SENSITIVE=0x103, ENCRYPT=0x104, DECRYPT=0x105, WRAP=0x106,
           UNWRAP=0x107, SIGN=0x108, SIGN_RECOVER=0x109, VERIFY=0x10A,
           VERIFY_RECOVER=0x10B, DERIVE=0x10C, START_DATE=0x110, END_DATE=0x111,
           MODULUS=0x120, MODULUS_BITS=0x121, PUBLIC_EXPONENT=0x122,
           PRIVATE_EXPONENT=0x123, PRIME_1=0x124, PRIME_2=0x125, EXPONENT_1=0x126,
           EXPONENT_2=0x127, COEFFICIENT=0x128, PUBLIC_KEY_INFO=0x129,
           EXTRACTABLE=0x162, LOCAL=0x163, NEVER_EXTRACTABLE=0x164,
           ALWAYS_SENSITIVE=0x165, KEY_GEN_MECHANISM=0x166, MODIFIABLE=0x170,
           COPYABLE=0x171, DESTROYABLE=0x172, EC_PARAMS=0x180, EC_POINT=0x181,
           ALWAYS_AUTHENTICATE=0x202, WRAP_WITH_TRUSTED=0x210)

YES, NO = b"\x01", b"\x00"


def ulong(value):
    return struct.pack("@L", value)


def big(value, width=0):
    return value.to_bytes(width or (value.bit_length() + 7) // 8, "big")


def der_length(n):
    return bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else b"\x82" + n.to_bytes(2, "big")


def der_integer(value):
    body = value.to_bytes(value.bit_length() // 8 + 1, "big", signed=True)
    return b"\x02" + der_length(len(body)) + body


def openssl(*args):
    return subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


def spki(key):
    return key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo)


class Pair:
    """A key file, its certificate, and what the token must say of them."""

    def __init__(self, folder, name, make_key, curve=None):
        self.name, self.curve = name, curve
        self.key_path = os.path.join(folder, name + ".pem")
        self.cert_path = os.path.join(folder, name + "-cert.pem")
        make_key(self.key_path)
        openssl("req", "-x509", "-key", self.key_path, "-subj", "/CN=%s/O=tessik" % name,
                "-days", "30", "-set_serial", "0x9f" + "00" * 15, "-out", self.cert_path)
        with open(self.key_path, "rb") as key:
            self.key = serialization.load_pem_private_key(key.read(), None)
        with open(self.cert_path, "rb") as cert:
            self.cert = x509.load_pem_x509_certificate(cert.read())
        self.id = hashlib.sha1(name.encode()).digest()[:4]

    def objects(self):
        return [
            '{"class": "%s", "label": "%s", "id": {"hex": "%s"}, "%s": {"%s": "%s"}}'
            % (klass, self.name, self.id.hex(), member, form, path)
            for klass, member, form, path in (
                ("private-key", "key", "file", self.key_path),
                ("public-key", "key", "file", self.key_path),
                ("certificate", "value", "pem", self.cert_path))]

    def storage(self, klass, private):
        return {"CLASS": ulong(klass), "TOKEN": YES, "PRIVATE": YES if private else NO,
                "MODIFIABLE": YES, "COPYABLE": YES, "DESTROYABLE": YES,
                "LABEL": self.name.encode(), "ID": self.id}

    def key_common(self):
        return {"KEY_TYPE": ulong(0 if self.curve is None else 3), "START_DATE": b"",
                "END_DATE": b"", "DERIVE": NO, "LOCAL": NO,
                "KEY_GEN_MECHANISM": ulong(2 ** (8 * struct.calcsize("@L")) - 1),
                "SUBJECT": b"", "PUBLIC_KEY_INFO": spki(self.key.public_key())}

    def curve_params(self):
        return openssl("ecparam", "-name", self.curve, "-outform", "DER")

    def private_key(self):
        is_rsa = self.curve is None
        want = dict(self.storage(3, True), **self.key_common())
        want.update(SENSITIVE=YES, DECRYPT=YES if is_rsa else NO, SIGN=YES, SIGN_RECOVER=NO,
                    UNWRAP=YES if is_rsa else NO, EXTRACTABLE=NO, ALWAYS_SENSITIVE=NO,
                    NEVER_EXTRACTABLE=NO, WRAP_WITH_TRUSTED=NO, ALWAYS_AUTHENTICATE=NO)
        numbers = self.key.private_numbers()
        if is_rsa:
            public = numbers.public_numbers
            want.update(MODULUS=big(public.n), PUBLIC_EXPONENT=big(public.e),
                        PRIVATE_EXPONENT=big(numbers.d), PRIME_1=big(numbers.p),
                        PRIME_2=big(numbers.q), EXPONENT_1=big(numbers.dmp1),
                        EXPONENT_2=big(numbers.dmq1), COEFFICIENT=big(numbers.iqmp))
        else:
            width = (self.key.curve.key_size + 7) // 8
            want.update(EC_PARAMS=self.curve_params(),
                        VALUE=big(numbers.private_value, width))
        return want

    def public_key(self):
        is_rsa = self.curve is None
        want = dict(self.storage(2, False), **self.key_common())
        want.update(ENCRYPT=YES if is_rsa else NO, VERIFY=YES, VERIFY_RECOVER=NO,
                    WRAP=YES if is_rsa else NO, TRUSTED=NO)
        public = self.key.public_key()
        if is_rsa:
            numbers = public.public_numbers()
            want.update(MODULUS=big(numbers.n), MODULUS_BITS=ulong(public.key_size),
                        PUBLIC_EXPONENT=big(numbers.e))
        else:
            point = public.public_bytes(serialization.Encoding.X962,
                                        serialization.PublicFormat.UncompressedPoint)
            want.update(EC_PARAMS=self.curve_params(),
                        EC_POINT=b"\x04" + der_length(len(point)) + point)
        return want

    def certificate(self):
        der = self.cert.public_bytes(serialization.Encoding.DER)
        day = "%Y%m%d"
        start = self.cert.not_valid_before.replace(tzinfo=datetime.timezone.utc)
        end = self.cert.not_valid_after.replace(tzinfo=datetime.timezone.utc)
        want = self.storage(1, False)
        want.update(VALUE=der, CERTIFICATE_TYPE=ulong(0), TRUSTED=NO,
                    CERTIFICATE_CATEGORY=ulong(0), CHECK_VALUE=hashlib.sha1(der).digest()[:3],
                    START_DATE=start.strftime(day).encode(), END_DATE=end.strftime(day).encode(),
                    PUBLIC_KEY_INFO=spki(self.cert.public_key()),
                    SUBJECT=self.cert.subject.public_bytes(),
                    ISSUER=self.cert.issuer.public_bytes(),
                    SERIAL_NUMBER=der_integer(self.cert.serial_number), URL=b"",
                    HASH_OF_SUBJECT_PUBLIC_KEY=b"", HASH_OF_ISSUER_PUBLIC_KEY=b"",
                    JAVA_MIDP_SECURITY_DOMAIN=ulong(0), NAME_HASH_ALGORITHM=ulong(0x220))
        return want


class DerivedAttributesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tessik-pykcs11-derive.")
        cls.pairs = [
            Pair(cls.dir, "rsa", lambda path: openssl(
                "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", path)),
            # openssl ecparam writes an EC PARAMETERS block before the key
            Pair(cls.dir, "p256", lambda path: openssl(
                "ecparam", "-name", "prime256v1", "-genkey", "-out", path), "prime256v1"),
            Pair(cls.dir, "p521", lambda path: openssl(
                "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521",
                "-out", path), "secp521r1"),
        ]
        path = os.path.join(cls.dir, "objects.json")
        with open(path, "w") as out:
            out.write("[\n  %s\n]\n" % ",\n  ".join(
                line for pair in cls.pairs for line in pair.objects()))
        os.environ["TESSIK_OBJECTS"] = path
        os.environ["TESSIK_QUIET"] = "1"
        cls.pkcs11 = PyKCS11.PyKCS11Lib()
        cls.pkcs11.load(MODULE)
        cls.session = cls.pkcs11.openSession(SLOT, PyKCS11.CKF_SERIAL_SESSION)
        cls.session.login(PIN)

    @classmethod
    def tearDownClass(cls):
        cls.session.logout()
        cls.session.closeSession()
        cls.pkcs11.lib.Unload()
        del os.environ["TESSIK_OBJECTS"]
        shutil.rmtree(cls.dir)

    def check(self, pair, klass, want):
        found = self.session.findObjects([(CKA["CLASS"], klass), (CKA["ID"], pair.id)])
        self.assertEqual(1, len(found))
        for name, value in sorted(want.items()):
            with self.subTest(pair=pair.name, klass=klass, attribute=name):
                got = self.session.getAttributeValue(found[0], [CKA[name]], allAsBinary=True)
                self.assertEqual(value.hex(), bytes(got[0]).hex())

    def test_private_keys(self):
        for pair in self.pairs:
            self.check(pair, 3, pair.private_key())

    def test_public_keys(self):
        for pair in self.pairs:
            self.check(pair, 2, pair.public_key())

    def test_certificates(self):
        for pair in self.pairs:
            self.check(pair, 1, pair.certificate())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: pykcs11_derive_test.py MODULE [unittest options]")
    MODULE = sys.argv.pop(1)
    unittest.main()
