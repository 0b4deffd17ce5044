"""The RSA and EC mechanisms of the standard profile through PyKCS11, each
result checked by Python's own cryptography package: signatures verified
there, ciphertexts decrypted there (and the other way round), generated
public keys exported and used there, derived secrets compared with its own.

    /usr/bin/python3 pykcs11_asym_test.py MODULE [unittest options]

Runs the module with TESSIK_MECHANISMS=standard; each test loads it afresh.
Keys that the checks need the private half of are made by cryptography and
put on the token with C_CreateObject; keys the token generates are checked
through their public half. A transcript of calls (--transcript, below) run
in two processes must print the same bytes.

Exit status 77 (skipped) when PyKCS11 or cryptography cannot be imported.
"""
import hashlib
import os
import subprocess
import sys
import unittest

try:
    import PyKCS11
    from PyKCS11 import CKD_SHA1_KDF, CKD_SHA256_KDF, CKD_SHA512_KDF
    from PyKCS11 import (CKA_COEFFICIENT, CKA_EXPONENT_1, CKA_EXPONENT_2,
                         CKA_PRIME_1, CKA_PRIME_2)
    from PyKCS11 import (CKA_CLASS, CKA_DECRYPT, CKA_DERIVE, CKA_EC_PARAMS,
                         CKA_EC_POINT, CKA_ENCRYPT, CKA_EXTRACTABLE,
                         CKA_KEY_GEN_MECHANISM, CKA_KEY_TYPE, CKA_LOCAL,
                         CKA_MODULUS, CKA_MODULUS_BITS, CKA_PRIVATE_EXPONENT,
                         CKA_PUBLIC_EXPONENT, CKA_SENSITIVE, CKA_SIGN,
                         CKA_TOKEN, CKA_UNWRAP, CKA_VALUE, CKA_VALUE_LEN,
                         CKA_VERIFY, CKA_WRAP, CKF_RW_SESSION,
                         CKF_SERIAL_SESSION, CKG_MGF1_SHA1, CKG_MGF1_SHA224,
                         CKG_MGF1_SHA256, CKG_MGF1_SHA384, CKG_MGF1_SHA512,
                         CKK_AES, CKK_EC, CKK_GENERIC_SECRET, CKK_RSA,
                         CKM_AES_KEY_GEN, CKM_EC_KEY_PAIR_GEN, CKM_ECDSA,
                         CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384,
                         CKM_ECDSA_SHA512, CKM_ECDH1_DERIVE, CKM_RSA_PKCS,
                         CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS_PSS,
                         CKM_RSA_X_509, CKM_SHA1_RSA_PKCS,
                         CKM_SHA1_RSA_PKCS_PSS, CKM_SHA224,
                         CKM_SHA224_RSA_PKCS, CKM_SHA256, CKM_SHA256_RSA_PKCS,
                         CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384,
                         CKM_SHA384_RSA_PKCS, CKM_SHA512, CKM_SHA512_RSA_PKCS,
                         CKM_SHA512_RSA_PKCS_PSS, CKM_SHA_1, CKO_PRIVATE_KEY,
                         CKO_PUBLIC_KEY, CKO_SECRET_KEY,
                         ECDH1_DERIVE_Mechanism, Mechanism, PyKCS11Error,
                         RSA_PSS_Mechanism, RSAOAEPMechanism)
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
    from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF
except ImportError as error:
    print("SKIP: %s cannot import PyKCS11 or cryptography (%s); install the "
          "python3-pykcs11 and python3-cryptography packages (Debian: apt-get "
          "install python3-pykcs11 python3-cryptography)" % (sys.executable, error))
    sys.exit(77)

CKA_PUBLIC_KEY_INFO = 0x129
SLOT = 52
PIN = "tiwa"
MODULE = None

HASHES = {
    CKM_SHA_1: (hashes.SHA1, CKG_MGF1_SHA1),
    CKM_SHA224: (hashes.SHA224, CKG_MGF1_SHA224),
    CKM_SHA256: (hashes.SHA256, CKG_MGF1_SHA256),
    CKM_SHA384: (hashes.SHA384, CKG_MGF1_SHA384),
    CKM_SHA512: (hashes.SHA512, CKG_MGF1_SHA512),
}
MGF_HASHES = {mgf: cls for cls, mgf in HASHES.values()}

