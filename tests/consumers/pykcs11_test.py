"""Drives the built module through PyKCS11, a PKCS #11 binding nobody here
wrote, and checks every answer against the token's fixed picture.

    /usr/bin/python3 pykcs11_test.py MODULE [unittest options]

Each test loads the module afresh and unloads it at the end, so every test
starts from a just-initialized token (default PIN, five default objects, no
sessions). PyKCS11 initializes without the "initialize-arg" text, so the
module reports that once on standard error and carries on.

Exit status 77 (skipped) when PyKCS11 cannot be imported.
"""
import json
import os
import sys
import tempfile
import unittest

try:
    import PyKCS11
    from PyKCS11 import (CKA_ALWAYS_AUTHENTICATE, CKA_APPLICATION, CKA_CLASS,
                         CKA_ENCRYPT, CKA_LABEL, CKA_PRIVATE, CKA_TOKEN,
                         CKA_VALUE, CKF_RW_SESSION, CKF_SERIAL_SESSION,
                         CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKO_DATA,
                         CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_SECRET_KEY,
                         CKS_RO_PUBLIC_SESSION, CKS_RO_USER_FUNCTIONS,
                         CKS_RW_USER_FUNCTIONS, CKU_CONTEXT_SPECIFIC,
                         Mechanism, PyKCS11Error, ckbytelist)
    from PyKCS11 import (CKR_KEY_HANDLE_INVALID, CKR_MECHANISM_INVALID,
                         CKR_MECHANISM_PARAM_INVALID,
                         CKR_OBJECT_HANDLE_INVALID,
                         CKR_OPERATION_NOT_INITIALIZED, CKR_PIN_INCORRECT,
                         CKR_DEVICE_REMOVED, CKR_GENERAL_ERROR, CKR_PIN_LOCKED,
                         CKR_PIN_INVALID, CKR_SESSION_COUNT,
                         CKR_TOKEN_NOT_PRESENT, CKR_USER_ALREADY_LOGGED_IN,
                         CKR_USER_NOT_LOGGED_IN)
except ImportError as error:
    print("SKIP: %s cannot import PyKCS11 (%s); install the python3-pykcs11 "
          "package (Debian: apt-get install python3-pykcs11)"
          % (sys.executable, error))
    sys.exit(77)

# The token's vendor mechanisms.
CKM_MOCK_CAPITALIZE = 0x80000001
CKM_MOCK_PREFIX = 0x80000002
CKM_MOCK_GENERATE = 0x80000003
CKM_MOCK_WRAP = 0x80000004
CKM_MOCK_DERIVE = 0x80000005
CKM_MOCK_COUNT = 0x80000006

SLOT = 52
EMPTY_SLOT = 134
PIN = "tiwa"

# The default objects by label, with their fixed handles.
DATA_LABEL = "HTBP DNVYB"
HANDLES = {
    DATA_LABEL: 2,
    "Private Capitalize Key": 3,
    "Public Capitalize Key": 4,
    "Private prefix key": 5,
    "Public prefix key": 6,
}
PUBLIC_HANDLES = [2, 4, 6]
# Every default key holds this value.
KEY_VALUE = b"plumb"
# What a prefix signature starts with when the mechanism has no parameter:
# the default prefix (with its zero byte), then the key's value.
SIGNING_PREFIX = b"fqxbfg-gvomwl:\x00" + KEY_VALUE

MODULE = None


def padded(text, width):
    return text + " " * (width - len(text))


class TokenTest(unittest.TestCase):
    """A freshly loaded module for every test."""

    def setUp(self):
        self.pkcs11 = PyKCS11.PyKCS11Lib()
        self.pkcs11.load(MODULE)
        # Cleanups run last-in first-out: sessions close before the unload.
        self.addCleanup(self.pkcs11.lib.Unload)

    def open(self, flags=CKF_SERIAL_SESSION):
        session = self.pkcs11.openSession(SLOT, flags)
        self.addCleanup(self.close_quietly, session)
        return session

    @staticmethod
    def close_quietly(session):
        try:
            session.closeSession()
        except PyKCS11Error:
            pass  # the test closed it already

    def assertFails(self, code, call, *args):
        with self.assertRaises(PyKCS11Error) as caught:
            call(*args)
        self.assertEqual(code, caught.exception.value, str(caught.exception))

    @staticmethod
    def handles(session, template=()):
        return sorted(h.value() for h in session.findObjects(list(template)))

    def handle(self, session, label):
        """The object with the label, found the way a consumer finds it."""
        found = session.findObjects([(CKA_LABEL, label)])
        self.assertEqual(1, len(found), label)
        return found[0]

    @staticmethod
    def value(session, obj, attribute=CKA_VALUE):
        return bytes(session.getAttributeValue(obj, [attribute], allAsBinary=True)[0])


