#include "attrs.h"
#include "compat.h"
#include "constants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr CK_OBJECT_CLASS UNKNOWN = (CK_ULONG)-1;

/* Values the records below point at; they outlive every case. */
const CK_ULONG ZERO = 0, TWO = 2, SEVEN = 7, NINE = 9, WIDE = 0x123456789UL;
const CK_ULONG UNNAMED_CLASS = 0x80000000UL, NSS_PKCS8 = 0xCE534351UL, UNNAMED_KEY = 0x12345;
const CK_ULONG TRUSTED = 0xCE534351UL, FIVE = 5;
const unsigned char CLASS_BYTES[] = {0x01, 0x00, 0x00, 0x00};
const unsigned char ONE[] = {0x01};
const unsigned char ESCAPES[] = {'a', '\t', 'b',  '\n', '\r', '"',  '\\',
                                 ' ', '~',  0x7f, 0x1f, 0x00, 0x80, 0xff};

// Stores the address of value, not a copy, so the argument must be a variable that outlives the
// record. A literal would bind to a temporary and leave the pointer dangling, which is why the
// tests name even constants such as CKO_DATA first. The const_cast is there because the record's
// pointer field is not const.
CK_ATTRIBUTE ulong_attr(CK_ATTRIBUTE_TYPE type, const CK_ULONG &value)
{
    return {type, const_cast<CK_ULONG *>(&value), sizeof(CK_ULONG)};
}

CK_ATTRIBUTE bytes_attr(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length)
{
    return {type, const_cast<void *>(value), length};
}

// The length leaves out the terminating zero and stops at the first zero byte, so values with
// zeros inside, such as kEscapes, go through bytes_attr.
CK_ATTRIBUTE text_attr(CK_ATTRIBUTE_TYPE type, const char *value)
{
    return bytes_attr(type, value, strlen(value));
}

// Takes ownership of text and releases it with free. A null is recorded as a failure but does not
// stop the test; the placeholder then keeps the std::string from being built from a null pointer.
std::string take_string(char *text)
{
    EXPECT_NE(nullptr, text);
    std::string out = text ? text : "<null>";
    free(text);
    return out;
}

std::string format(const CK_ATTRIBUTE &attr, CK_OBJECT_CLASS klass = UNKNOWN)
{
    return take_string(tessik_attr_to_string(&attr, klass));
}

class AttrsFormatTest : public testing::Test
{
  protected:
    // The hook is process-wide state, so it is disarmed even when a case ends early.
    void TearDown() override { tessik_alloc_fail_after(-1); }
};

