/* Tests of the constant tables: value lookups per table, the reverse
 * dictionaries, their failure paths, and every value checked against the
 * NSS PKCS #11 headers. */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "compat.h"
#include "constants.h"
#include "dict.h"

#if TESSIK_NSS_FIGURES
#include "constants-nss.h"
#endif

namespace
{

constexpr CK_ULONG ALL_ONES = static_cast<CK_ULONG>(-1);

struct Table {
    const char *label;
    const tessik_constant *table;
    // Counts the real rows, so table[rows] is the terminating row and may still be read.
    int rows;
    // False means no row of the table has a nickname. True promises less: CKM_DSA sits in a table
    // marked true and has none.
    bool has_nicks;
};

const Table TABLES[] = {
    {"types", tessik_constant_types, 124, true},
    {"classes", tessik_constant_classes, 16, true},
    {"trusts", tessik_constant_trusts, 6, true},
    {"certs", tessik_constant_certs, 3, true},
    {"keys", tessik_constant_keys, 25, true},
    {"asserts", tessik_constant_asserts, 3, true},
    {"categories", tessik_constant_categories, 4, true},
    {"mechanisms", tessik_constant_mechanisms, 213, true},
    {"states", tessik_constant_states, 5, false},
    {"users", tessik_constant_users, 3, false},
    {"returns", tessik_constant_returns, 95, false},
};

// Building a std::string from a null pointer is undefined, so null becomes a visible word.
// Wrapping both sides also makes EXPECT_EQ compare characters; on two plain const char pointers it
// compares addresses.
std::string text(const char *s)
{
    return s != nullptr ? s : "(null)";
}

// Lets a unique_ptr own the dictionary, so it is freed even when an ASSERT leaves the test early.
// unique_ptr does not call the deleter for a null pointer, which matters for builds that fail.
struct DictDeleter {
    void operator()(tessik_dict *dict) const noexcept { tessik_dict_free(dict); }
};
using Dict = std::unique_ptr<tessik_dict, DictDeleter>;

TEST(ConstantsTest, LooksValuesUpInTheGivenTable)
{
    struct Case {
        const tessik_constant *table;
        CK_ULONG value;
        const char *name;
        const char *nick;
    };
    const Case cases[] = {
        {tessik_constant_types, 0x03, "CKA_LABEL", "label"},
        {tessik_constant_classes, 3, "CKO_PRIVATE_KEY", "private-key"},
        {tessik_constant_types, 0x129, "CKA_PUBLIC_KEY_INFO", "public-key-info"},
        {tessik_constant_types, 0x10B, "CKA_VERIFY_RECOVER", "recover"},
        {tessik_constant_types, 0xCE534353, "CKA_NSS_SMIME_INFO", "nss-smime-constant"},
        {tessik_constant_certs, 0, "CKC_X_509", "x-509"},
        {tessik_constant_keys, 0x04, "CKK_X9_42_DH", "x9-42-dh"},
        {tessik_constant_mechanisms, 0x220, "CKM_SHA_1", "sha-1"},
        {tessik_constant_mechanisms, 0x11, "CKM_DSA", nullptr},
        {tessik_constant_mechanisms, 0x111, "CKM_RC4", nullptr},
        {tessik_constant_categories, 3, "other-entry", "other-entry"},
        /* one value, four tables, four constants */
        {tessik_constant_types, 0xCE534351, "CKA_NSS_URL", "nss-url"},
        {tessik_constant_classes, 0xCE534351, "CKO_NSS_CRL", "nss-crl"},
        {tessik_constant_trusts, 0xCE534351, "CKT_NSS_TRUSTED", "nss-trusted"},
        {tessik_constant_keys, 0xCE534351, "CKK_NSS_PKCS8", "nss-pkcs8"},
        /* values above the signed range sort as unsigned numbers */
        {tessik_constant_types, 0xD8444765, "CKA_X_CRITICAL", "x-critical"},
        {tessik_constant_classes, 0xD84447C8, "CKO_X_CERTIFICATE_EXTENSION",
         "x-certificate-extension"},
        /* no such row: between two rows, the terminator's value, a vendor
         * mechanism of the token itself, a value of another table */
        {tessik_constant_returns, 4, nullptr, nullptr},
        {tessik_constant_returns, ALL_ONES, nullptr, nullptr},
        {tessik_constant_mechanisms, 0x80000001, nullptr, nullptr},
        {tessik_constant_users, 3, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " " << text(c.name));
        EXPECT_EQ(text(c.name), text(tessik_constant_name(c.table, c.value)));
        EXPECT_EQ(text(c.nick), text(tessik_constant_nick(c.table, c.value)));
    }
}

/* Every row is found by its own value, and the value just above it finds
 * the next row or nothing: the binary search sees all of every table. */
TEST(ConstantsTest, FindsEveryRowByItsValue)
{
    for (const Table &t : TABLES) {
        SCOPED_TRACE(t.label);
        EXPECT_EQ(nullptr, t.table[t.rows].name);
        EXPECT_EQ(ALL_ONES, t.table[t.rows].number);
        for (int i = 0; i < t.rows; i++) {
            const tessik_constant &row = t.table[i];
            SCOPED_TRACE(text(row.name));
            EXPECT_EQ(row.name, tessik_constant_name(t.table, row.number));
            EXPECT_EQ(row.nicks[0], tessik_constant_nick(t.table, row.number));
            if (!t.has_nicks) {
                EXPECT_EQ(nullptr, tessik_constant_nick(t.table, row.number));
            }
            const char *above = tessik_constant_name(t.table, row.number + 1);
            const tessik_constant &next = t.table[i + 1];
            EXPECT_EQ(next.number == row.number + 1 ? next.name : nullptr, above);
        }
    }
}

/* Every return code our PKCS #11 header defines has its row, under its
 * name and value: the fault rules take codes by these names and the trace
 * shows results by them. The list is read from the header itself, so a
 * code added there later cannot be missed here. */
TEST(ConstantsTest, ReturnsHoldEveryCodeOfTheHeader)
{
    std::ifstream header(TESSIK_SOURCE_DIR "/common/pkcs11.h");
    ASSERT_TRUE(header.is_open());
    const std::regex define(R"(^#define (CKR_[A-Z0-9_]+) (0x[0-9A-Fa-f]+)UL\s*$)");
    std::map<std::string, CK_ULONG> defined;
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        if (std::regex_match(line, m, define))
            defined[m[1]] = static_cast<CK_ULONG>(std::stoull(m[2], nullptr, 16));
    }
    ASSERT_GT(defined.size(), 90u);
    std::map<std::string, CK_ULONG> rows;
    for (const tessik_constant *row = tessik_constant_returns; row->name != nullptr; row++)
        rows[row->name] = row->number;
    EXPECT_EQ(defined, rows);
}