class InformationTest(TokenTest):
    def test_library_info(self):
        info = self.pkcs11.getInfo()
        self.assertEqual((2, 40), info.cryptokiVersion)
        self.assertEqual(padded("MOCK MANUFACTURER", 32), info.manufacturerID)
        self.assertEqual(padded("MOCK LIBRARY", 32), info.libraryDescription)
        self.assertEqual((45, 145), info.libraryVersion)

    def test_slots(self):
        self.assertEqual([SLOT, EMPTY_SLOT], self.pkcs11.getSlotList())
        self.assertEqual([SLOT], self.pkcs11.getSlotList(tokenPresent=True))
        for slot, flags in ((SLOT, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE),
                            (EMPTY_SLOT, CKF_REMOVABLE_DEVICE)):
            with self.subTest(slot=slot):
                info = self.pkcs11.getSlotInfo(slot)
                self.assertEqual(padded("TEST SLOT", 64), info.slotDescription)
                self.assertEqual(padded("TEST MANUFACTURER", 32), info.manufacturerID)
                self.assertEqual(flags, info.flags)
                # PyKCS11 shows slot versions as text.
                self.assertEqual("55.155", info.hardwareVersion)
                self.assertEqual("65.165", info.firmwareVersion)

    def test_token_info(self):
        info = self.pkcs11.getTokenInfo(SLOT)
        self.assertEqual(padded(DATA_LABEL, 32), info.label)
        self.assertEqual(padded("TEST MANUFACTURER", 32), info.manufacturerID)
        self.assertEqual(padded("TEST MODEL", 16), info.model)
        self.assertEqual(padded("TEST SERIAL", 16), info.serialNumber)
        self.assertEqual(0x44C, info.flags)
        self.assertEqual((1, 2, 3, 4), (info.ulMaxSessionCount, info.ulSessionCount,
                                        info.ulMaxRwSessionCount, info.ulRwSessionCount))
        self.assertEqual((5, 6), (info.ulMaxPinLen, info.ulMinPinLen))
        self.assertEqual((75, 175), info.hardwareVersion)
        self.assertEqual((85, 185), info.firmwareVersion)
        self.assertEqual("1999052509195900", info.utcTime)
        self.assertFails(CKR_TOKEN_NOT_PRESENT, self.pkcs11.getTokenInfo, EMPTY_SLOT)

    def test_mechanisms(self):
        # PyKCS11 names vendor mechanisms by their offset.
        names = self.pkcs11.getMechanismList(SLOT)
        self.assertEqual(["CKM_VENDOR_DEFINED_0x1", "CKM_VENDOR_DEFINED_0x2"], names)
        for name, sizes, flags in ((names[0], (512, 4096), 0x300),
                                   (names[1], (2048, 2048), 0x2800)):
            with self.subTest(mechanism=name):
                info = self.pkcs11.getMechanismInfo(SLOT, name)
                self.assertEqual(sizes, (info.ulMinKeySize, info.ulMaxKeySize))
                self.assertEqual(flags, info.flags)


class SessionTest(TokenTest):
    def test_session_info_follows_login(self):
        ro = self.open()
        rw = self.open(CKF_SERIAL_SESSION | CKF_RW_SESSION)
        self.assertEqual(ro.session.value() + 1, rw.session.value())
        info = ro.getSessionInfo()
        self.assertEqual((SLOT, CKS_RO_PUBLIC_SESSION, CKF_SERIAL_SESSION, 1414),
                         (info.slotID, info.state, info.flags, info.ulDeviceError))

        # One login serves every session; one logout ends it for all.
        ro.login(PIN)
        self.assertEqual(CKS_RO_USER_FUNCTIONS, ro.getSessionInfo().state)
        self.assertEqual(CKS_RW_USER_FUNCTIONS, rw.getSessionInfo().state)
        self.assertFails(CKR_USER_ALREADY_LOGGED_IN, rw.login, PIN)
        rw.logout()
        self.assertEqual(CKS_RO_PUBLIC_SESSION, ro.getSessionInfo().state)
        self.assertFails(CKR_USER_NOT_LOGGED_IN, ro.logout)

    def test_wrong_pin(self):
        session = self.open()
        for pin in ("tiw", "tiwa!", "TIWA"):
            with self.subTest(pin=pin):
                self.assertFails(CKR_PIN_INCORRECT, session.login, pin)
        self.assertEqual(CKS_RO_PUBLIC_SESSION, session.getSessionInfo().state)