TEST_F(AttrsFormatTest, AttributeTexts)
{
    const std::string printable(200, 'p');
    const std::string exactly_128(128, 'q');
    const std::string just_over = exactly_128 + "r";

    struct Case {
        const char *name;
        CK_ATTRIBUTE attr;
        CK_OBJECT_CLASS klass;
        std::string expected;
    };
    const Case CASES[] = {
        /* An unavailable length wins over every other rule. */
        {"invalid label", bytes_attr(CKA_LABEL, "x", CK_UNAVAILABLE_INFORMATION), UNKNOWN,
         "{ CKA_LABEL = (-1) INVALID }"},
        {"invalid class", bytes_attr(CKA_CLASS, &ZERO, CK_UNAVAILABLE_INFORMATION), UNKNOWN,
         "{ CKA_CLASS = (-1) INVALID }"},
        {"invalid withheld", bytes_attr(CKA_MODULUS, nullptr, CK_UNAVAILABLE_INFORMATION), UNKNOWN,
         "{ CKA_MODULUS = (-1) INVALID }"},
        {"invalid unknown", bytes_attr(0x80000001UL, "x", CK_UNAVAILABLE_INFORMATION), UNKNOWN,
         "{ CKA_0x80000001 = (-1) INVALID }"},

        /* CK_ULONG values shown by name, or in hex when the table has no
         * row. */
        {"class", ulong_attr(CKA_CLASS, ZERO), UNKNOWN, "{ CKA_CLASS = CKO_DATA }"},
        {"class unnamed", ulong_attr(CKA_CLASS, UNNAMED_CLASS), UNKNOWN,
         "{ CKA_CLASS = 0x80000000 }"},
        {"class wide", ulong_attr(CKA_CLASS, WIDE), UNKNOWN, "{ CKA_CLASS = 0x123456789 }"},
        {"assertion", ulong_attr(CKA_X_ASSERTION_TYPE, TWO), UNKNOWN,
         "{ CKA_X_ASSERTION_TYPE = CKT_X_PINNED_CERTIFICATE }"},
        {"assertion unnamed", ulong_attr(CKA_X_ASSERTION_TYPE, NINE), UNKNOWN,
         "{ CKA_X_ASSERTION_TYPE = 0x00000009 }"},
        {"certificate type", ulong_attr(CKA_CERTIFICATE_TYPE, ZERO), UNKNOWN,
         "{ CKA_CERTIFICATE_TYPE = CKC_X_509 }"},
        {"certificate type unnamed", ulong_attr(CKA_CERTIFICATE_TYPE, NINE), UNKNOWN,
         "{ CKA_CERTIFICATE_TYPE = 0x00000009 }"},
        {"category", ulong_attr(CKA_CERTIFICATE_CATEGORY, TWO), UNKNOWN,
         "{ CKA_CERTIFICATE_CATEGORY = 2 (authority) }"},
        {"category unnamed", ulong_attr(CKA_CERTIFICATE_CATEGORY, SEVEN), UNKNOWN,
         "{ CKA_CERTIFICATE_CATEGORY = 7 }"},
        {"key type", ulong_attr(CKA_KEY_TYPE, ZERO), UNKNOWN, "{ CKA_KEY_TYPE = CKK_RSA }"},
        {"key type vendor", ulong_attr(CKA_KEY_TYPE, NSS_PKCS8), UNKNOWN,
         "{ CKA_KEY_TYPE = CKK_NSS_PKCS8 }"},
        {"key type unnamed", ulong_attr(CKA_KEY_TYPE, UNNAMED_KEY), UNKNOWN,
         "{ CKA_KEY_TYPE = 0x00012345 }"},

        /* Those types without a CK_ULONG show their bytes. */
        {"class of 4 bytes", bytes_attr(CKA_CLASS, CLASS_BYTES, 4), UNKNOWN,
         R"({ CKA_CLASS = (4) "\x01\x00\x00\x00" })"},
        {"class without value", bytes_attr(CKA_CLASS, nullptr, sizeof(CK_ULONG)), UNKNOWN,
         "{ CKA_CLASS = (8) NULL }"},
        {"category of 1 byte", bytes_attr(CKA_CERTIFICATE_CATEGORY, "\x02", 1), UNKNOWN,
         R"({ CKA_CERTIFICATE_CATEGORY = (1) "\x02" })"},
        {"assertion of 1 byte", bytes_attr(CKA_X_ASSERTION_TYPE, "A", 1), UNKNOWN,
         R"({ CKA_X_ASSERTION_TYPE = (1) "A" })"},
        {"key type of 1 byte", bytes_attr(CKA_KEY_TYPE, "A", 1), UNKNOWN,
         R"({ CKA_KEY_TYPE = (1) "A" })"},

        /* The trust attributes: by name, in hex, or their bytes. */
        {"trust", ulong_attr(CKA_TRUST_SERVER_AUTH, TRUSTED), UNKNOWN,
         "{ CKA_TRUST_SERVER_AUTH = CKT_NSS_TRUSTED }"},
        {"first trust", ulong_attr(CKA_TRUST_DIGITAL_SIGNATURE, TRUSTED), UNKNOWN,
         "{ CKA_TRUST_DIGITAL_SIGNATURE = CKT_NSS_TRUSTED }"},
        {"last trust unnamed", ulong_attr(CKA_TRUST_TIME_STAMPING, FIVE), UNKNOWN,
         "{ CKA_TRUST_TIME_STAMPING = 0x00000005 }"},
        {"trust of 1 byte", bytes_attr(CKA_TRUST_CODE_SIGNING, "A", 1), UNKNOWN,
         R"({ CKA_TRUST_CODE_SIGNING = (1) "A" })"},
        {"trust without value", bytes_attr(CKA_TRUST_CODE_SIGNING, nullptr, 8), UNKNOWN,
         "{ CKA_TRUST_CODE_SIGNING = (8) NULL }"},
        /* Past the range: bytes, not a trust name. */
        {"step-up is not a trust value", ulong_attr(CKA_TRUST_STEP_UP_APPROVED, TRUSTED), UNKNOWN,
         R"({ CKA_TRUST_STEP_UP_APPROVED = (8) "QCS\xce\x00\x00\x00\x00" })"},

        /* The bytes form and its escapes. */
        {"token", bytes_attr(CKA_TOKEN, ONE, 1), UNKNOWN, R"({ CKA_TOKEN = (1) "\x01" })"},
        {"label with tab", text_attr(CKA_LABEL, "a\tb"), UNKNOWN, R"({ CKA_LABEL = (3) "a\tb" })"},
        {"escapes", bytes_attr(CKA_APPLICATION, ESCAPES, sizeof ESCAPES), UNKNOWN,
         R"({ CKA_APPLICATION = (14) "a\tb\n\r"\ ~\x7f\x1f\x00\x80\xff" })"},
        {"empty value", bytes_attr(CKA_LABEL, "", 0), UNKNOWN, R"({ CKA_LABEL = (0) "" })"},
        {"null value", bytes_attr(CKA_LABEL, nullptr, 4), UNKNOWN, "{ CKA_LABEL = (4) NULL }"},
        {"null empty value", bytes_attr(CKA_LABEL, nullptr, 0), UNKNOWN,
         "{ CKA_LABEL = (0) NULL }"},
        {"128 bytes", bytes_attr(CKA_LABEL, exactly_128.data(), 128), UNKNOWN,
         "{ CKA_LABEL = (128) \"" + exactly_128 + "\" }"},
        {"129 bytes", bytes_attr(CKA_LABEL, just_over.data(), 129), UNKNOWN,
         "{ CKA_LABEL = (129) \"" + exactly_128 + "...\" }"},
        {"200 bytes", bytes_attr(CKA_LABEL, printable.data(), 200), UNKNOWN,
         "{ CKA_LABEL = (200) \"" + printable.substr(0, 128) + "...\" }"},

        /* CKA_VALUE by object class. */
        {"value of data", text_attr(CKA_VALUE, "hello"), CKO_DATA,
         "{ CKA_VALUE = (5) NOT-PRINTED }"},
        {"value of a key", text_attr(CKA_VALUE, "hello"), CKO_SECRET_KEY,
         "{ CKA_VALUE = (5) NOT-PRINTED }"},
        {"value of unknown class", text_attr(CKA_VALUE, "hello"), UNKNOWN,
         "{ CKA_VALUE = (5) NOT-PRINTED }"},
        {"value of a certificate", text_attr(CKA_VALUE, "hello"), CKO_CERTIFICATE,
         R"({ CKA_VALUE = (5) "hello" })"},
        {"value of an extension", text_attr(CKA_VALUE, "hello"), CKO_X_CERTIFICATE_EXTENSION,
         R"({ CKA_VALUE = (5) "hello" })"},

        /* Withheld and unknown types. */
        {"modulus", text_attr(CKA_MODULUS, "abc"), CKO_CERTIFICATE,
         "{ CKA_MODULUS = (3) NOT-PRINTED }"},
        {"withheld null", bytes_attr(CKA_PRIVATE_EXPONENT, nullptr, 4), UNKNOWN,
         "{ CKA_PRIVATE_EXPONENT = (4) NOT-PRINTED }"},
        {"withheld ulong", ulong_attr(CKA_MODULUS_BITS + 1, TWO), UNKNOWN,
         "{ CKA_PUBLIC_EXPONENT = (8) NOT-PRINTED }"},
        {"unknown", text_attr(0x80000001UL, "ab"), UNKNOWN, "{ CKA_0x80000001 = (2) NOT-PRINTED }"},
        {"unknown low", text_attr(0x13, "ab"), UNKNOWN, "{ CKA_0x00000013 = (2) NOT-PRINTED }"},
        {"end marker type", text_attr(CKA_ARRAY_END, "ab"), UNKNOWN,
         "{ CKA_0xFFFFFFFFFFFFFFFF = (2) NOT-PRINTED }"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, format(c.attr, c.klass));
    }
}

