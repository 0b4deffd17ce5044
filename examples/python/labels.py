"""A toy consumer, standing in for your application: it lists the labels
of a PKCS #11 token's objects, logging in first when given a PIN.

It handles the token's failures the way an application should, and those
error paths are what test_labels.py drives through TESSIK_FAIL:
- a locked PIN raises Locked, a wrong one WrongPin;
- a token that has no session left (CKR_SESSION_COUNT) is asked once more;
- the session is closed whatever happens after it was opened.
"""
import PyKCS11
from PyKCS11 import (CKA_LABEL, CKF_SERIAL_SESSION, CKR_PIN_INCORRECT,
                     CKR_PIN_LOCKED, CKR_SESSION_COUNT, PyKCS11Error)


class Locked(Exception):
    """The token's PIN is locked."""


class WrongPin(Exception):
    """The token refused the PIN."""


def _open(pkcs11, slot):
    try:
        return pkcs11.openSession(slot, CKF_SERIAL_SESSION)
    except PyKCS11Error as error:
        if error.value != CKR_SESSION_COUNT:
            raise
        # Another program may have just closed one: try once more.
        return pkcs11.openSession(slot, CKF_SERIAL_SESSION)


def labels(module, pin=None):
    """The labels of the objects on the first token, sorted."""
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(module)
    try:
        slot = pkcs11.getSlotList(tokenPresent=True)[0]
        session = _open(pkcs11, slot)
        try:
            if pin is not None:
                try:
                    session.login(pin)
                except PyKCS11Error as error:
                    if error.value == CKR_PIN_LOCKED:
                        raise Locked() from error
                    if error.value == CKR_PIN_INCORRECT:
                        raise WrongPin() from error
                    raise
            found = session.findObjects([])
            # PyKCS11 hands a label back as text.
            return sorted(session.getAttributeValue(o, [CKA_LABEL])[0] for o in found)
        finally:
            session.closeSession()
    finally:
        pkcs11.lib.Unload()
