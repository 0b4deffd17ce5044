/* fuzz-pkcs11: templates drawn from a fuzz input, shared by the targets
 * that hand attribute lists to the token or to the attribute helpers. */
#ifndef TESSIK_FUZZ_PKCS11_H
#define TESSIK_FUZZ_PKCS11_H

#include <string.h>

#include <iterator>
#include <vector>

#include "attrs.h"
#include "fuzz-input.h"
#include "pkcs11.h"

namespace fuzz
{

/* A template with the blocks its values live in. */
struct Template {
    std::vector<CK_ATTRIBUTE> attrs;
    std::vector<Block> values;
    bool null = false;
    CK_ULONG count = 0;

    /* An empty template is still a real pointer unless it is meant to be
     * null; the token must read nothing behind it. */
    CK_ATTRIBUTE_PTR ptr() { return null ? nullptr : attrs.empty() ? &none : attrs.data(); }

    CK_ATTRIBUTE none = {CKA_ARRAY_END, nullptr, 0};
};

constexpr CK_ATTRIBUTE_TYPE TYPES[] = {
    CKA_CLASS,        CKA_TOKEN,
    CKA_PRIVATE,      CKA_LABEL,
    CKA_VALUE,        CKA_ID,
    CKA_ENCRYPT,      CKA_DECRYPT,
    CKA_SIGN,         CKA_VERIFY,
    CKA_WRAP,         CKA_ALLOWED_MECHANISMS,
    CKA_KEY_TYPE,     CKA_ALWAYS_AUTHENTICATE,
    CKA_ARRAY_END,    CKA_APPLICATION,
    CKA_MODULUS,      CKA_CERTIFICATE_TYPE,
    CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT,
    CKA_EC_PARAMS,    CKA_EC_POINT,
    CKA_SENSITIVE,    CKA_EXTRACTABLE,
    CKA_DERIVE,       CKA_VALUE_LEN,
    CKA_LOCAL,        CKA_PRIVATE_EXPONENT,
};

inline CK_ATTRIBUTE_TYPE attr_type(Args &args)
{
    const unsigned i = args.pick(std::size(TYPES) + 1);
    return i < std::size(TYPES) ? TYPES[i] : args.ulong();
}

/* A template to be read by the token (objects, searches, key templates). */
inline Template template_in(Args &args)
{
    Template t;
    const unsigned shape = args.pick(8);
    if (shape == 6) {
        t.null = true;
        t.count = args.pick(2) == 0 ? 0 : args.u8() + 1;
        return t;
    }
    const size_t n = shape == 7 ? args.u8() % 40 : args.pick(7);
    t.attrs.resize(n);
    t.values.reserve(n);
    for (size_t i = 0; i < n; i++) {
        CK_ATTRIBUTE &attr = t.attrs[i];
        /* Repeats of an earlier type are common on purpose. */
        attr.type = i > 0 && args.pick(4) == 0 ? t.attrs[args.u8() % i].type : attr_type(args);
        switch (args.pick(7)) {
        case 0: {
            const std::vector<uint8_t> bytes = args.bytes(255);
            t.values.emplace_back(bytes.size(), bytes.data(), bytes.size());
            break;
        }
        case 1: {
            const uint8_t value = args.pick(3) == 2 ? args.u8() : args.pick(2);
            t.values.emplace_back(1, &value, 1);
            break;
        }
        case 2: {
            const CK_ULONG value = args.pick(2) == 0 ? args.pick(8) : args.ulong();
            t.values.emplace_back(sizeof value, &value, sizeof value);
            break;
        }
        case 3:
            attr.pValue = nullptr;
            attr.ulValueLen = 0;
            continue;
        case 4:
            attr.pValue = nullptr;
            attr.ulValueLen = args.pick(2) == 0 ? CK_UNAVAILABLE_INFORMATION : args.ulong();
            continue;
        case 5:
            if (args.pick(2) == 0) {
                /* What C_GetAttributeValue leaves in an entry it could not
                 * answer, handed back as a consumer may: a real buffer
                 * marked with the unavailable length. */
                t.values.emplace_back(8);
                attr.pValue = t.values.back().get();
                attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                continue;
            }
            t.values.emplace_back(static_cast<size_t>(args.u8()) * 64);
            break;
        default: {
            /* Labels and values the default objects carry. */
            static const char *const TEXTS[] = {"HTBP DNVYB", "plumb", "Public prefix key",
                                                "Private Capitalize Key", ""};
            const char *text = TEXTS[args.pick(std::size(TEXTS))];
            t.values.emplace_back(strlen(text), text, strlen(text));
            break;
        }
        }
        attr.pValue = t.values.back().get();
        attr.ulValueLen = t.values.back().size();
    }
    t.count = n;
    return t;
}

} // namespace fuzz

#endif /* TESSIK_FUZZ_PKCS11_H */