/* Every type the types table names is either shown or withheld; the
 * withheld ones are exactly the key material and the few vendor types
 * below, and everything else shows its bytes. Catches a range drawn one
 * type too wide or too narrow. */
TEST_F(AttrsFormatTest, EveryNamedTypeIsShownOrWithheld)
{
    const std::set<std::string> WITHHELD = {
        "CKA_VALUE",
        "CKA_MODULUS",
        "CKA_PUBLIC_EXPONENT",
        "CKA_PRIVATE_EXPONENT",
        "CKA_PRIME_1",
        "CKA_PRIME_2",
        "CKA_EXPONENT_1",
        "CKA_EXPONENT_2",
        "CKA_COEFFICIENT",
        "CKA_PRIME",
        "CKA_SUBPRIME",
        "CKA_BASE",
        "CKA_SUB_PRIME_BITS",
        "CKA_EC_PARAMS",
        "CKA_EC_POINT",
        "CKA_NSS_MOZILLA_CA_POLICY",
        "CKA_NSS_SERVER_DISTRUST_AFTER",
        "CKA_NSS_EMAIL_DISTRUST_AFTER",
    };
    std::set<std::string> withheld;
    int rows = 0;
    for (const tessik_constant *row = tessik_constant_types; row->name; row++, rows++) {
        SCOPED_TRACE(row->name);
        const std::string text = format(bytes_attr(row->number, "A", 1));
        const std::string head = std::string("{ ") + row->name + " = ";
        if (text == head + "(1) NOT-PRINTED }")
            withheld.insert(row->name);
        else
            EXPECT_EQ(head + "(1) \"A\" }", text);
    }
    EXPECT_EQ(124, rows);
    EXPECT_EQ(WITHHELD, withheld);
}