class ObjectTest(TokenTest):
    def test_find_by_class_hides_private_objects_until_login(self):
        session = self.open()
        cases = [((), PUBLIC_HANDLES, [2, 3, 4, 5, 6]),
                 ([(CKA_CLASS, CKO_PUBLIC_KEY)], [4, 6], [4, 6]),
                 ([(CKA_CLASS, CKO_PRIVATE_KEY)], [], [3, 5]),
                 ([(CKA_CLASS, CKO_DATA)], [2], [2]),
                 ([(CKA_LABEL, DATA_LABEL)], [2], [2])]
        for template, logged_out, logged_in in cases:
            with self.subTest(template=template):
                self.assertEqual(logged_out, self.handles(session, template))
        session.login(PIN)
        for template, logged_out, logged_in in cases:
            with self.subTest(template=template, login=True):
                self.assertEqual(logged_in, self.handles(session, template))

    def test_read_attributes(self):
        session = self.open()
        session.login(PIN)
        for label, handle in HANDLES.items():
            with self.subTest(label=label):
                obj = self.handle(session, label)
                self.assertEqual(handle, obj.value())
                self.assertEqual([label], session.getAttributeValue(obj, [CKA_LABEL]))
        key4 = self.handle(session, "Public Capitalize Key")
        self.assertEqual([CKO_PUBLIC_KEY, True, False],
                         session.getAttributeValue(key4, [CKA_CLASS, CKA_ENCRYPT, CKA_PRIVATE]))
        self.assertEqual(KEY_VALUE, self.value(session, key4))
        key5 = self.handle(session, "Private prefix key")
        self.assertEqual([True, True],
                         session.getAttributeValue(key5, [CKA_PRIVATE, CKA_ALWAYS_AUTHENTICATE]))
        # The data object has no value: PyKCS11 asks again attribute by
        # attribute and reports the missing one as None.
        data = self.handle(session, DATA_LABEL)
        self.assertEqual([DATA_LABEL, None], session.getAttributeValue(data, [CKA_LABEL, CKA_VALUE]))

        session.logout()
        self.assertFails(CKR_USER_NOT_LOGGED_IN, session.getAttributeValue, key5, [CKA_LABEL])

    def test_create_change_destroy_data_object(self):
        session = self.open()
        obj = session.createObject([(CKA_CLASS, CKO_DATA), (CKA_LABEL, "consumer data"),
                                    (CKA_APPLICATION, "pykcs11"), (CKA_VALUE, b"\x00\x01payload")])
        self.assertGreater(obj.value(), 100)
        self.assertEqual([obj.value()], self.handles(session, [(CKA_LABEL, "consumer data")]))
        self.assertEqual([CKO_DATA, "consumer data", "pykcs11"],
                         session.getAttributeValue(obj, [CKA_CLASS, CKA_LABEL, CKA_APPLICATION]))
        self.assertEqual(b"\x00\x01payload", self.value(session, obj))
        # A session object stays in its session.
        other = self.open()
        self.assertEqual([], self.handles(other, [(CKA_LABEL, "consumer data")]))

        session.setAttributeValue(obj, [(CKA_LABEL, "renamed"), (CKA_VALUE, b"new")])
        self.assertEqual(["renamed"], session.getAttributeValue(obj, [CKA_LABEL]))
        self.assertEqual(b"new", self.value(session, obj))
        self.assertEqual([], self.handles(session, [(CKA_LABEL, "consumer data")]))

        session.destroyObject(obj)
        self.assertEqual([], self.handles(session, [(CKA_LABEL, "renamed")]))
        self.assertFails(CKR_OBJECT_HANDLE_INVALID, session.getAttributeValue, obj, [CKA_LABEL])

    def test_token_object_is_seen_by_every_session(self):
        session = self.open()
        obj = session.createObject([(CKA_CLASS, CKO_DATA), (CKA_TOKEN, True),
                                    (CKA_LABEL, "shared")])
        other = self.open()
        self.assertEqual([obj.value()], self.handles(other, [(CKA_LABEL, "shared")]))
        session.closeSession()
        self.assertEqual([obj.value()], self.handles(other, [(CKA_LABEL, "shared")]))

    def test_private_object_needs_login(self):
        session = self.open()
        template = [(CKA_CLASS, CKO_DATA), (CKA_PRIVATE, True), (CKA_LABEL, "secret")]
        self.assertFails(CKR_USER_NOT_LOGGED_IN, session.createObject, template)
        session.login(PIN)
        obj = session.createObject(template)
        session.logout()
        self.assertEqual([], self.handles(session, [(CKA_LABEL, "secret")]))
        session.login(PIN)
        self.assertEqual([obj.value()], self.handles(session, [(CKA_LABEL, "secret")]))