TEST(ConstantsTest, ReportsATableThatIsNotOneOfTheEleven)
{
    const tessik_constant other[] = {{0x03, "CKA_LABEL", {"label"}}, {ALL_ONES, nullptr, {}}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, tessik_constant_name(other, 0x03));
    EXPECT_EQ(nullptr, tessik_constant_nick(other, 0x03));
    EXPECT_EQ(nullptr, tessik_constant_name(nullptr, 0x03));
    /* a pointer into a table is not the table */
    EXPECT_EQ(nullptr, tessik_constant_name(tessik_constant_types + 1, 0x03));
    std::string line = "tessik: shouldn't be reached at lookup_info\n";
    EXPECT_EQ(line + line + line + line, testing::internal::GetCapturedStderr());
}

/* The attributes whose values are constants, each with its table, and
 * their neighbours, which have none. */
TEST(ConstantsTest, ValueTableOfEachConstantValuedAttribute)
{
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        const tessik_constant *table;
    };
    const Case cases[] = {
        {CKA_CLASS, tessik_constant_classes},
        {CKA_TOKEN, nullptr},
        {CKA_LABEL, nullptr},
        {CKA_CERTIFICATE_TYPE, tessik_constant_certs},
        {CKA_CERTIFICATE_CATEGORY, tessik_constant_categories},
        {CKA_KEY_TYPE, tessik_constant_keys},
        {CKA_KEY_GEN_MECHANISM, nullptr},
        {CKA_X_ASSERTION_TYPE, tessik_constant_asserts},
        {CKA_X_CERTIFICATE_VALUE, nullptr},
        {CKA_CERT_MD5_HASH, nullptr},
        {CKA_TRUST_DIGITAL_SIGNATURE - 1, nullptr},
        {CKA_TRUST_DIGITAL_SIGNATURE, tessik_constant_trusts},
        {CKA_TRUST_SERVER_AUTH, tessik_constant_trusts},
        {CKA_TRUST_TIME_STAMPING, tessik_constant_trusts},
        {CKA_TRUST_STEP_UP_APPROVED, nullptr},
        {ALL_ONES, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.table, tessik_constant_value_table(c.type));
    }
}