TEST_F(AttrsFormatTest, ArrayTexts)
{
    const CK_ULONG data = CKO_DATA, cert = CKO_CERTIFICATE;
    const CK_ATTRIBUTE klass_data = ulong_attr(CKA_CLASS, data);
    const CK_ATTRIBUTE klass_cert = ulong_attr(CKA_CLASS, cert);
    const CK_ATTRIBUTE klass_short = bytes_attr(CKA_CLASS, CLASS_BYTES, 4);
    const CK_ATTRIBUTE value = text_attr(CKA_VALUE, "hello");
    const CK_ATTRIBUTE label = text_attr(CKA_LABEL, "abc");

    struct Case {
        const char *name;
        std::initializer_list<CK_ATTRIBUTE> records;
        int count;
        const char *expected;
    };
    const Case CASES[] = {
        {"empty", {}, -1, "(0) [ ]"},
        {"one", {label}, -1, R"((1) [ { CKA_LABEL = (3) "abc" } ])"},
        {"data object",
         {klass_data, value, label},
         -1,
         R"((3) [ { CKA_CLASS = CKO_DATA }, { CKA_VALUE = (5) NOT-PRINTED }, { CKA_LABEL = (3) "abc" } ])"},
        /* The class is looked for among all records, before or after. */
        {"certificate",
         {value, klass_cert},
         -1,
         R"((2) [ { CKA_VALUE = (5) "hello" }, { CKA_CLASS = CKO_CERTIFICATE } ])"},
        {"no class",
         {value, label},
         -1,
         R"((2) [ { CKA_VALUE = (5) NOT-PRINTED }, { CKA_LABEL = (3) "abc" } ])"},
        {"class not a CK_ULONG",
         {klass_short, value},
         -1,
         R"((2) [ { CKA_CLASS = (4) "\x01\x00\x00\x00" }, { CKA_VALUE = (5) NOT-PRINTED } ])"},
        {"first usable class",
         {klass_short, value, klass_cert},
         -1,
         R"((3) [ { CKA_CLASS = (4) "\x01\x00\x00\x00" }, { CKA_VALUE = (5) "hello" }, { CKA_CLASS = CKO_CERTIFICATE } ])"},
        /* A count limits the records and the search for the class. */
        {"count", {klass_data, value, label}, 1, "(1) [ { CKA_CLASS = CKO_DATA } ]"},
        {"count hides the class",
         {value, klass_cert},
         1,
         "(1) [ { CKA_VALUE = (5) NOT-PRINTED } ]"},
        {"count 0", {label}, 0, "(0) [ ]"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        tessik::AttrsPtr attrs{tessik_attrs_buildn(nullptr, c.records.begin(), c.records.size())};
        ASSERT_NE(nullptr, attrs);
        EXPECT_EQ(c.expected, take_string(tessik_attrs_to_string(attrs.get(), c.count)));
        /* The counted form needs no end marker. */
        if (c.count >= 0) {
            EXPECT_EQ(c.expected, take_string(tessik_attrs_to_string(c.records.begin(), c.count)));
        }
    }

    EXPECT_EQ("(0) [ ]", take_string(tessik_attrs_to_string(nullptr, -1)));
    EXPECT_EQ("(0) [ ]", take_string(tessik_attrs_to_string(nullptr, 0)));
}

TEST_F(AttrsFormatTest, FormatAppendsToTheBuffer)
{
    const CK_ATTRIBUTE label = text_attr(CKA_LABEL, "abc");
    tessik_buffer buffer;
    ASSERT_TRUE(tessik_buffer_init_null(&buffer, 0));
    tessik_buffer_add(&buffer, "object ", (size_t)-1);
    tessik_attrs_format(&buffer, &label, 1);
    tessik_buffer_add(&buffer, "; ", (size_t)-1);
    tessik_attr_format(&buffer, &label, UNKNOWN);
    ASSERT_TRUE(tessik_buffer_ok(&buffer));
    EXPECT_EQ(R"(object (1) [ { CKA_LABEL = (3) "abc" } ]; { CKA_LABEL = (3) "abc" })",
              std::string(static_cast<const char *>(buffer.bytes), buffer.len));
    tessik_buffer_uninit(&buffer);
}

TEST_F(AttrsFormatTest, MissingArgumentsAreReported)
{
    CaptureStderr();
    EXPECT_EQ(nullptr, tessik_attr_to_string(nullptr, UNKNOWN));
    EXPECT_EQ(nullptr, tessik_attrs_to_string(nullptr, 2));
    EXPECT_EQ("tessik: 'attr != NULL' not true at tessik_attr_to_string\n"
              "tessik: 'attrs != NULL || count <= 0' not true at tessik_attrs_to_string\n",
              GetCapturedStderr());
}

/* Every allocation of a to-string call, made to fail in turn: the answer
 * is NULL, never a text with a piece missing, and nothing leaks. */
TEST_F(AttrsFormatTest, FailedAllocationsGiveNoText)
{
    const CK_ULONG key = CKK_RSA;
    const std::string long_label(300, 'x');
    const CK_ATTRIBUTE records[] = {
        ulong_attr(CKA_KEY_TYPE, key),
        bytes_attr(CKA_LABEL, long_label.data(), long_label.size()),
        ulong_attr(CKA_CERTIFICATE_CATEGORY, TWO),
        text_attr(0x80000001UL, "ab"),
    };
    const std::string expected = take_string(tessik_attrs_to_string(records, 4));

    bool succeeded = false;
    for (long n = 0; n < 50 && !succeeded; n++) {
        SCOPED_TRACE(n);
        unsigned long failures = tessik_alloc_failures();
        tessik_alloc_fail_after(n);
        CaptureStderr();
        char *text = tessik_attrs_to_string(records, 4);
        std::string report = GetCapturedStderr();
        tessik_alloc_fail_after(-1);
        if (tessik_alloc_failures() == failures) {
            EXPECT_EQ(expected, take_string(text));
            succeeded = true;
            continue;
        }
        EXPECT_EQ(nullptr, text);
        free(text);
        EXPECT_NE("", report);
        if (n == 0) {
            EXPECT_EQ("tessik: shouldn't be reached at buffer_realloc\n"
                      "tessik: shouldn't be reached at tessik_attrs_to_string\n",
                      report);
        }
    }
    EXPECT_TRUE(succeeded);

    tessik_alloc_fail_after(0);
    CaptureStderr();
    EXPECT_EQ(nullptr, tessik_attr_to_string(records, UNKNOWN));
    EXPECT_EQ("tessik: shouldn't be reached at buffer_realloc\n"
              "tessik: shouldn't be reached at tessik_attr_to_string\n",
              GetCapturedStderr());
}

} // namespace
