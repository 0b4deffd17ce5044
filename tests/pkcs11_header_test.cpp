// Our PKCS #11 header against an independent published header (NSS), and
// against itself compiled as C. A consumer built with any other 2.40 header
// must see the same numbers, sizes and offsets as the token, or it reads the
// wrong fields; these tests fail when a value or an offset drifts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include "pkcs11.h"
#include "pkcs11_header_figures.h"

namespace
{

#define PKCS11_CONSTANTS_TABLE OUR_CONSTANTS
#define PKCS11_LAYOUT_TABLE OUR_LAYOUT
#include "pkcs11_header_tables.inc"
#undef PKCS11_CONSTANTS_TABLE
#undef PKCS11_LAYOUT_TABLE

std::string row_name(const pkcs11_layout_figure &row)
{
    return row.member ? std::string{row.record} + "." + row.member : row.record;
}

// ---- The self-passing list ---------------------------------------------

template <class F> struct SelfPassing;
template <class... A> struct SelfPassing<CK_RV (*)(A...)> {
    using type = CK_RV (*)(CK_X_FUNCTION_LIST *, A...);
};

// Every slot of both lists has the type of its name, and each self-passing
// type is the standard one with the list prepended.
#define PKCS11_BOTH(n)                                                                             \
    static_assert(std::is_same_v<decltype(CK_FUNCTION_LIST::C_##n), CK_C_##n>);                    \
    static_assert(std::is_same_v<decltype(CK_X_FUNCTION_LIST::C_##n), CK_X_##n>);                  \
    static_assert(std::is_same_v<CK_X_##n, SelfPassing<CK_C_##n>::type>);
#define PKCS11_STANDARD_ONLY(n)                                                                    \
    static_assert(std::is_same_v<decltype(CK_FUNCTION_LIST::C_##n), CK_C_##n>);

// The 2.40 slot order; the self-passing list keeps it minus three slots.
// One slot a line, kept from clang-format: its layout of this list changes
// every time it runs.
// clang-format off
#define PKCS11_SLOTS(BOTH, STANDARD_ONLY) \
    BOTH(Initialize) \
    BOTH(Finalize) \
    BOTH(GetInfo) \
    STANDARD_ONLY(GetFunctionList) \
    BOTH(GetSlotList) \
    BOTH(GetSlotInfo) \
    BOTH(GetTokenInfo) \
    BOTH(GetMechanismList) \
    BOTH(GetMechanismInfo) \
    BOTH(InitToken) \
    BOTH(InitPIN) \
    BOTH(SetPIN) \
    BOTH(OpenSession) \
    BOTH(CloseSession) \
    BOTH(CloseAllSessions) \
    BOTH(GetSessionInfo) \
    BOTH(GetOperationState) \
    BOTH(SetOperationState) \
    BOTH(Login) \
    BOTH(Logout) \
    BOTH(CreateObject) \
    BOTH(CopyObject) \
    BOTH(DestroyObject) \
    BOTH(GetObjectSize) \
    BOTH(GetAttributeValue) \
    BOTH(SetAttributeValue) \
    BOTH(FindObjectsInit) \
    BOTH(FindObjects) \
    BOTH(FindObjectsFinal) \
    BOTH(EncryptInit) \
    BOTH(Encrypt) \
    BOTH(EncryptUpdate) \
    BOTH(EncryptFinal) \
    BOTH(DecryptInit) \
    BOTH(Decrypt) \
    BOTH(DecryptUpdate) \
    BOTH(DecryptFinal) \
    BOTH(DigestInit) \
    BOTH(Digest) \
    BOTH(DigestUpdate) \
    BOTH(DigestKey) \
    BOTH(DigestFinal) \
    BOTH(SignInit) \
    BOTH(Sign) \
    BOTH(SignUpdate) \
    BOTH(SignFinal) \
    BOTH(SignRecoverInit) \
    BOTH(SignRecover) \
    BOTH(VerifyInit) \
    BOTH(Verify) \
    BOTH(VerifyUpdate) \
    BOTH(VerifyFinal) \
    BOTH(VerifyRecoverInit) \
    BOTH(VerifyRecover) \
    BOTH(DigestEncryptUpdate) \
    BOTH(DecryptDigestUpdate) \
    BOTH(SignEncryptUpdate) \
    BOTH(DecryptVerifyUpdate) \
    BOTH(GenerateKey) \
    BOTH(GenerateKeyPair) \
    BOTH(WrapKey) \
    BOTH(UnwrapKey) \
    BOTH(DeriveKey) \
    BOTH(SeedRandom) \
    BOTH(GenerateRandom) \
    STANDARD_ONLY(GetFunctionStatus) \
    STANDARD_ONLY(CancelFunction) \
    BOTH(WaitForSlotEvent)
// clang-format on

PKCS11_SLOTS(PKCS11_BOTH, PKCS11_STANDARD_ONLY)

#define PKCS11_X_OFFSET(n) {"C_" #n, offsetof(CK_X_FUNCTION_LIST, C_##n)},
#define PKCS11_NOTHING(n)
struct Slot {
    const char *name;
    size_t offset;
};
constexpr Slot SELF_PASSING_SLOTS[] = {PKCS11_SLOTS(PKCS11_X_OFFSET, PKCS11_NOTHING)};

TEST(Pkcs11Header, SelfPassingListIsTheStandardOrderWithoutThreeSlots)
{
    ASSERT_EQ(65u, std::size(SELF_PASSING_SLOTS));
    // The version comes first, then one pointer per entry point, no gaps.
    const size_t first = offsetof(CK_X_FUNCTION_LIST, C_Initialize);
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_Initialize), first);
    for (size_t i = 0; i < std::size(SELF_PASSING_SLOTS); i++) {
        SCOPED_TRACE(SELF_PASSING_SLOTS[i].name);
        EXPECT_EQ(first + i * sizeof(void *), SELF_PASSING_SLOTS[i].offset);
    }
    EXPECT_EQ(first + 65 * sizeof(void *), sizeof(CK_X_FUNCTION_LIST));
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) + sizeof(void *),
              sizeof(CK_FUNCTION_LIST));
}

// ---- C and C++ see one layout --------------------------------------------

TEST(Pkcs11Header, CompilesAsCWithTheSameLayout)
{
    size_t count = 0;
    const pkcs11_layout_figure *c = pkcs11_c_layout(&count);
    ASSERT_EQ(std::size(OUR_LAYOUT), count);
    for (size_t i = 0; i < count; i++) {
        const auto &ours = OUR_LAYOUT[i];
        SCOPED_TRACE(row_name(ours));
        ASSERT_STREQ(ours.record, c[i].record);
        EXPECT_EQ(ours.offset, c[i].offset);
        EXPECT_EQ(ours.size, c[i].size);
        EXPECT_EQ(ours.align, c[i].align);
    }
}

// ---- The name list covers the whole header --------------------------------

// The comparison tables are generated from the header at build time; read
// the header text again here so that a generator that skipped a line fails.
TEST(Pkcs11Header, EveryDefineIsCompared)
{
    std::ifstream in{TESSIK_SOURCE_DIR "/common/pkcs11.h"};
    ASSERT_TRUE(in) << "cannot read common/pkcs11.h";
    const std::regex define{R"(^\s*#\s*define\s+([A-Za-z_]\w*)(\(?))"};
    std::set<std::string> in_header;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, define) && m[2].length() == 0 &&
            m[1].str().rfind("TESSIK_", 0) != 0)
            in_header.insert(m[1]);
    }
    std::set<std::string> compared;
    for (const auto &c : OUR_CONSTANTS) {
        EXPECT_TRUE(c.defined) << c.name;
        compared.insert(c.name);
    }
    EXPECT_EQ(in_header, compared);
    EXPECT_GT(compared.size(), 700u);
}

#ifdef TESSIK_HAVE_NSS_PKCS11

// "const char* {anonymous}::pkcs11_spelling() [with T = CK_ULONG]" -> the
// part after "T = ", so that a failure shows the type and nothing else.
std::string type_of(const char *spelling)
{
    if (spelling == nullptr) return "";
    std::string s{spelling};
    const auto from = s.find("T = ");
    const auto to = s.rfind(']');
    if (from == std::string::npos || to == std::string::npos || to < from) return s;
    return s.substr(from + 4, to - from - 4);
}

// ---- What the NSS header may do differently, and why --------------------
//
// Each excuse names one figure that is allowed to differ. An excuse that is
// no longer needed fails the test, so the list never hides a real change.
enum class Figure { constant, layout };

struct Excuse {
    Figure figure;
    const char *name;   // constant, type or record name
    const char *member; // member of the record, or nullptr
    const char *reason;
};

constexpr Excuse NSS_EXCUSES[] = {
    // The NSS header describes Cryptoki 3.0; ours is 2.40, the version the
    // token reports.
    {Figure::constant, "CRYPTOKI_VERSION_MAJOR", nullptr, "NSS header is version 3.0, ours 2.40"},
    {Figure::constant, "CRYPTOKI_VERSION_MINOR", nullptr, "NSS header is version 3.0, ours 2.40"},
    // NSS inserts `CK_CHAR_PTR *LibraryParameters` before pReserved to pass
    // its own configuration to its softoken; 2.40 ends the block with
    // pReserved right after flags. The token reads pReserved where 2.40
    // puts it, so ours must not follow NSS here.
    {Figure::layout, "CK_C_INITIALIZE_ARGS", nullptr,
     "NSS adds LibraryParameters, one pointer longer than 2.40"},
    {Figure::layout, "CK_C_INITIALIZE_ARGS", "pReserved",
     "one pointer later in NSS, after its LibraryParameters"},
    // NSS goes on past 2.40 with the 3.0 entry points (C_GetInterface ... in
    // CK_FUNCTION_LIST_3_0), but its CK_FUNCTION_LIST is the 2.x list and
    // stops at C_WaitForSlotEvent like ours: nothing to excuse there, and the
    // names only NSS has are never compared.
};

const Excuse *find_excuse(Figure figure, const char *name, const char *member)
{
    for (const auto &e : NSS_EXCUSES) {
        if (e.figure != figure || std::strcmp(e.name, name) != 0) continue;
        if ((e.member == nullptr) != (member == nullptr)) continue;
        if (member == nullptr || std::strcmp(e.member, member) == 0) return &e;
    }
    return nullptr;
}

size_t excuses_for(Figure figure)
{
    size_t n = 0;
    for (const auto &e : NSS_EXCUSES)
        n += e.figure == figure;
    return n;
}

// Names of our header that the NSS header lacks: 2.40 names that NSS
// dropped or never had, the vendor names of the constant tables that come
// from elsewhere, and the token's own mechanisms. They cannot be checked
// against NSS, so their published values are pinned here instead.
struct Pinned {
    const char *name;
    unsigned long value;
};

constexpr Pinned PINNED_VALUES[] = {
    {"NULL_PTR", 0},
    {"CKA_NAME_HASH_ALGORITHM", 0x8C},
    {"CKK_SECURID", 0x22},
    {"CKK_HOTP", 0x23},
    {"CKK_ACTI", 0x24},
    {"CKO_OTP_KEY", 0x8},
    {"CKN_OTP_CHANGED", 1},
    {"CKM_DES3_CMAC_GENERAL", 0x137},
    {"CKM_DES3_CMAC", 0x138},
    {"CKM_TLS10_MAC_SERVER", 0x3D6},
    {"CKM_TLS10_MAC_CLIENT", 0x3D7},
    {"CKM_CAMELLIA_CTR", 0x558},
    {"CKM_KEA_DERIVE", 0x1012},
    {"CKM_AES_GMAC", 0x108E},
    {"CKM_DSA_PROBABLISTIC_PARAMETER_GEN", 0x2003},
    {"CKM_AES_OFB", 0x2104},
    {"CKM_AES_CFB64", 0x2105},
    {"CKM_AES_CFB8", 0x2106},
    {"CKM_AES_CFB128", 0x2107},
    {"CKA_X_ASSERTION_TYPE", 0xD8444701},
    {"CKA_X_CERTIFICATE_VALUE", 0xD8444702},
    {"CKA_X_PURPOSE", 0xD8444703},
    {"CKA_X_PEER", 0xD8444704},
    {"CKA_X_DISTRUSTED", 0xD8444764},
    {"CKA_X_CRITICAL", 0xD8444765},
    {"CKO_X_TRUST_ASSERTION", 0xD8444764},
    {"CKO_X_CERTIFICATE_EXTENSION", 0xD84447C8},
    {"CKT_X_DISTRUSTED_CERTIFICATE", 1},
    {"CKT_X_PINNED_CERTIFICATE", 2},
    {"CKT_X_ANCHORED_CERTIFICATE", 3},
    {"CKM_MOCK_CAPITALIZE", 0x80000001},
    {"CKM_MOCK_PREFIX", 0x80000002},
    {"CKM_MOCK_GENERATE", 0x80000003},
    {"CKM_MOCK_WRAP", 0x80000004},
    {"CKM_MOCK_DERIVE", 0x80000005},
    {"CKM_MOCK_COUNT", 0x80000006},
    {"CKK_MOCK", 0x80000001},
};

// ---- Constants against NSS ---------------------------------------------------

TEST(Pkcs11Header, ConstantsMatchTheNssHeader)
{
    size_t count = 0;
    const pkcs11_constant_figure *nss = pkcs11_nss_constants(&count);
    ASSERT_EQ(std::size(OUR_CONSTANTS), count);

    std::map<std::string, unsigned long> pinned;
    for (const auto &p : PINNED_VALUES)
        pinned.emplace(p.name, p.value);

    size_t excused = 0;
    size_t shared = 0;
    for (size_t i = 0; i < count; i++) {
        const auto &ours = OUR_CONSTANTS[i];
        SCOPED_TRACE(ours.name);
        ASSERT_STREQ(ours.name, nss[i].name);
        const auto pin = pinned.find(ours.name);
        if (!nss[i].defined) {
            // Every name gets checked somewhere: NSS or the pinned table.
            ASSERT_NE(pinned.end(), pin) << "not in NSS and not pinned";
            EXPECT_EQ(pin->second, ours.value);
            continue;
        }
        shared++;
        EXPECT_TRUE(pin == pinned.end()) << "pinned, but NSS has it: compare there";
        const Excuse *excuse = find_excuse(Figure::constant, ours.name, nullptr);
        if (excuse != nullptr) {
            excused++;
            EXPECT_NE(nss[i].value, ours.value)
                << "excused (" << excuse->reason << ") but equal: drop the excuse";
            continue;
        }
        EXPECT_EQ(nss[i].value, ours.value)
            << std::hex << std::showbase << "NSS " << nss[i].value << ", ours " << ours.value;
    }
    // A broken NSS unit that saw no names must not pass as "nothing to
    // compare": most of our names are standard names NSS has too.
    EXPECT_GT(shared, 650u);
    EXPECT_EQ(excuses_for(Figure::constant), excused) << "an excuse names no constant";
}

// ---- Sizes, offsets and types against NSS -----------------------------------

// our_spelling: an NSS type name as ours spells the same type. NSS keeps
// the 48-byte CK_GCM_PARAMS under the name CK_GCM_PARAMS_V3 and makes
// CK_GCM_PARAMS a second name for it.
std::string our_spelling(const std::string &nss)
{
    return nss == "CK_GCM_PARAMS_V3" ? "CK_GCM_PARAMS" : nss;
}

TEST(Pkcs11Header, LayoutMatchesTheNssHeader)
{
    size_t count = 0;
    const pkcs11_layout_figure *nss = pkcs11_nss_layout(&count);
    ASSERT_EQ(std::size(OUR_LAYOUT), count);

    size_t excused = 0;
    size_t list_slots = 0;
    for (size_t i = 0; i < count; i++) {
        const auto &ours = OUR_LAYOUT[i];
        const auto &theirs = nss[i];
        SCOPED_TRACE(row_name(ours));
        ASSERT_STREQ(ours.record, theirs.record);
        ASSERT_EQ(ours.member == nullptr, theirs.member == nullptr);
        if (ours.member != nullptr && std::strcmp(ours.record, "CK_FUNCTION_LIST") == 0)
            list_slots++;
        // Types first: a slot whose signature differs is a wrong ABI even
        // when its offset agrees.
        EXPECT_EQ(our_spelling(type_of(theirs.type)), type_of(ours.type));
        const bool same =
            ours.offset == theirs.offset && ours.size == theirs.size && ours.align == theirs.align;
        const Excuse *excuse = find_excuse(Figure::layout, ours.record, ours.member);
        if (excuse != nullptr) {
            excused++;
            EXPECT_FALSE(same) << "excused (" << excuse->reason << ") but equal: drop the excuse";
            continue;
        }
        EXPECT_EQ(theirs.offset, ours.offset);
        EXPECT_EQ(theirs.size, ours.size);
        EXPECT_EQ(theirs.align, ours.align);
    }
    EXPECT_EQ(69u, list_slots) << "the version and all 68 entry points";
    EXPECT_EQ(excuses_for(Figure::layout), excused) << "an excuse names no row";
}

#else

TEST(Pkcs11Header, MatchesTheNssHeader)
{
    GTEST_SKIP() << "the NSS PKCS #11 header is not installed; install "
                    "libnss3-dev to cross-check common/pkcs11.h";
}

#endif

} // namespace
