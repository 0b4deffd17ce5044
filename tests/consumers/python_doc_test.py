"""Runs the Python snippets of docs/python.md, in order, as one test file
against the built module, so that the page keeps showing code that works.

    /usr/bin/python3 python_doc_test.py PAGE MODULE

Exit status 77 (skipped) when PyKCS11 cannot be imported.
"""
import os
import re
import sys
import types

try:
    import PyKCS11  # noqa: F401
except ImportError as error:
    print("SKIP: %s cannot import PyKCS11 (%s); install the python3-pykcs11 "
          "package (Debian: apt-get install python3-pykcs11)" % (sys.executable, error))
    sys.exit(77)

if len(sys.argv) != 3:
    sys.exit("usage: %s PAGE MODULE" % sys.argv[0])
page, module = sys.argv[1], sys.argv[2]
with open(page, encoding="utf-8") as text:
    blocks = re.findall(r"^```python\n(.*?)^```", text.read(), re.S | re.M)
if not blocks:
    sys.exit("%s: no python snippets found" % page)
os.environ["TESSIK_MODULE"] = module
sys.argv = [page]
code = compile("\n".join(blocks), page, "exec")
# The page's own `if __name__ == "__main__"` runs the tests; unittest looks
# for them in the module registered as __main__.
snippets = types.ModuleType("__main__")
sys.modules["__main__"] = snippets
exec(code, snippets.__dict__)