CURVES = {
    "P-256": (ec.SECP256R1, bytes.fromhex("06082a8648ce3d030107")),
    "P-384": (ec.SECP384R1, bytes.fromhex("06052b81040022")),
    "P-521": (ec.SECP521R1, bytes.fromhex("06052b81040023")),
}

# The DigestInfo prefix of a SHA-256 digest, which CKM_RSA_PKCS signs as
# the caller hands it over.
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def integer(value):
    return int.from_bytes(bytes(value), "big")


def big_endian(number):
    return number.to_bytes((number.bit_length() + 7) // 8, "big")


def der_octets(data):
    """A DER OCTET STRING of up to 255 bytes."""
    length = bytes([len(data)]) if len(data) < 128 else bytes([0x81, len(data)])
    return b"\x04" + length + data


def der_signature(plain):
    """r || s as the DER cryptography verifies."""
    half = len(plain) // 2
    return utils.encode_dss_signature(integer(plain[:half]), integer(plain[half:]))


def plain_signature(der, width):
    r, s = utils.decode_dss_signature(der)
    return r.to_bytes(width, "big") + s.to_bytes(width, "big")


class AsymTest(unittest.TestCase):
    """A freshly loaded module under the standard profile, a read-write
    session with the user logged in."""

    def setUp(self):
        self.pkcs11 = PyKCS11.PyKCS11Lib()
        self.pkcs11.load(MODULE)
        self.addCleanup(self.pkcs11.lib.Unload)
        self.session = self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION)
        self.addCleanup(self.session.closeSession)
        self.session.login(PIN)

    def value(self, obj, attribute):
        return bytes(self.session.getAttributeValue(obj, [attribute], allAsBinary=True)[0])

    def number(self, obj, attribute):
        return self.session.getAttributeValue(obj, [attribute])[0]

    def assertFails(self, code, call, *args):
        with self.assertRaises(PyKCS11Error) as caught:
            call(*args)
        self.assertEqual(code, caught.exception.value, str(caught.exception))

    # ---- keys made by cryptography, put on the token --------------------

    def rsa_pair(self, bits=2048):
        """A cryptography RSA key, and its two objects on the token."""
        key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
        numbers = key.private_numbers()
        public = [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_RSA),
                  (CKA_MODULUS, big_endian(numbers.public_numbers.n)),
                  (CKA_PUBLIC_EXPONENT, big_endian(numbers.public_numbers.e)),
                  (CKA_VERIFY, True), (CKA_ENCRYPT, True), (CKA_WRAP, True)]
        private = [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_RSA),
                   (CKA_MODULUS, big_endian(numbers.public_numbers.n)),
                   (CKA_PUBLIC_EXPONENT, big_endian(numbers.public_numbers.e)),
                   (CKA_PRIVATE_EXPONENT, big_endian(numbers.d)),
                   (CKA_PRIME_1, big_endian(numbers.p)), (CKA_PRIME_2, big_endian(numbers.q)),
                   (CKA_EXPONENT_1, big_endian(numbers.dmp1)),
                   (CKA_EXPONENT_2, big_endian(numbers.dmq1)),
                   (CKA_COEFFICIENT, big_endian(numbers.iqmp)),
                   (CKA_SIGN, True), (CKA_DECRYPT, True), (CKA_UNWRAP, True)]
        return key, self.session.createObject(public), self.session.createObject(private)

    def ec_private(self, curve, key):
        scalar = key.private_numbers().private_value
        width = (key.curve.key_size + 7) // 8
        return self.session.createObject([
            (CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_EC),
            (CKA_EC_PARAMS, CURVES[curve][1]), (CKA_VALUE, scalar.to_bytes(width, "big")),
            (CKA_SIGN, True), (CKA_DERIVE, True)])

    def ec_public(self, curve, key):
        point = key.public_bytes(serialization.Encoding.X962,
                                 serialization.PublicFormat.UncompressedPoint)
        return self.session.createObject([
            (CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_EC),
            (CKA_EC_PARAMS, CURVES[curve][1]), (CKA_EC_POINT, der_octets(point)),
            (CKA_VERIFY, True)])

    # ---- keys generated by the token -----------------------------------

    def generate_rsa(self, bits):
        return self.session.generateKeyPair(
            [(CKA_MODULUS_BITS, bits), (CKA_VERIFY, True), (CKA_ENCRYPT, True)],
            [(CKA_SIGN, True), (CKA_DECRYPT, True)],
            mecha=Mechanism(CKM_RSA_PKCS_KEY_PAIR_GEN))

    def generate_ec(self, curve, derive=False):
        return self.session.generateKeyPair(
            [(CKA_EC_PARAMS, CURVES[curve][1]), (CKA_VERIFY, True)],
            [(CKA_SIGN, True), (CKA_DERIVE, derive)], mecha=Mechanism(CKM_EC_KEY_PAIR_GEN))

    def exported_rsa(self, public):
        """A generated RSA public key as cryptography reads it, once from
        its components and once from CKA_PUBLIC_KEY_INFO; both must agree."""
        numbers = rsa.RSAPublicNumbers(integer(self.value(public, CKA_PUBLIC_EXPONENT)),
                                       integer(self.value(public, CKA_MODULUS)))
        info = serialization.load_der_public_key(self.value(public, CKA_PUBLIC_KEY_INFO))
        self.assertEqual(numbers, info.public_numbers())
        return numbers.public_key()

    def exported_ec(self, curve, public):
        point = self.value(public, CKA_EC_POINT)
        self.assertEqual(0x04, point[0])
        key = ec.EllipticCurvePublicKey.from_encoded_point(CURVES[curve][0](), point[2:]
                                                           if len(point) < 130 else point[3:])
        info = serialization.load_der_public_key(self.value(public, CKA_PUBLIC_KEY_INFO))
        self.assertEqual(key.public_numbers(), info.public_numbers())
        return key