TEST(ConstantsTest, NameDictionaryResolvesEveryName)
{
    Dict names{tessik_constant_reverse(false)};
    ASSERT_NE(nullptr, names);
    EXPECT_EQ(500u, tessik_dict_size(names.get()));
    for (const Table &t : TABLES) {
        for (int i = 0; i < t.rows; i++) {
            SCOPED_TRACE(t.table[i].name);
            EXPECT_EQ(&t.table[i], tessik_dict_get(names.get(), t.table[i].name));
        }
    }
    struct Case {
        const char *text;
        CK_ULONG value;
    };
    const Case cases[] = {
        {"CKK_NSS_PKCS8", 0xCE534351},
        {"unspecified", 0},
        {"CKR_OK", 0},
        {"cka_label", ALL_ONES},
        {"label", ALL_ONES},
        {"", ALL_ONES},
        {"CKA_LABEL ", ALL_ONES},
        /* a row's name and its older names */
        {"CKA_EC_PARAMS", 0x180},
        {"CKA_ECDSA_PARAMS", 0x180},
        {"CKK_EC", 3},
        {"CKK_ECDSA", 3},
        {"CKK_CAST128", 0x18},
        {"CKK_CAST5", 0x18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, tessik_constant_resolve(names.get(), c.text));
    }
}

/* A text names a row of the table it is looked up in by the row's name,
 * a nickname or an older name, exactly; the row is always shown by its
 * own name. */
