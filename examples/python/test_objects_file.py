"""Example: a pytest test that puts a real DER certificate on the mock token
through a TESSIK_OBJECTS file, then finds and reads it with PyKCS11, the
way a consumer's own test would.

    TESSIK_MODULE=build/release/module/libtessik-mock-module.so /usr/bin/python3 -m pytest examples/python

The module comes from the `token` fixture of conftest.py. Needs Debian's
python3-pytest and python3-pykcs11 (run under /usr/bin/python3, where Debian
installs them) and the openssl command; the test is skipped without openssl.
"""
import shutil
import subprocess
import sys

import PyKCS11
import pytest
from PyKCS11 import (CKA_CERTIFICATE_TYPE, CKA_CLASS, CKA_ID, CKA_LABEL,
                     CKA_TOKEN, CKA_VALUE, CKC_X_509, CKF_SERIAL_SESSION,
                     CKO_CERTIFICATE)

SLOT = 52


@pytest.fixture
def certificate(tmp_path):
    """A self-signed certificate in DER, made fresh for the test."""
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    der = tmp_path / "cert.der"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", str(tmp_path / "key.pem"), "-subj", "/CN=example",
                    "-days", "2", "-outform", "DER", "-out", str(der)],
                   check=True, capture_output=True)
    return der


@pytest.fixture
def session(token, tmp_path, certificate, monkeypatch):
    """A session on a token that holds the certificate. The file names the
    certificate relative to its own folder. The variable is set before the
    module is loaded: PyKCS11 initializes it while loading, and C_Initialize
    reads the file."""
    objects = tmp_path / "objects.json"
    objects.write_text("""[
      {"class": "certificate", "certificate-type": "x-509",
       "label": "Example Cert", "id": {"hex": "c0ffee"},
       "value": {"file": "cert.der"}}
    ]""")
    monkeypatch.setenv("TESSIK_OBJECTS", str(objects))
    monkeypatch.setenv("TESSIK_QUIET", "1")
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(token.module)
    opened = pkcs11.openSession(SLOT, CKF_SERIAL_SESSION)
    yield opened
    opened.closeSession()
    pkcs11.lib.Unload()


def test_certificate_from_the_file(session, certificate):
    found = session.findObjects([(CKA_CLASS, CKO_CERTIFICATE), (CKA_LABEL, "Example Cert")])
    assert len(found) == 1
    value, cert_id, cert_type, token = session.getAttributeValue(
        found[0], [CKA_VALUE, CKA_ID, CKA_CERTIFICATE_TYPE, CKA_TOKEN], allAsBinary=True)
    assert bytes(value) == certificate.read_bytes()
    assert bytes(cert_id) == bytes.fromhex("c0ffee")
    assert int.from_bytes(bytes(cert_type), sys.byteorder) == CKC_X_509
    # CKA_TOKEN is added as true: the certificate is a token object.
    assert bytes(token) == b"\x01"
