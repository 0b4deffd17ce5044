"""Fixtures for testing a PKCS #11 consumer against the tessik mock token.

TESSIK_MODULE names the module to load (libtessik-mock-module.so). Each
test gets `token`: its module path, a rule setter for TESSIK_FAIL, the
calls the consumer made, read back from TESSIK_TRACE, and the findings of
the misuse checks (TESSIK_CHECK). A test whose consumer got a finding (a
session left open, a handle used after it was closed, ...: see
docs/checks.md) fails, unless it takes the findings it expects with
`token.take_findings()`. The variables are set only for the test that
asks for them, and the module reads them when the consumer initializes it.
"""
import json
import os

import pytest


class Token:
    def __init__(self, module, trace, findings, monkeypatch):
        self.module = module
        self.trace = trace
        self.findings_file = findings
        self._monkeypatch = monkeypatch
        monkeypatch.setenv("TESSIK_TRACE", str(trace))
        monkeypatch.setenv("TESSIK_CHECK", str(findings))
        monkeypatch.delenv("TESSIK_FAIL", raising=False)

    def fail(self, rules):
        """Makes calls fail by rule, e.g. "C_Login=CKR_PIN_LOCKED" or
        "C_OpenSession@1=CKR_SESSION_COUNT", from the next C_Initialize on."""
        self._monkeypatch.setenv("TESSIK_FAIL", rules)

    def lines(self):
        """The trace so far: one dict per call (the lines of findings, which
        the trace holds too, left out)."""
        if not self.trace.exists():
            return []
        with open(self.trace, encoding="utf-8") as trace:
            return [line for line in map(json.loads, trace) if "finding" not in line]

    def findings(self):
        """The findings so far: one dict per finding, with its "finding"
        code, "fn", "seq", "handles" and "message"."""
        if not self.findings_file.exists():
            return []
        with open(self.findings_file, encoding="utf-8") as findings:
            return [json.loads(line) for line in findings]

    def take_findings(self):
        """The codes of the findings so far, which the test then owns: they
        no longer fail it."""
        codes = [finding["finding"] for finding in self.findings()]
        self.findings_file.unlink(missing_ok=True)
        return codes

    def calls(self):
        """The names of the entry points called so far, in order."""
        return [line["fn"] for line in self.lines()]


@pytest.fixture
def token(monkeypatch, tmp_path):
    module = os.environ.get("TESSIK_MODULE")
    if not module:
        pytest.fail("set TESSIK_MODULE to the path of libtessik-mock-module.so")
    token = Token(module, tmp_path / "trace.jsonl", tmp_path / "findings.jsonl", monkeypatch)
    yield token
    # Where the consumer's code would break on a real token, the test fails.
    findings = token.findings()
    if findings:
        pytest.fail("the consumer's calls got findings of the misuse checks:\n" +
                    "\n".join("%s in %s (seq %d): %s" % (f["finding"], f["fn"], f["seq"],
                                                         f["message"]) for f in findings),
                    pytrace=False)