TEST(ConstantsTest, FindTakesNamesNicknamesAndOlderNames)
{
    struct Case {
        const tessik_constant *table;
        std::string text;
        CK_ULONG value; /* ALL_ONES: no row */
    };
    const Case cases[] = {
        {tessik_constant_types, "CKA_LABEL", 0x03},
        {tessik_constant_types, "label", 0x03},
        {tessik_constant_types, "CKA_EC_PARAMS", 0x180},
        {tessik_constant_types, "CKA_ECDSA_PARAMS", 0x180},
        {tessik_constant_types, "ec-params", 0x180},
        {tessik_constant_types, "ecdsa-params", 0x180},
        {tessik_constant_keys, "CKK_ECDSA", 3},
        {tessik_constant_keys, "CKK_CAST5", 0x18},
        {tessik_constant_categories, "authority", 2},
        /* only the table it is looked up in */
        {tessik_constant_classes, "CKA_LABEL", ALL_ONES},
        {tessik_constant_keys, "CKA_ECDSA_PARAMS", ALL_ONES},
        {tessik_constant_types, "CKK_ECDSA", ALL_ONES},
        /* exactly */
        {tessik_constant_types, "CKA_LABE", ALL_ONES},
        {tessik_constant_types, std::string("CKA_LABEL\0", 10), ALL_ONES},
        {tessik_constant_types, "Label", ALL_ONES},
        {tessik_constant_types, "", ALL_ONES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const tessik_constant *row = tessik_constant_find(c.table, c.text.data(), c.text.size());
        EXPECT_EQ(c.value, row != nullptr ? row->number : ALL_ONES);
    }
    EXPECT_STREQ("CKA_EC_PARAMS", tessik_constant_name(tessik_constant_types, CKA_ECDSA_PARAMS));

    testing::internal::CaptureStderr();
    const tessik_constant other[] = {{1, "CKA_ONE", {}}, {ALL_ONES, nullptr, {}}};
    EXPECT_EQ(nullptr, tessik_constant_find(other, "CKA_ONE", 7));
    EXPECT_EQ(nullptr, tessik_constant_find(tessik_constant_types, nullptr, 3));
    EXPECT_EQ("tessik: shouldn't be reached at tessik_constant_find\n"
              "tessik: 'text != NULL || length == 0' not true at tessik_constant_find\n",
              testing::internal::GetCapturedStderr());
}

TEST(ConstantsTest, NickDictionaryResolvesEveryNickname)
{
    Dict nicks{tessik_constant_reverse(true)};
    ASSERT_NE(nullptr, nicks);
    EXPECT_EQ(394u, tessik_dict_size(nicks.get()));
    for (const Table &t : TABLES) {
        for (int i = 0; i < t.rows; i++) {
            for (int n = 0; n < 4 && t.table[i].nicks[n] != nullptr; n++) {
                SCOPED_TRACE(t.table[i].nicks[n]);
                EXPECT_EQ(&t.table[i], tessik_dict_get(nicks.get(), t.table[i].nicks[n]));
            }
        }
    }
    struct Case {
        const char *text;
        CK_ULONG value;
    };
    const Case cases[] = {
        {"label", 0x03},
        {"recover", 0x10B},
        {"public-key-info", 0x129},
        {"x-public-key-info", 0x129},
        {"subprime-bits", 0x134},
        {"ec-params", 0x180},
        {"ecdsa-params", 0x180},
        {"dsa", 0x01}, /* the key type: the mechanism has no nickname */
        {"token-user", 1},
        /* what the rule would have made where an exception stands */
        {"verify-recover", ALL_ONES},
        {"sub-prime-bits", ALL_ONES},
        {"nss-smime-info", ALL_ONES},
        /* tables without nicknames, and names */
        {"ok", ALL_ONES},
        {"so", ALL_ONES},
        {"CKA_LABEL", ALL_ONES},
        {"Label", ALL_ONES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, tessik_constant_resolve(nicks.get(), c.text));
    }
}

TEST(ConstantsTest, ResolveReportsAMissingArgument)
{
    Dict names{tessik_constant_reverse(false)};
    ASSERT_NE(nullptr, names);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ALL_ONES, tessik_constant_resolve(nullptr, "CKA_LABEL"));
    EXPECT_EQ(ALL_ONES, tessik_constant_resolve(names.get(), nullptr));
    EXPECT_EQ("tessik: 'reversed != NULL' not true at tessik_constant_resolve\n"
              "tessik: 'string != NULL' not true at tessik_constant_resolve\n",
              testing::internal::GetCapturedStderr());
}

/* Fail each allocation of a build in turn, until a build runs without the
 * hook firing. A failure the dictionary cannot absorb gives NULL with the
 * report of the step that failed; nothing leaks (the sanitizer build checks
 * that). */