class RsaTest(AsymTest):
    def test_generated_pairs_have_the_standard_attributes_and_work_outside(self):
        for bits in (2048, 1024):
            with self.subTest(bits=bits):
                public, private = self.generate_rsa(bits)
                key = self.exported_rsa(public)
                self.assertEqual(bits, key.key_size)
                self.assertEqual(bits, self.number(public, CKA_MODULUS_BITS))
                # sensitive by default: PyKCS11 turns CKR_ATTRIBUTE_SENSITIVE into None
                self.assertEqual([None], self.session.getAttributeValue(
                    private, [CKA_PRIVATE_EXPONENT]))
                for obj in (public, private):
                    self.assertEqual(True, self.number(obj, CKA_LOCAL))
                    self.assertEqual(CKM_RSA_PKCS_KEY_PAIR_GEN,
                                     self.number(obj, CKA_KEY_GEN_MECHANISM))
                signature = bytes(self.session.sign(private, b"data",
                                                    Mechanism(CKM_SHA256_RSA_PKCS)))
                key.verify(signature, b"data", padding.PKCS1v15(), hashes.SHA256())
                secret = key.encrypt(b"from outside", padding.PKCS1v15())
                self.assertEqual(b"from outside", bytes(self.session.decrypt(
                    private, secret, Mechanism(CKM_RSA_PKCS))))

    def test_pkcs1_signatures_verify_outside(self):
        key, public, private = self.rsa_pair()
        digest = hashlib.sha256(b"message").digest()
        signature = bytes(self.session.sign(private, SHA256_DIGEST_INFO + digest,
                                            Mechanism(CKM_RSA_PKCS)))
        key.public_key().verify(signature, digest, padding.PKCS1v15(),
                                utils.Prehashed(hashes.SHA256()))
        for mechanism, digest_class in ((CKM_SHA1_RSA_PKCS, hashes.SHA1),
                                        (CKM_SHA224_RSA_PKCS, hashes.SHA224),
                                        (CKM_SHA256_RSA_PKCS, hashes.SHA256),
                                        (CKM_SHA384_RSA_PKCS, hashes.SHA384),
                                        (CKM_SHA512_RSA_PKCS, hashes.SHA512)):
            with self.subTest(mechanism=hex(mechanism)):
                signature = bytes(self.session.sign(private, b"message", Mechanism(mechanism)))
                key.public_key().verify(signature, b"message", padding.PKCS1v15(),
                                        digest_class())
                outside = key.sign(b"message", padding.PKCS1v15(), digest_class())
                self.assertTrue(self.session.verify(public, b"message", outside,
                                                    Mechanism(mechanism)))
                self.assertFalse(self.session.verify(public, b"messagf", outside,
                                                     Mechanism(mechanism)))

    def test_pss_signatures_verify_outside(self):
        key, public, private = self.rsa_pair()
        cases = [  # mechanism, hash, MGF1 hash, salt length
            (CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32),
            (CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20),
            (CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA256, 0),
            (CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA512, 222),
            (CKM_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384, 48),
            (CKM_RSA_PKCS_PSS, CKM_SHA224, CKG_MGF1_SHA1, 10),
        ]
        for mechanism, hash_alg, mgf, salt in cases:
            with self.subTest(mechanism=hex(mechanism), hash=hex(hash_alg), salt=salt):
                digest_class = HASHES[hash_alg][0]
                scheme = padding.PSS(mgf=padding.MGF1(MGF_HASHES[mgf]()), salt_length=salt)
                params = RSA_PSS_Mechanism(mechanism, hash_alg, mgf, salt)
                if mechanism == CKM_RSA_PKCS_PSS:
                    data = hashlib.new(digest_class.name, b"message").digest()
                    algorithm = utils.Prehashed(digest_class())
                else:
                    data, algorithm = b"message", digest_class()
                signature = bytes(self.session.sign(private, data, params))
                key.public_key().verify(signature, data, scheme, algorithm)
                outside = key.sign(data, scheme, algorithm)
                self.assertTrue(self.session.verify(public, data, outside, params))

    def test_encryption_both_ways(self):
        key, public, private = self.rsa_pair()
        label = b"a label"
        cases = [(Mechanism(CKM_RSA_PKCS), padding.PKCS1v15())]
        for hash_alg, mgf, with_label in ((CKM_SHA_1, CKG_MGF1_SHA1, False),
                                          (CKM_SHA256, CKG_MGF1_SHA256, True),
                                          (CKM_SHA512, CKG_MGF1_SHA1, False),
                                          (CKM_SHA224, CKG_MGF1_SHA384, True)):
            cases.append((RSAOAEPMechanism(hash_alg, mgf, label if with_label else None),
                          padding.OAEP(mgf=padding.MGF1(MGF_HASHES[mgf]()),
                                       algorithm=HASHES[hash_alg][0](),
                                       label=label if with_label else None)))
        for mechanism, scheme in cases:
            with self.subTest(scheme=repr(scheme)):
                inside = bytes(self.session.encrypt(public, b"plain text", mechanism))
                self.assertEqual(b"plain text", key.decrypt(inside, scheme))
                outside = key.public_key().encrypt(b"plain text", scheme)
                self.assertEqual(b"plain text",
                                 bytes(self.session.decrypt(private, outside, mechanism)))

    def test_raw_rsa_is_the_bare_power(self):
        key, public, private = self.rsa_pair(1024)
        numbers = key.private_numbers()
        n, e = numbers.public_numbers.n, numbers.public_numbers.e
        message = b"\x00\x01raw"
        encrypted = bytes(self.session.encrypt(public, message, Mechanism(CKM_RSA_X_509)))
        self.assertEqual(pow(integer(message), e, n), integer(encrypted))
        signature = bytes(self.session.sign(private, message, Mechanism(CKM_RSA_X_509)))
        self.assertEqual(pow(integer(message), numbers.d, n), integer(signature))
        # decryption hands out the whole block, the zeros in front included
        self.assertEqual(message.rjust(128, b"\x00"), bytes(
            self.session.decrypt(private, encrypted, Mechanism(CKM_RSA_X_509))))

    def test_wrap_and_unwrap_aes_keys(self):
        key, public, private = self.rsa_pair()
        aes = self.session.generateKey([(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_AES),
                                        (CKA_VALUE_LEN, 32), (CKA_EXTRACTABLE, True),
                                        (CKA_SENSITIVE, False)],
                                       mecha=Mechanism(CKM_AES_KEY_GEN))
        value = self.value(aes, CKA_VALUE)
        oaep = (RSAOAEPMechanism(CKM_SHA256, CKG_MGF1_SHA256),
                padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                             label=None))
        for mechanism, scheme in ((Mechanism(CKM_RSA_PKCS), padding.PKCS1v15()), oaep):
            with self.subTest(scheme=repr(scheme)):
                wrapped = bytes(self.session.wrapKey(public, aes, mechanism))
                self.assertEqual(value, key.decrypt(wrapped, scheme))
                outside = key.public_key().encrypt(b"k" * 16, scheme)
                unwrapped = self.session.unwrapKey(
                    private, outside, [(CKA_CLASS, CKO_SECRET_KEY),
                                       (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                                       (CKA_EXTRACTABLE, True), (CKA_SENSITIVE, False)],
                    mechanism)
                self.assertEqual(b"k" * 16, self.value(unwrapped, CKA_VALUE))
                self.assertEqual(False, self.number(unwrapped, CKA_LOCAL))


class EcTest(AsymTest):
    def test_generated_pairs_sign_for_outside_verifiers(self):
        for curve in CURVES:
            with self.subTest(curve=curve):
                public, private = self.generate_ec(curve)
                key = self.exported_ec(curve, public)
                width = (key.curve.key_size + 7) // 8
                self.assertEqual(True, self.number(private, CKA_LOCAL))
                self.assertEqual(CKM_EC_KEY_PAIR_GEN, self.number(private, CKA_KEY_GEN_MECHANISM))
                self.assertEqual(CURVES[curve][1], self.value(private, CKA_EC_PARAMS))
                self.assertEqual([None], self.session.getAttributeValue(private, [CKA_VALUE]))
                for mechanism, digest_class in ((CKM_ECDSA_SHA1, hashes.SHA1),
                                                (CKM_ECDSA_SHA256, hashes.SHA256),
                                                (CKM_ECDSA_SHA384, hashes.SHA384),
                                                (CKM_ECDSA_SHA512, hashes.SHA512)):
                    signature = bytes(self.session.sign(private, b"message",
                                                        Mechanism(mechanism)))
                    self.assertEqual(2 * width, len(signature))
                    key.verify(der_signature(signature), b"message", ec.ECDSA(digest_class()))
                digest = hashlib.sha256(b"message").digest()
                signature = bytes(self.session.sign(private, digest, Mechanism(CKM_ECDSA)))
                key.verify(der_signature(signature), digest,
                           ec.ECDSA(utils.Prehashed(hashes.SHA256())))

    def test_outside_signatures_verify_inside(self):
        for curve in CURVES:
            with self.subTest(curve=curve):
                key = ec.generate_private_key(CURVES[curve][0]())
                width = (key.curve.key_size + 7) // 8
                public = self.ec_public(curve, key.public_key())
                der = key.sign(b"message", ec.ECDSA(hashes.SHA384()))
                self.assertTrue(self.session.verify(public, b"message",
                                                    plain_signature(der, width),
                                                    Mechanism(CKM_ECDSA_SHA384)))
                digest = hashlib.sha512(b"message").digest()
                der = key.sign(digest, ec.ECDSA(utils.Prehashed(hashes.SHA512())))
                self.assertTrue(self.session.verify(public, digest, plain_signature(der, width),
                                                    Mechanism(CKM_ECDSA)))
                self.assertFalse(self.session.verify(public, digest[1:],
                                                     plain_signature(der, width),
                                                     Mechanism(CKM_ECDSA)))

    def test_ecdh_gives_the_shared_secret(self):
        for curve in CURVES:
            with self.subTest(curve=curve):
                mine = ec.generate_private_key(CURVES[curve][0]())
                theirs = ec.generate_private_key(CURVES[curve][0]())
                base = self.ec_private(curve, mine)
                point = theirs.public_key().public_bytes(
                    serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
                expected = mine.exchange(ec.ECDH(), theirs.public_key())
                for public_data in (point, der_octets(point)):
                    derived = self.session.deriveKey(
                        base, [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                               (CKA_SENSITIVE, False), (CKA_EXTRACTABLE, True)],
                        ECDH1_DERIVE_Mechanism(public_data))
                    self.assertEqual(expected, self.value(derived, CKA_VALUE))
                # through ANSI X9.63 with shared data, as long as the key
                for kdf, hash_class in ((CKD_SHA1_KDF, hashes.SHA1),
                                        (CKD_SHA256_KDF, hashes.SHA256),
                                        (CKD_SHA512_KDF, hashes.SHA512)):
                    derived = self.session.deriveKey(
                        base, [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                               (CKA_VALUE_LEN, 100), (CKA_SENSITIVE, False),
                               (CKA_EXTRACTABLE, True)],
                        ECDH1_DERIVE_Mechanism(point, kdf, b"shared info"))
                    self.assertEqual(X963KDF(hash_class(), 100, b"shared info").derive(expected),
                                     self.value(derived, CKA_VALUE))
                # cut to the template's length, as an AES key
                derived = self.session.deriveKey(
                    base, [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_AES),
                           (CKA_VALUE_LEN, 16), (CKA_SENSITIVE, False),
                           (CKA_EXTRACTABLE, True)],
                    ECDH1_DERIVE_Mechanism(point))
                self.assertEqual(expected[:16], self.value(derived, CKA_VALUE))


def transcript():
    """Keys, signatures, ciphertexts and secrets of one fixed run of calls,
    as lines of hex: what two processes must print alike."""
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(MODULE)
    session = pkcs11.openSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION)
    session.login(PIN)
    lines = []

    def out(name, data):
        lines.append("%s %s" % (name, bytes(data).hex()))

    def attr(obj, attribute):
        return session.getAttributeValue(obj, [attribute], allAsBinary=True)[0]

    for bits in (2048, 1024):
        public, private = session.generateKeyPair(
            [(CKA_MODULUS_BITS, bits), (CKA_VERIFY, True), (CKA_ENCRYPT, True), (CKA_WRAP, True)],
            [(CKA_SIGN, True), (CKA_DECRYPT, True)], mecha=Mechanism(CKM_RSA_PKCS_KEY_PAIR_GEN))
        out("rsa%d-modulus" % bits, attr(public, CKA_MODULUS))
        out("pkcs1", session.sign(private, b"data", Mechanism(CKM_SHA256_RSA_PKCS)))
        pss = RSA_PSS_Mechanism(CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32)
        out("pss", session.sign(private, b"data", pss))
        out("pss-again", session.sign(private, b"data", pss))
        out("pkcs1-encrypted", session.encrypt(public, b"data", Mechanism(CKM_RSA_PKCS)))
        out("oaep-encrypted", session.encrypt(public, b"data",
                                              RSAOAEPMechanism(CKM_SHA_1, CKG_MGF1_SHA1)))
    aes = session.generateKey([(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_AES),
                               (CKA_VALUE_LEN, 16), (CKA_EXTRACTABLE, True)],
                              mecha=Mechanism(CKM_AES_KEY_GEN))
    out("wrapped", session.wrapKey(public, aes, Mechanism(CKM_RSA_PKCS)))
    for curve in CURVES:
        public, private = session.generateKeyPair(
            [(CKA_EC_PARAMS, CURVES[curve][1]), (CKA_VERIFY, True)],
            [(CKA_SIGN, True), (CKA_DERIVE, True)], mecha=Mechanism(CKM_EC_KEY_PAIR_GEN))
        point = bytes(attr(public, CKA_EC_POINT))
        out(curve + "-point", point)
        out("ecdsa", session.sign(private, b"data", Mechanism(CKM_ECDSA_SHA256)))
        derived = session.deriveKey(private, [(CKA_CLASS, CKO_SECRET_KEY),
                                              (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                                              (CKA_SENSITIVE, False),
                                              (CKA_EXTRACTABLE, True)],
                                    ECDH1_DERIVE_Mechanism(point[3:] if point[1] == 0x81
                                                           else point[2:]))
        out("ecdh", attr(derived, CKA_VALUE))
    session.logout()
    session.closeSession()
    pkcs11.lib.Unload()
    return "\n".join(lines) + "\n"


class DeterminismTest(unittest.TestCase):
    def test_two_processes_print_the_same_bytes(self):
        runs = [subprocess.run([sys.executable, __file__, MODULE, "--transcript"],
                               capture_output=True, text=True, check=True).stdout
                for _ in range(2)]
        self.assertEqual(runs[0], runs[1])
        lines = dict(line.split(" ") for line in runs[0].splitlines())
        self.assertEqual(22, len(runs[0].splitlines()))
        # a new salt for every signature, from the stream
        self.assertNotEqual(lines["pss"], lines["pss-again"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s MODULE [--transcript | unittest options]" % sys.argv[0])
    MODULE = sys.argv.pop(1)
    os.environ["TESSIK_MECHANISMS"] = "standard"
    os.environ["TESSIK_QUIET"] = "1"
    if sys.argv[1:] == ["--transcript"]:
        sys.stdout.write(transcript())
        sys.exit(0)
    unittest.main(verbosity=2)