class MechanismTest(TokenTest):
    def setUp(self):
        super().setUp()
        self.session = self.open()
        self.session.login(PIN)

    def key(self, label):
        return self.handle(self.session, label)

    def test_capitalize_round_trip(self):
        capitalize = Mechanism(CKM_MOCK_CAPITALIZE)
        public, private = self.key("Public Capitalize Key"), self.key("Private Capitalize Key")
        # Encryption upper-cases ASCII letters, decryption lower-cases them;
        # every other byte passes.
        for plain, cipher, deciphered in ((b"abc", b"ABC", b"abc"),
                                          (b"Mixed 1!", b"MIXED 1!", b"mixed 1!"),
                                          (b"\x61\x5a\x31\xe9", b"\x41\x5a\x31\xe9",
                                           b"\x61\x7a\x31\xe9")):
            with self.subTest(plain=plain):
                self.assertEqual(cipher, bytes(self.session.encrypt(public, plain, capitalize)))
                self.assertEqual(deciphered,
                                 bytes(self.session.decrypt(private, cipher, capitalize)))
        # Each key serves one direction, and only this mechanism.
        self.assertFails(CKR_KEY_HANDLE_INVALID, self.session.encrypt, private, b"abc", capitalize)
        self.assertFails(CKR_KEY_HANDLE_INVALID, self.session.decrypt, public, b"ABC", capitalize)
        self.assertFails(CKR_MECHANISM_INVALID, self.session.encrypt, public, b"abc",
                         Mechanism(CKM_MOCK_COUNT))

    def test_count_digest(self):
        count = Mechanism(CKM_MOCK_COUNT)
        for data, digest in ((b"0123456789", b"10"), (b"x", b"1"), (bytes(1000), b"1000")):
            with self.subTest(length=len(data)):
                self.assertEqual(digest, bytes(self.session.digest(data, count)))
        # In parts: the byte counts add up, and a digested key adds its
        # handle number. The key is looked up first: a search would end the
        # digest.
        key5 = self.key("Private prefix key")
        parts = self.session.digestSession(count)
        parts.update(b"abc")
        parts.update(b"defg")
        parts.digestKey(key5)
        self.assertEqual(b"12", bytes(parts.final()))
        self.assertFails(CKR_MECHANISM_INVALID, self.session.digest, b"abc",
                         Mechanism(CKM_MOCK_CAPITALIZE))

    def test_prefix_signature_with_context_login(self):
        prefix = Mechanism(CKM_MOCK_PREFIX)
        data = b"0123456789"
        private, public = self.key("Private prefix key"), self.key("Public prefix key")
        # The private prefix key always asks for its PIN again: PyKCS11's
        # one-call sign() does not log in between C_SignInit and C_Sign.
        self.assertFails(CKR_USER_NOT_LOGGED_IN, self.session.sign, private, data, prefix)

        lib, handle = self.session.lib, self.session.session
        self.assertEqual(0, lib.C_SignInit(handle, prefix.to_native(), private))
        self.session.login(PIN, CKU_CONTEXT_SPECIFIC)
        signature = ckbytelist()
        # PyKCS11's own two calls: the length, then the signature.
        self.assertEqual(0, lib.C_Sign(handle, ckbytelist(data), signature))
        self.assertEqual(22, len(signature))
        self.assertEqual(0, lib.C_Sign(handle, ckbytelist(data), signature))
        self.assertEqual(SIGNING_PREFIX + b"10", bytes(signature))

        self.assertTrue(self.session.verify(public, data, bytes(signature), prefix))
        self.assertFalse(self.session.verify(public, data, SIGNING_PREFIX + b"11", prefix))
        # A mechanism parameter replaces the default prefix.
        self.assertTrue(self.session.verify(public, b"data", b"abc" + KEY_VALUE + b"4",
                                            Mechanism(CKM_MOCK_PREFIX, b"abc")))
        # Nothing is owed any more.
        self.assertFails(CKR_OPERATION_NOT_INITIALIZED, self.session.login, PIN,
                         CKU_CONTEXT_SPECIFIC)

    def test_generated_keys_hold_the_fixed_value(self):
        generate = Mechanism(CKM_MOCK_GENERATE, b"generate\x00")
        key = self.session.generateKey([(CKA_CLASS, CKO_SECRET_KEY), (CKA_LABEL, "made")], generate)
        self.assertEqual(["made"], self.session.getAttributeValue(key, [CKA_LABEL]))
        self.assertEqual(b"quartzite", self.value(self.session, key))

        public, private = self.session.generateKeyPair([(CKA_LABEL, "pair public")],
                                                       [(CKA_LABEL, "pair private")], generate)
        self.assertEqual(public.value() + 1, private.value())
        self.assertEqual(b"quartzite", self.value(self.session, private))

        self.assertFails(CKR_MECHANISM_PARAM_INVALID, self.session.generateKey,
                         [(CKA_LABEL, "no")], Mechanism(CKM_MOCK_GENERATE, b"generate"))

    def test_keys_from_keys(self):
        wrapping, secret = self.key("Public Capitalize Key"), self.key("Private Capitalize Key")
        wrap = Mechanism(CKM_MOCK_WRAP, b"wrap")
        self.assertEqual(KEY_VALUE, bytes(self.session.wrapKey(wrapping, secret, wrap)))

        unwrapped = self.session.unwrapKey(secret, b"xyz", [(CKA_CLASS, CKO_SECRET_KEY)], wrap)
        self.assertEqual(b"xyz", self.value(self.session, unwrapped))
        derived = self.session.deriveKey(secret, [(CKA_CLASS, CKO_SECRET_KEY)],
                                         Mechanism(CKM_MOCK_DERIVE, b"derive"))
        self.assertEqual(b"mollusk", self.value(self.session, derived))

        # Wrapping a private key needs the user.
        self.session.logout()
        self.assertFails(CKR_USER_NOT_LOGGED_IN, self.session.wrapKey, wrapping, secret, wrap)

    def test_random_repeats_the_seed(self):
        self.assertEqual(b"randomrand", bytes(self.session.generateRandom(10)))
        self.session.seedRandom(b"xyz")
        self.assertEqual(b"xyzxyzx", bytes(self.session.generateRandom(7)))
        # The seed belongs to its session.
        self.assertEqual(b"random", bytes(self.open().generateRandom(6)))


