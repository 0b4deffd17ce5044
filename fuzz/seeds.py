#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus: everyday call sequences
that start the fuzzer deep inside the token instead of at C_Initialize.

Each input is a list of records (operation byte, length byte, argument
bytes); an argument byte 0, or a record that ends early, picks the
ordinary valid argument. The operation numbers are read from the Op enums
of the targets, so the seeds follow the sources.

Usage: fuzz/seeds.py            (writes fuzz/corpus/<target>/seed-<name>)
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def ops(source):
    text = open(os.path.join(HERE, source)).read()
    body = re.search(r"enum Op : uint8_t \{(.*?)\};", text, re.S).group(1)
    names = [n.strip() for n in body.split(",") if n.strip()]
    return {name[3:].lower(): i for i, name in enumerate(names)}


def record(table, name, *args):
    return bytes([table[name], len(args)] + list(args))


def write(target, name, records):
    path = os.path.join(HERE, "corpus", target, "seed-" + name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"".join(records))


def module_seeds():
    m = ops("fuzz-module.cpp")
    r = lambda name, *args: record(m, name, *args)
    # The login record's second byte picks the user type: 2 is
    # CKU_CONTEXT_SPECIFIC; its PIN stays the default.
    context_login = r("login", 0, 2)
    # A key template of one entry: CKA_TOKEN as a CK_BBOOL.
    session_key = (0, 1, 1, 1)
    # C_InitToken, C_InitPIN and C_SetPIN with the PIN "MINT JAR".
    specific = (0, 1)
    return {
        "typical": [r("initialize"), r("open_session"), r("login"), r("find_objects_init"),
                    r("find_objects"), r("find_objects_final"), r("encrypt_init"),
                    r("encrypt"), r("close_session"), r("finalize")],
        "sign-verify": [r("initialize"), r("open_session"), r("login"), r("sign_init"),
                        context_login, r("sign"), r("verify_init"), r("verify"),
                        r("sign_recover_init"), context_login, r("sign_recover"),
                        r("verify_recover_init"), r("verify_recover"), r("finalize")],
        "multi-part": [r("initialize"), r("open_session"), r("login"), r("digest_init"),
                       r("encrypt_init"), r("digest_encrypt_update"), r("digest_final"),
                       r("encrypt_update"), r("encrypt_final"), r("decrypt_init"),
                       r("sign_init"), context_login, r("decrypt_verify_update"),
                       r("sign_update"), r("sign_final"), r("decrypt_digest_update"),
                       r("decrypt_final"), r("digest_init"), r("digest_key"),
                       r("digest_update"), r("digest"), r("finalize")],
        "keys": [r("initialize"), r("open_session"), r("login"),
                 r("generate_key", 0, 0, 0, *session_key),
                 r("generate_key_pair", 0, 0, 0, *session_key, 0, 0, *session_key),
                 r("wrap_key"), r("unwrap_key", 0, 0, 0, 0, 0, 0, *session_key),
                 r("derive_key", 0, 0, 0, 0, *session_key),
                 r("copy_object"), r("get_attribute_value"), r("set_attribute_value"),
                 r("get_object_size"), r("destroy_object"), r("seed_random"),
                 r("generate_random"), r("logout"), r("finalize")],
        "admin": [r("get_info"), r("get_function_list"), r("get_slot_list"),
                  r("get_slot_info"), r("get_token_info"), r("get_mechanism_list"),
                  r("get_mechanism_info"), r("initialize"), r("open_session"),
                  r("get_session_info"), r("get_operation_state"), r("set_operation_state"),
                  r("init_token", *specific), r("init_pin", *specific),
                  r("set_pin", 0, 1, 1), r("get_function_status"), r("cancel_function"),
                  r("wait_for_slot_event"), r("close_all_sessions"), r("finalize")],
        "reinitialize": [r("initialize"), r("open_session"), r("create_object"),
                         r("initialize"), r("finalize"), r("finalize"), r("initialize"),
                         r("open_session"), r("fail_allocation", 1), r("create_object"),
                         r("open_session"), r("fail_allocation", 0), r("find_objects_init"),
                         r("finalize")],
    }


def support_seeds():
    s = ops("fuzz-support.cpp")
    r = lambda name, *args: record(s, name, *args)
    label = list(b"HTBP")
    return {
        "objects": [r("open_session"), r("create_session_object"), r("add_object"),
                    r("take_object"), r("enumerate", 1), r("enumerate", 0, 1, 2),
                    r("reset"), r("enumerate"), r("finalize"), r("initialize")],
        "parsers": [r("url_decode", 0, *b"a%20b%zz"), r("url_round_trip", 0, *b"a b\0c"),
                    r("path", 0, *b"/a/b"), r("path_build", 1, *b"/"),
                    r("path_round_trip", 4, *b"/a b"), r("constant_resolve", 9, *b"CKA_LABEL"),
                    r("constant_name", 0, 0, 3)],
        "attrs": [r("attrs_build", 0, 1, 0, 3, 0, len(label), *label), r("attrs_dup"),
                  r("attrs_merge", 0, 1, 1), r("attrs_take", 0, 3, 2, *b"ab"),
                  r("attrs_find", 0, 3), r("attrs_match"), r("attrs_remove", 0, 0, 3),
                  r("attrs_format"), r("fail_allocation", 2), r("attrs_build")],
    }


def main():
    for target, seeds in (("module", module_seeds()), ("support", support_seeds())):
        for name, records in seeds.items():
            write(target, name, records)
    return 0


if __name__ == "__main__":
    sys.exit(main())
