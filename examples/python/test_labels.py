"""The toy consumer's paths, good and bad, against the mock token."""
import PyKCS11
import pytest
from PyKCS11 import CKF_SERIAL_SESSION, CKR_DEVICE_REMOVED, PyKCS11Error

import labels

PUBLIC = ["HTBP DNVYB", "Public Capitalize Key", "Public prefix key"]
ALL = sorted(PUBLIC + ["Private Capitalize Key", "Private prefix key"])


def test_lists_public_objects(token):
    assert labels.labels(token.module) == PUBLIC
    calls = token.calls()
    assert calls[0] == "C_Initialize"
    assert calls[-2:] == ["C_CloseSession", "C_Finalize"]
    assert "C_Login" not in calls


def test_lists_private_objects_after_login(token):
    assert labels.labels(token.module, pin="tiwa") == ALL
    calls = token.calls()
    assert calls.index("C_Login") < calls.index("C_FindObjectsInit")
    # The trace holds the PIN's length, never the PIN.
    login = token.lines()[calls.index("C_Login")]
    assert login["args"]["ulPinLen"] == 4
    assert "tiwa" not in token.trace.read_text()


def test_locked_pin(token):
    token.fail("C_Login=CKR_PIN_LOCKED")
    with pytest.raises(labels.Locked):
        labels.labels(token.module, pin="tiwa")
    # The session was closed all the same.
    assert token.calls()[-2:] == ["C_CloseSession", "C_Finalize"]


def test_wrong_pin(token):
    with pytest.raises(labels.WrongPin):
        labels.labels(token.module, pin="nope")
    login = token.lines()[token.calls().index("C_Login")]
    assert login["rv"] == "CKR_PIN_INCORRECT" and not login["injected"]


def test_busy_token_is_asked_again(token):
    token.fail("C_OpenSession@1=CKR_SESSION_COUNT")
    assert labels.labels(token.module) == PUBLIC
    opens = [line for line in token.lines() if line["fn"] == "C_OpenSession"]
    assert [line["rv"] for line in opens] == ["CKR_SESSION_COUNT", "CKR_OK"]
    assert opens[0]["injected"]


def test_busy_token_twice_gives_up(token):
    token.fail("C_OpenSession@1+=CKR_SESSION_COUNT")
    with pytest.raises(PyKCS11Error):
        labels.labels(token.module)
    assert token.calls().count("C_OpenSession") == 2
    assert "C_CloseSession" not in token.calls()


def test_token_removed_while_reading(token):
    token.fail("C_GetAttributeValue@2+=CKR_DEVICE_REMOVED")
    with pytest.raises(PyKCS11Error) as caught:
        labels.labels(token.module)
    assert caught.value.value == CKR_DEVICE_REMOVED
    assert token.calls()[-2:] == ["C_CloseSession", "C_Finalize"]


def test_a_forgotten_session_is_found(token):
    # A consumer that forgets to close its session works here, and on a real
    # token runs out of sessions one day: the checks find it, and the token
    # fixture would fail this test if it did not take the finding.
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(token.module)
    pkcs11.openSession(52, CKF_SERIAL_SESSION)
    pkcs11.lib.Unload()
    assert token.take_findings() == ["session-leak"]