class ControlsTest(unittest.TestCase):
    """TESSIK_FAIL and TESSIK_TRACE, set before the module is loaded: PyKCS11
    initializes it as it loads it, and that C_Initialize reads them."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.trace = os.path.join(self.scratch.name, "trace")
        for name in ("TESSIK_FAIL", "TESSIK_TRACE"):
            self.addCleanup(os.environ.pop, name, None)

    def load(self, fail=None, trace=False):
        if fail is not None:
            os.environ["TESSIK_FAIL"] = fail
        if trace:
            os.environ["TESSIK_TRACE"] = self.trace
        self.pkcs11 = PyKCS11.PyKCS11Lib()
        self.pkcs11.load(MODULE)
        self.addCleanup(self.pkcs11.lib.Unload)

    def assertFails(self, code, call, *args):
        with self.assertRaises(PyKCS11Error) as caught:
            call(*args)
        self.assertEqual(code, caught.exception.value, str(caught.exception))

    def lines(self):
        with open(self.trace, encoding="utf-8") as trace:
            return [json.loads(line) for line in trace]

    def test_login_answers_the_rule(self):
        self.load(fail="C_Login=CKR_PIN_LOCKED")
        session = self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
        self.assertFails(CKR_PIN_LOCKED, session.login, PIN)
        # The rule changed nothing: no user is logged in.
        self.assertEqual(CKS_RO_PUBLIC_SESSION, session.getSessionInfo().state)
        self.assertEqual(PUBLIC_HANDLES,
                         sorted(h.value() for h in session.findObjects([])))

    def test_third_session_fails(self):
        self.load(fail="C_OpenSession@3=CKR_SESSION_COUNT")
        self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
        self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
        self.assertFails(CKR_SESSION_COUNT, self.pkcs11.openSession, SLOT, CKF_SERIAL_SESSION)
        self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)

    def test_second_sign_call_fails(self):
        self.load(fail="C_Sign@2=CKR_DEVICE_REMOVED")
        session = self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
        session.login(PIN)
        private = session.findObjects([(CKA_LABEL, "Private prefix key")])[0]
        lib, handle = session.lib, session.session
        self.assertEqual(0, lib.C_SignInit(handle, Mechanism(CKM_MOCK_PREFIX).to_native(),
                                           private))
        session.login(PIN, CKU_CONTEXT_SPECIFIC)
        signature = ckbytelist()
        # The 1st C_Sign (the length) works, the 2nd (the signature) is
        # answered by the rule, and the operation is still there for a 3rd.
        self.assertEqual(0, lib.C_Sign(handle, ckbytelist(b"0123456789"), signature))
        self.assertEqual(22, len(signature))
        self.assertEqual(CKR_DEVICE_REMOVED,
                         lib.C_Sign(handle, ckbytelist(b"0123456789"), signature))
        self.assertEqual(0, lib.C_Sign(handle, ckbytelist(b"0123456789"), signature))
        self.assertEqual(SIGNING_PREFIX + b"10", bytes(signature))

    def test_malformed_rules_fail_the_load(self):
        err = os.path.join(self.scratch.name, "err")
        saved = os.dup(2)
        try:
            with open(err, "w") as sink:
                os.dup2(sink.fileno(), 2)
                with self.assertRaises(PyKCS11Error) as caught:
                    self.load(fail="C_Login=CKR_PIN_LOCKED,C_Sign=CKR_NOPE")
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        self.assertEqual(CKR_GENERAL_ERROR, caught.exception.value)
        with open(err) as lines:
            self.assertIn('tessik: TESSIK_FAIL: rule "C_Sign=CKR_NOPE": unknown code "CKR_NOPE"\n',
                          lines.readlines())

    def test_trace_lists_the_calls_in_order(self):
        self.load(trace=True)
        session = self.pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
        session.login(PIN)
        found = session.findObjects([(CKA_LABEL, DATA_LABEL)])
        self.assertEqual([HANDLES[DATA_LABEL]], [h.value() for h in found])
        session.logout()
        # A label with a quote, a backslash and a newline: the line is
        # still JSON (C_InitToken refuses the wrong PIN after it is traced).
        label = 'a "b" \\c\nd'
        self.assertFails(CKR_PIN_INVALID, self.pkcs11.initToken, SLOT, "0000", label)
        lines = self.lines()
        self.assertEqual(list(range(1, len(lines) + 1)), [line["seq"] for line in lines])
        self.assertEqual({os.getpid()}, {line["pid"] for line in lines})
        self.assertFalse(any(line["injected"] for line in lines))
        fns = [line["fn"] for line in lines]
        self.assertEqual("C_Initialize", fns[0])
        start = fns.index("C_FindObjectsInit")
        self.assertEqual(["C_FindObjectsInit", "C_FindObjects"], fns[start:start + 2])
        self.assertLess(start, fns.index("C_FindObjectsFinal"))
        init = lines[start]
        self.assertEqual('(1) [ { CKA_LABEL = (10) "HTBP DNVYB" } ]', init["args"]["pTemplate"])
        self.assertEqual("CKR_OK", init["rv"])
        login = lines[fns.index("C_Login")]
        self.assertEqual({"hSession": session.session.value(), "userType": "CKU_USER",
                          "ulPinLen": 4}, login["args"])
        self.assertNotIn(PIN, open(self.trace).read())
        token = lines[fns.index("C_InitToken")]
        self.assertEqual(label, token["args"]["pLabel"].rstrip(" "))
        self.assertEqual("CKR_PIN_INVALID", token["rv"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s MODULE [unittest options]" % sys.argv[0])
    MODULE = sys.argv.pop(1)
    unittest.main(verbosity=2)
