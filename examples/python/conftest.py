"""Fixtures for testing a PKCS #11 consumer against the tessik mock token.

TESSIK_MODULE names the module to load (libtessik-mock-module.so). Each
test gets `token`: its module path, a rule setter for TESSIK_FAIL and the
calls the consumer made, read back from TESSIK_TRACE. The variables are
set only for the test that asks for them, and the module reads them when
the consumer initializes it.
"""
import json
import os

import pytest


class Token:
    def __init__(self, module, trace, monkeypatch):
        self.module = module
        self.trace = trace
        self._monkeypatch = monkeypatch
        monkeypatch.setenv("TESSIK_TRACE", str(trace))
        monkeypatch.delenv("TESSIK_FAIL", raising=False)

    def fail(self, rules):
        """Makes calls fail by rule, e.g. "C_Login=CKR_PIN_LOCKED" or
        "C_OpenSession@1=CKR_SESSION_COUNT", from the next C_Initialize on."""
        self._monkeypatch.setenv("TESSIK_FAIL", rules)

    def lines(self):
        """The trace so far: one dict per call."""
        if not self.trace.exists():
            return []
        with open(self.trace, encoding="utf-8") as trace:
            return [json.loads(line) for line in trace]

    def calls(self):
        """The names of the entry points called so far, in order."""
        return [line["fn"] for line in self.lines()]


@pytest.fixture
def token(monkeypatch, tmp_path):
    module = os.environ.get("TESSIK_MODULE")
    if not module:
        pytest.fail("set TESSIK_MODULE to the path of libtessik-mock-module.so")
    return Token(module, tmp_path / "trace.jsonl", monkeypatch)
