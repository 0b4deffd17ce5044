"""Drives the built module through PyKCS11 with extra token objects from a
TESSIK_OBJECTS file: a public and a private data object.

    /usr/bin/python3 pykcs11_objects_test.py MODULE [unittest options]

Each test writes its file, names it in the environment and loads the module
afresh (PyKCS11 initializes it while loading), so the file is read by that
test's C_Initialize.

Exit status 77 (skipped) when PyKCS11 cannot be imported.
"""
import os
import shutil
import sys
import tempfile
import unittest

try:
    import PyKCS11
    from PyKCS11 import (CKA_APPLICATION, CKA_CLASS, CKA_LABEL, CKA_PRIVATE,
                         CKA_TOKEN, CKA_VALUE, CKF_SERIAL_SESSION, CKO_DATA,
                         CKR_GENERAL_ERROR, CKR_USER_NOT_LOGGED_IN,
                         PyKCS11Error)
except ImportError as error:
    print("SKIP: %s cannot import PyKCS11 (%s); install the python3-pykcs11 "
          "package (Debian: apt-get install python3-pykcs11)"
          % (sys.executable, error))
    sys.exit(77)

SLOT = 52
PIN = "tiwa"
# The default objects that a search without login finds.
PUBLIC_DEFAULTS = [2, 4, 6]

OBJECTS = """[
  {"class": "data", "label": "Public Data", "application": "tessik consumer",
   "value": {"hex": "00ff"}},
  {"class": "data", "label": "Private Data", "application": "tessik consumer",
   "private": true, "value": "secret"}
]"""

MODULE = None


class ObjectsFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tessik-pykcs11-objects.")
        self.addCleanup(shutil.rmtree, self.dir)
        self.addCleanup(os.environ.pop, "TESSIK_OBJECTS", None)
        os.environ["TESSIK_QUIET"] = "1"

    def load(self, objects):
        path = os.path.join(self.dir, "objects.json")
        with open(path, "w") as out:
            out.write(objects)
        os.environ["TESSIK_OBJECTS"] = path
        pkcs11 = PyKCS11.PyKCS11Lib()
        pkcs11.load(MODULE)
        self.addCleanup(pkcs11.lib.Unload)
        session = pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
        self.addCleanup(session.closeSession)
        return session

    @staticmethod
    def handles(session, template=()):
        return sorted(h.value() for h in session.findObjects(list(template)))

    @staticmethod
    def value(session, handle, attribute=CKA_VALUE):
        found = [h for h in session.findObjects([]) if h.value() == handle]
        return bytes(session.getAttributeValue(found[0], [attribute],
                                               allAsBinary=True)[0])

    def test_private_object_only_after_login(self):
        session = self.load(OBJECTS)
        mine = [(CKA_APPLICATION, "tessik consumer")]
        public = self.handles(session, mine)
        self.assertEqual(1, len(public))
        self.assertEqual(b"\x00\xff", self.value(session, public[0]))
        self.assertEqual(PUBLIC_DEFAULTS + public, self.handles(session))
        self.assertEqual([], self.handles(session, [(CKA_LABEL, "Private Data")]))

        session.login(PIN)
        both = self.handles(session, mine)
        # The private object comes right after the public one in the file,
        # and so takes the next handle.
        self.assertEqual(public + [public[0] + 1], both)
        private = both[1]
        found = session.findObjects([(CKA_LABEL, "Private Data")])
        self.assertEqual([private], [h.value() for h in found])
        self.assertEqual(b"secret", self.value(session, private))
        self.assertEqual(b"\x01", self.value(session, private, CKA_PRIVATE))
        self.assertEqual(b"\x01", self.value(session, private, CKA_TOKEN))
        self.assertEqual(both, self.handles(session, [(CKA_TOKEN, True)]))
        self.assertEqual([2] + both, self.handles(session, [(CKA_CLASS, CKO_DATA)]))

        # The rule holds again once the user is gone.
        session.logout()
        with self.assertRaises(PyKCS11Error) as caught:
            session.getAttributeValue(found[0], [CKA_VALUE])
        self.assertEqual(CKR_USER_NOT_LOGGED_IN, caught.exception.value)

    def test_malformed_file_fails_the_load(self):
        path = os.path.join(self.dir, "objects.json")
        with open(path, "w") as out:
            out.write('[{"label": "no class"}]')
        os.environ["TESSIK_OBJECTS"] = path
        pkcs11 = PyKCS11.PyKCS11Lib()
        with self.assertRaises(PyKCS11Error) as caught:
            pkcs11.load(MODULE)
        self.assertEqual(CKR_GENERAL_ERROR, caught.exception.value)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s MODULE [unittest options]" % sys.argv[0])
    MODULE = sys.argv.pop(1)
    unittest.main(verbosity=2)