TEST(ConstantsTest, ReverseGivesNullWhenMemoryRunsOut)
{
    const std::string create_failed =
        "tessik: 'lookups != NULL' not true at tessik_constant_reverse\n";
    const std::string insert_failed = "tessik: shouldn't be reached at tessik_constant_reverse\n";
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "nicknames" : "names");
        const unsigned keys = flag ? 394 : 500;
        int creates = 0;
        int inserts = 0;
        for (long n = 0;; n++) {
            ASSERT_LT(n, 5000) << "the hook kept firing";
            unsigned long failures = tessik_alloc_failures();
            tessik_alloc_fail_after(n);
            testing::internal::CaptureStderr();
            Dict dict{tessik_constant_reverse(flag)};
            std::string err = testing::internal::GetCapturedStderr();
            tessik_alloc_fail_after(-1);
            if (tessik_alloc_failures() == failures) {
                ASSERT_NE(nullptr, dict);
                EXPECT_EQ("", err);
                EXPECT_EQ(keys, tessik_dict_size(dict.get()));
                break;
            }
            SCOPED_TRACE(testing::Message() << "allocation " << n << " failed");
            if (dict) { /* absorbed: the dictionary kept its smaller bucket array */
                EXPECT_EQ(keys, tessik_dict_size(dict.get()));
            } else if (err == create_failed) {
                creates++;
            } else if (err.ends_with(insert_failed)) {
                inserts++;
            } else {
                ADD_FAILURE() << err;
            }
        }
        EXPECT_GT(creates, 0);
        EXPECT_GT(inserts, 0);
    }
}

/* Every row whose name the NSS headers define carries NSS's value; the
 * certificate categories are known there by their long names. Rows NSS
 * does not know are held to the values below, so that no value of the
 * tables can change unnoticed. */
TEST(ConstantsTest, ValuesMatchTheNssHeaders)
{
#if TESSIK_NSS_FIGURES
    std::map<std::string, unsigned long> nss;
    for (std::size_t i = 0; i < NSS_FIGURE_COUNT; i++)
        nss[NSS_FIGURES[i].name] = NSS_FIGURES[i].value;

    const std::map<std::string, std::string> nss_names = {
        {"unspecified", "CK_CERTIFICATE_CATEGORY_UNSPECIFIED"},
        {"token-user", "CK_CERTIFICATE_CATEGORY_TOKEN_USER"},
        {"authority", "CK_CERTIFICATE_CATEGORY_AUTHORITY"},
        {"other-entry", "CK_CERTIFICATE_CATEGORY_OTHER_ENTITY"},
    };
    const std::map<std::string, CK_ULONG> not_in_nss = {
        {"CKA_X_ASSERTION_TYPE", 0xD8444701},  {"CKA_X_CERTIFICATE_VALUE", 0xD8444702},
        {"CKA_X_PURPOSE", 0xD8444703},         {"CKA_X_PEER", 0xD8444704},
        {"CKA_X_DISTRUSTED", 0xD8444764},      {"CKA_X_CRITICAL", 0xD8444765},
        {"CKO_X_TRUST_ASSERTION", 0xD8444764}, {"CKO_X_CERTIFICATE_EXTENSION", 0xD84447C8},
        {"CKT_X_DISTRUSTED_CERTIFICATE", 1},   {"CKT_X_PINNED_CERTIFICATE", 2},
        {"CKT_X_ANCHORED_CERTIFICATE", 3},
    };

    std::map<std::string, CK_ULONG> unchecked;
    int checked = 0;
    for (const Table &t : TABLES) {
        for (int i = 0; i < t.rows; i++) {
            const tessik_constant &row = t.table[i];
            auto alias = nss_names.find(row.name);
            auto found = nss.find(alias != nss_names.end() ? alias->second : row.name);
            if (found == nss.end()) {
                unchecked[row.name] = row.number;
                continue;
            }
            EXPECT_EQ(found->second, row.number) << row.name << " in the " << t.label << " table";
            checked++;
        }
    }
    EXPECT_EQ(not_in_nss, unchecked);
    EXPECT_EQ(497 - static_cast<int>(not_in_nss.size()), checked);
#else
    FAIL() << "built without the NSS headers: install libnss3-dev and reconfigure";
#endif
}

} // namespace
