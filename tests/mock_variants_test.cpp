/* The failing function lists and the standalone failing entry points.
 *
 * The lists are tested row by row through the lists themselves, from a
 * table written out independently of the one that generates them: each row
 * names its slot, the entry expected there, the fixed result and the one
 * argument checked first. Every row is called with arguments a working
 * token would accept, with the checked argument missing, and with every
 * other argument missing, in an initialized module and in one that is not. */
#include "mock-variants.h"

#include "mock_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using mock_test::not_reached;
using mock_test::not_true;
using mock_test::stderr_of;
using mock_test::text;

constexpr unsigned char SENTINEL = 0xA5;

// Gives C_OpenSession a callback that is not null, so that dropping it in the OthersEmpty mode is
// a real change of argument.
CK_RV notify(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR)
{
    return CKR_OK;
}

/* What a row is called with. Every argument is tagged with a name: the
 * checked one with its report text, the others with their standard names.
 * Output pointers point into a sentinel-filled area, so that any write
 * shows; inputs are real (an open session, slot 52, the capitalize
 * mechanism, existing keys), so a working entry would succeed. */
enum class Mode {
    valid,        /* every argument as a working token wants it */
    drop_checked, /* the checked argument null (or zero), the rest valid */
    others_empty, /* the checked argument valid, every other null or zero */
};

struct Args {
    Mode mode = Mode::valid;
    // Compared by text with the names the row gives its arguments, so the row's report text and
    // the tag in its call must be spelled alike. Null when the entry checks nothing.
    const char *checked = nullptr;
    // Set when an argument was really left out. It proves that the checked name matched a tag in
    // the row's call.
    bool dropped = false;
    CK_SESSION_HANDLE session = 0;
    CK_MECHANISM mech{};
    CK_BYTE label_value[16]{};
    CK_ATTRIBUTE templ[1]{};
    CK_BYTE data[3]{};
    // Aligned for CK_ULONG so that the structures and handles placed in it by out() are aligned
    // too. One area serves all the outputs of a call, each with its own part.
    alignas(CK_ULONG) unsigned char area[2048]{};
    size_t used = 0;

    void reset(Mode m, const char *c)
    {
        mode = m;
        checked = c;
        dropped = false;
        used = 0;
        mech = {CKM_MOCK_CAPITALIZE, nullptr, 0};
        memcpy(label_value, "sixteen bytes...", sizeof label_value);
        templ[0] = {CKA_LABEL, label_value, sizeof label_value};
        memcpy(data, "abc", sizeof data);
        memset(area, SENTINEL, sizeof area);
    }

    /* Nothing the call was given has changed: no output written, no input
     * modified. */
    bool untouched() const
    {
        for (unsigned char byte : area) {
            if (byte != SENTINEL) return false;
        }
        return mech.mechanism == CKM_MOCK_CAPITALIZE && mech.pParameter == nullptr &&
               templ[0].type == CKA_LABEL && templ[0].pValue == label_value &&
               templ[0].ulValueLen == sizeof label_value &&
               memcmp(label_value, "sixteen bytes...", sizeof label_value) == 0 &&
               memcmp(data, "abc", sizeof data) == 0;
    }

    bool empty(const char *name)
    {
        const bool is_checked = checked != nullptr && strcmp(name, checked) == 0;
        if (mode == Mode::drop_checked && is_checked) {
            dropped = true;
            return true;
        }
        return mode == Mode::others_empty && !is_checked;
    }

    /* An output of n elements in the sentinel area, or null. */
    template <typename T = CK_BYTE> T *out(const char *name, size_t n = 1)
    {
        if (empty(name)) return nullptr;
        // Rounds the first free offset up to a multiple of the type's alignment. With an alignment
        // of 8 and 1 byte used, (1 + 7) / 8 * 8 gives offset 8; with 8 bytes used the offset stays
        // 8.
        const size_t at = (used + alignof(T) - 1) / alignof(T) * alignof(T);
        used = at + sizeof(T) * n;
        // An EXPECT and not an ASSERT, since a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_LE(used, sizeof area);
        return reinterpret_cast<T *>(area + at);
    }

    /* An input: the valid value, or its null or zero. */
    template <typename T> T in(const char *name, T valid) { return empty(name) ? T{} : valid; }
};

using Entry = void (*)();
// Brings entries of different signatures to one pointer type so that they can be stored in a table
// and compared. The result is good for comparison only: calls go through the list's own typed
// member.
template <typename F> Entry erase(F *fn)
{
    return reinterpret_cast<Entry>(fn);
}

/* One slot of the lists. The x_ members are null for the slots that the
 * self-passing list does not have. */
struct Row {
    const char *slot;
    CK_RV result;
    // The argument need not be a pointer. For C_SignUpdate it is part_len, a plain number, and
    // leaving it out means passing zero.
    const char *checked; /* report text of the argument checked first, or null */
    // The name the entry must give in its report, built from the same macro arguments as c_entry.
    const char *c_name;
    Entry c_entry;
    // Reads the list when called, so the slot is compared as it stands while the test runs.
    Entry (*c_slot)();
    // Calls through the list with arguments asked from the Args, which makes one row serve all
    // three modes.
    CK_RV (*c_call)(Args &);
    const char *x_name;
    Entry x_entry;
    Entry (*x_slot)();
    CK_RV (*x_call)(Args &);
};

// Yields the four c_ members of a Row in their declared order, so a change of that order must be
// made here too. The arguments of the call are pasted into a lambda whose parameter is named f;
// they refer to it by that name and are evaluated anew on each call. The lambdas capture nothing
// and so convert to the plain function pointers of the Row.
#define C_PART(member, failure, ...)                                                               \
    "mock_C_" #member "__" #failure, erase(&mock_C_##member##__##failure),                         \
        [] { return erase(mock_module_no_slots.C_##member); },                                     \
        [](Args &f) -> CK_RV { return mock_module_no_slots.C_##member(__VA_ARGS__); }
// A row for both lists. For GetSlotInfo with invalid_slotid it expects
// mock_C_GetSlotInfo__invalid_slotid in one list and mock_X_GetSlotInfo__invalid_slotid in the
// other. The self-passing call gets its own list as an extra first argument, which carries no tag
// and so is never left out.
#define ROW(member, failure, result, checked, ...)                                                 \
    Row                                                                                            \
    {                                                                                              \
        "C_" #member, result, checked, C_PART(member, failure, __VA_ARGS__),                       \
            "mock_X_" #member "__" #failure, erase(&mock_X_##member##__##failure),                 \
            [] { return erase(mock_x_module_no_slots.C_##member); }, [](Args &f) -> CK_RV {        \
                return mock_x_module_no_slots.C_##member(&mock_x_module_no_slots, __VA_ARGS__);    \
            }                                                                                      \
    }
// For a slot that the self-passing list does not have. The four x_ members are null, and x_name is
// the one that is tested before the twin is checked.
#define C_ONLY_ROW(member, failure, result, checked, ...)                                          \
    Row                                                                                            \
    {                                                                                              \
        "C_" #member, result, checked, C_PART(member, failure, __VA_ARGS__), nullptr, nullptr,     \
            nullptr, nullptr                                                                       \
    }

// These shorthands work only inside the ROW macros, since they use the f of the lambda there. The
// tag is what gets compared with the checked name: a different spelling would make the argument
// count as one of the others.
#define SESSION f.in("hSession", f.session)
#define SLOT f.in("slotID", MOCK_SLOT_ONE_ID)
#define MECHANISM f.in("pMechanism", &f.mech)
// Expands to two arguments, the template and its count, each of which can be left out by itself.
#define TEMPLATE f.in("pTemplate", f.templ), f.in("ulCount", CK_ULONG{1})
// Expands to a pointer and its length. The second tag is joined to the first at compile time, so
// DATA("pData") gives "pData" and "pDataLen", and the name must be a string literal.
#define DATA(name) f.in(name, f.data), f.in(name "Len", CK_ULONG{3})
// The braces reject a handle that does not fit the type, and they give in() one definite type to
// return, also for a plain 0.
#define KEY(name, handle) f.in(name, CK_OBJECT_HANDLE{handle})

/* Rows 6 to 68 of the lists; rows 1 to 4 (the working entry points) and
 * row 5 (the one entry that writes) are tested on their own below. */
const Row ROWS[] = {
    ROW(GetSlotInfo, invalid_slotid, CKR_SLOT_ID_INVALID, "info", SLOT,
        f.out<CK_SLOT_INFO>("info")),
    ROW(GetTokenInfo, invalid_slotid, CKR_SLOT_ID_INVALID, "info", SLOT,
        f.out<CK_TOKEN_INFO>("info")),
    ROW(GetMechanismList, invalid_slotid, CKR_SLOT_ID_INVALID, "count", SLOT,
        f.out<CK_MECHANISM_TYPE>("pMechanismList", 2), f.out<CK_ULONG>("count")),
    ROW(GetMechanismInfo, invalid_slotid, CKR_SLOT_ID_INVALID, "info", SLOT,
        f.in("type", CKM_MOCK_CAPITALIZE), f.out<CK_MECHANISM_INFO>("info")),
    ROW(InitToken, invalid_slotid, CKR_SLOT_ID_INVALID, nullptr, SLOT,
        f.in("pPin", text(MOCK_SPECIFIC_PIN)), f.in("ulPinLen", CK_ULONG{8}),
        f.in("pLabel", text(MOCK_TOKEN_LABEL))),
    ROW(InitPIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        f.in("pPin", text(MOCK_SPECIFIC_PIN)), f.in("ulPinLen", CK_ULONG{8})),
    ROW(SetPIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        f.in("pOldPin", text(MOCK_DEFAULT_PIN)), f.in("ulOldLen", CK_ULONG{4}),
        f.in("pNewPin", text(MOCK_SPECIFIC_PIN)), f.in("ulNewLen", CK_ULONG{8})),
    ROW(OpenSession, invalid_slotid, CKR_SLOT_ID_INVALID, "session", SLOT,
        f.in("flags", CKF_SERIAL_SESSION), f.out("pApplication"), f.in<CK_NOTIFY>("Notify", notify),
        f.out<CK_SESSION_HANDLE>("session")),
    ROW(CloseSession, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION),
    ROW(CloseAllSessions, invalid_slotid, CKR_SLOT_ID_INVALID, nullptr, SLOT),
    ROW(GetSessionInfo, invalid_handle, CKR_SESSION_HANDLE_INVALID, "info", SESSION,
        f.out<CK_SESSION_INFO>("info")),
    ROW(GetOperationState, invalid_handle, CKR_FUNCTION_NOT_SUPPORTED, nullptr, SESSION,
        f.out("pOperationState", 8), f.out<CK_ULONG>("pulOperationStateLen")),
    ROW(SetOperationState, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        f.in("pOperationState", f.data), f.in("ulOperationStateLen", CK_ULONG{3}),
        KEY("hEncryptionKey", MOCK_PUBLIC_KEY_CAPITALIZE), KEY("hAuthenticationKey", 0)),
    ROW(Login, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        f.in("userType", CK_USER_TYPE{CKU_USER}), f.in("pPin", text(MOCK_DEFAULT_PIN)),
        f.in("ulPinLen", CK_ULONG{4})),
    ROW(Logout, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION),
    ROW(CreateObject, invalid_handle, CKR_SESSION_HANDLE_INVALID, "new_object", SESSION, TEMPLATE,
        f.out<CK_OBJECT_HANDLE>("new_object")),
    ROW(CopyObject, invalid_handle, CKR_SESSION_HANDLE_INVALID, "new_object", SESSION,
        KEY("hObject", MOCK_LABELLED_DATA), TEMPLATE, f.out<CK_OBJECT_HANDLE>("new_object")),
    ROW(DestroyObject, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        KEY("hObject", MOCK_LABELLED_DATA)),
    ROW(GetObjectSize, invalid_handle, CKR_SESSION_HANDLE_INVALID, "size", SESSION,
        KEY("hObject", MOCK_LABELLED_DATA), f.out<CK_ULONG>("size")),
    ROW(GetAttributeValue, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        KEY("hObject", MOCK_LABELLED_DATA), TEMPLATE),
    ROW(SetAttributeValue, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        KEY("hObject", MOCK_LABELLED_DATA), TEMPLATE),
    ROW(FindObjectsInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, TEMPLATE),
    ROW(FindObjects, invalid_handle, CKR_SESSION_HANDLE_INVALID, "count", SESSION,
        f.out<CK_OBJECT_HANDLE>("phObject", 4), f.in("ulMaxObjectCount", CK_ULONG{4}),
        f.out<CK_ULONG>("count")),
    ROW(FindObjectsFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION),
    ROW(EncryptInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hKey", MOCK_PUBLIC_KEY_CAPITALIZE)),
    ROW(Encrypt, invalid_handle, CKR_SESSION_HANDLE_INVALID, "encrypted_data_len", SESSION,
        DATA("pData"), f.out("pEncryptedData", 8), f.out<CK_ULONG>("encrypted_data_len")),
    ROW(EncryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "encrypted_part_len", SESSION,
        DATA("pPart"), f.out("pEncryptedPart", 8), f.out<CK_ULONG>("encrypted_part_len")),
    ROW(EncryptFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, "last_part_len", SESSION,
        f.out("pLastEncryptedPart", 8), f.out<CK_ULONG>("last_part_len")),
    ROW(DecryptInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hKey", MOCK_PRIVATE_KEY_CAPITALIZE)),
    ROW(Decrypt, invalid_handle, CKR_SESSION_HANDLE_INVALID, "data_len", SESSION,
        DATA("pEncryptedData"), f.out("pData", 8), f.out<CK_ULONG>("data_len")),
    ROW(DecryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "part_len", SESSION,
        DATA("pEncryptedPart"), f.out("pPart", 8), f.out<CK_ULONG>("part_len")),
    ROW(DecryptFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, "last_part_len", SESSION,
        f.out("pLastPart", 8), f.out<CK_ULONG>("last_part_len")),
    ROW(DigestInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM),
    ROW(Digest, invalid_handle, CKR_SESSION_HANDLE_INVALID, "digest_len", SESSION, DATA("pData"),
        f.out("pDigest", 8), f.out<CK_ULONG>("digest_len")),
    ROW(DigestUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, DATA("pPart")),
    ROW(DigestKey, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        KEY("hKey", MOCK_PUBLIC_KEY_CAPITALIZE)),
    ROW(DigestFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, "digest_len", SESSION,
        f.out("pDigest", 8), f.out<CK_ULONG>("digest_len")),
    ROW(SignInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hKey", MOCK_PRIVATE_KEY_PREFIX)),
    ROW(Sign, invalid_handle, CKR_SESSION_HANDLE_INVALID, "signature_len", SESSION, DATA("pData"),
        f.out("pSignature", 8), f.out<CK_ULONG>("signature_len")),
    ROW(SignUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "part_len", SESSION,
        f.in("pPart", f.data), f.in("part_len", CK_ULONG{3})),
    ROW(SignFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, "signature_len", SESSION,
        f.out("pSignature", 8), f.out<CK_ULONG>("signature_len")),
    ROW(SignRecoverInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hKey", MOCK_PRIVATE_KEY_PREFIX)),
    ROW(SignRecover, invalid_handle, CKR_SESSION_HANDLE_INVALID, "signature_len", SESSION,
        DATA("pData"), f.out("pSignature", 8), f.out<CK_ULONG>("signature_len")),
    ROW(VerifyInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hKey", MOCK_PUBLIC_KEY_PREFIX)),
    ROW(Verify, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, DATA("pData"),
        DATA("pSignature")),
    ROW(VerifyUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, DATA("pPart")),
    ROW(VerifyFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        DATA("pSignature")),
    ROW(VerifyRecoverInit, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hKey", MOCK_PUBLIC_KEY_PREFIX)),
    ROW(VerifyRecover, invalid_handle, CKR_SESSION_HANDLE_INVALID, "data_len", SESSION,
        DATA("pSignature"), f.out("pData", 8), f.out<CK_ULONG>("data_len")),
    ROW(DigestEncryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "enc_part_len", SESSION,
        DATA("pPart"), f.out("pEncryptedPart", 8), f.out<CK_ULONG>("enc_part_len")),
    ROW(DecryptDigestUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "part_len", SESSION,
        DATA("pEncryptedPart"), f.out("pPart", 8), f.out<CK_ULONG>("part_len")),
    ROW(SignEncryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "enc_part_len", SESSION,
        DATA("pPart"), f.out("pEncryptedPart", 8), f.out<CK_ULONG>("enc_part_len")),
    ROW(DecryptVerifyUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, "part_len", SESSION,
        DATA("pEncryptedPart"), f.out("pPart", 8), f.out<CK_ULONG>("part_len")),
    ROW(GenerateKey, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        TEMPLATE, f.out<CK_OBJECT_HANDLE>("phKey")),
    ROW(GenerateKeyPair, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        f.in("pPublicKeyTemplate", f.templ), f.in("ulPublicKeyAttributeCount", CK_ULONG{1}),
        f.in("pPrivateKeyTemplate", f.templ), f.in("ulPrivateKeyAttributeCount", CK_ULONG{1}),
        f.out<CK_OBJECT_HANDLE>("phPublicKey"), f.out<CK_OBJECT_HANDLE>("phPrivateKey")),
    ROW(WrapKey, invalid_handle, CKR_SESSION_HANDLE_INVALID, "wrapped_key_len", SESSION, MECHANISM,
        KEY("hWrappingKey", MOCK_PRIVATE_KEY_CAPITALIZE), KEY("hKey", MOCK_PUBLIC_KEY_CAPITALIZE),
        f.out("pWrappedKey", 16), f.out<CK_ULONG>("wrapped_key_len")),
    ROW(UnwrapKey, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hUnwrappingKey", MOCK_PRIVATE_KEY_CAPITALIZE), DATA("pWrappedKey"), TEMPLATE,
        f.out<CK_OBJECT_HANDLE>("phKey")),
    ROW(DeriveKey, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, MECHANISM,
        KEY("hBaseKey", MOCK_PRIVATE_KEY_CAPITALIZE), TEMPLATE, f.out<CK_OBJECT_HANDLE>("phKey")),
    ROW(SeedRandom, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION, DATA("pSeed")),
    ROW(GenerateRandom, invalid_handle, CKR_SESSION_HANDLE_INVALID, nullptr, SESSION,
        f.out("RandomData", 8), f.in("ulRandomLen", CK_ULONG{8})),
    C_ONLY_ROW(GetFunctionStatus, not_parallel, CKR_FUNCTION_NOT_PARALLEL, nullptr, SESSION),
    C_ONLY_ROW(CancelFunction, not_parallel, CKR_FUNCTION_NOT_PARALLEL, nullptr, SESSION),
    ROW(WaitForSlotEvent, no_event, CKR_NO_EVENT, "slot", f.in("flags", CK_FLAGS{0}),
        f.out<CK_SLOT_ID>("slot"), f.out("pReserved")),
};

/* What the module holds; a variant must leave all of it as it was. */
struct State {
    bool initialized;
    bool logged;
    CK_ULONG next_handle;
    uint32_t sessions;
    uint32_t objects;
    // Compares member by member, so a field added to the state takes part in the comparison by
    // itself.
    bool operator==(const State &) const = default;
};

State state()
{
    return {mock_module_initialized(), logged_in, peek_next_handle(),
            the_sessions != nullptr ? tessik_dict_size(the_sessions) : 0u,
            the_objects != nullptr ? the_objects->size() : 0u};
}

class VariantsTest : public mock_test::MockTest
{
  protected:
    // Its session stays open for the tests of the standalone entries, which use it with the
    // working list as well.
    Args f;

    void SetUp() override
    {
        // The base set-up has to come first, as the session is opened in the module it prepares.
        MockTest::SetUp();
        /* A logged-in module with an open session: an entry that passed the
         * call on to the working token would change it. */
        f.session = open_session(CKF_SERIAL_SESSION | CKF_RW_SESSION);
        ASSERT_EQ(CKR_OK, login(f.session));
    }

    /* Checks one entry of one list through its slot in the three modes. */
    void check_entry(const Row &row, const char *name, Entry expected, Entry (*slot)(),
                     CK_RV (*call)(Args &))
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(expected, slot()) << row.slot << " holds another entry";
        const State before = state();

        f.reset(Mode::valid, row.checked);
        CK_RV rv = CKR_OK;
        EXPECT_EQ("", stderr_of([&] { rv = call(f); }));
        EXPECT_EQ(row.result, rv);
        EXPECT_TRUE(f.untouched());

        f.reset(Mode::others_empty, row.checked);
        EXPECT_EQ("", stderr_of([&] { rv = call(f); }));
        EXPECT_EQ(row.result, rv);

        if (row.checked != nullptr) {
            f.reset(Mode::drop_checked, row.checked);
            EXPECT_EQ(not_true(row.checked, name), stderr_of([&] { rv = call(f); }));
            EXPECT_TRUE(f.dropped);
            EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
            EXPECT_TRUE(f.untouched());
        }
        EXPECT_TRUE(before == state()) << "the module's state changed";
    }

    void check_all_rows()
    {
        for (const Row &row : ROWS) {
            check_entry(row, row.c_name, row.c_entry, row.c_slot, row.c_call);
            if (row.x_name != nullptr)
                check_entry(row, row.x_name, row.x_entry, row.x_slot, row.x_call);
        }
    }
};

TEST_F(VariantsTest, EveryRowAnswersItsFixedResultThroughBothLists)
{
    /* The table covers rows 6 to 68 of the standard list, and all but the
     * three slots it lacks of the self-passing list. */
    size_t twins = 0;
    for (const Row &row : ROWS)
        twins += row.x_name != nullptr;
    EXPECT_EQ(63u, std::size(ROWS));
    EXPECT_EQ(61u, twins);
    check_all_rows();
}

TEST_F(VariantsTest, EveryRowAnswersTheSameWithoutAnInitializedModule)
{
    // Undoes what SetUp prepared. f.session keeps its old number, which now stands for nothing,
    // and the rows must answer as before because their results do not depend on it.
    mock_module_reset();
    check_all_rows();
}

TEST_F(VariantsTest, ListsCarryVersionAndWorkingLifecycleEntries)
{
    EXPECT_EQ(2, mock_module_no_slots.version.major);
    EXPECT_EQ(40, mock_module_no_slots.version.minor);
    EXPECT_EQ(2, mock_x_module_no_slots.version.major);
    EXPECT_EQ(40, mock_x_module_no_slots.version.minor);

    // Compared by address: initialize, finalize and get-info are the very entries of the working
    // module, while the slots for the function list and the slot list hold variants of their own.
    EXPECT_EQ(erase(mock_C_Initialize), erase(mock_module_no_slots.C_Initialize));
    EXPECT_EQ(erase(mock_C_Finalize), erase(mock_module_no_slots.C_Finalize));
    EXPECT_EQ(erase(mock_C_GetInfo), erase(mock_module_no_slots.C_GetInfo));
    EXPECT_EQ(erase(mock_C_GetFunctionList_not_supported),
              erase(mock_module_no_slots.C_GetFunctionList));
    EXPECT_EQ(erase(mock_C_GetSlotList__no_tokens), erase(mock_module_no_slots.C_GetSlotList));
    EXPECT_EQ(erase(mock_X_Initialize), erase(mock_x_module_no_slots.C_Initialize));
    EXPECT_EQ(erase(mock_X_Finalize), erase(mock_x_module_no_slots.C_Finalize));
    EXPECT_EQ(erase(mock_X_GetInfo), erase(mock_x_module_no_slots.C_GetInfo));
    EXPECT_EQ(erase(mock_X_GetSlotList__no_tokens), erase(mock_x_module_no_slots.C_GetSlotList));
}

/* A consumer can load, initialize and finalize through the no-slots list,
 * and meets a token without slots in between. Initialization does not look
 * at pReserved there, and it is the one module-wide state. */
TEST_F(VariantsTest, ConsumerSessionThroughTheNoSlotsList)
{
    // SetUp has already initialized the module, and a second C_Initialize would be refused.
    mock_module_reset();
    CK_FUNCTION_LIST *m = &mock_module_no_slots;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    // Any text will do here, as long as it is not null: the call must succeed and report nothing
    // in spite of it.
    args.pReserved = const_cast<char *>("not the initialization text");
    // Starts as an error, so that success can only come from the call itself.
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_EQ("", stderr_of([&] { rv = m->C_Initialize(&args); }));
    ASSERT_EQ(CKR_OK, rv);
    EXPECT_TRUE(mock_module_initialized());

    CK_INFO info{};
    EXPECT_EQ(CKR_OK, m->C_GetInfo(&info));
    // The field is 32 bytes, padded with blanks and without a terminating zero, so it is compared
    // by length: 17 characters of text and 15 blanks.
    EXPECT_EQ(0, memcmp(info.manufacturerID, "MOCK MANUFACTURER               ", 32));

    for (CK_BBOOL present : {CK_FALSE, CK_TRUE}) {
        // A number the call has to replace, so that the 0 below is known to have been written.
        CK_ULONG count = 99;
        EXPECT_EQ(CKR_OK, m->C_GetSlotList(present, nullptr, &count));
        EXPECT_EQ(0u, count);
        CK_SLOT_ID slots[2] = {7, 7};
        // Offers room for two slots. The count must drop to 0, and the 7 shows that the array
        // itself is left alone.
        count = 2;
        EXPECT_EQ(CKR_OK, m->C_GetSlotList(present, slots, &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(7u, slots[0]);
    }
    CK_SLOT_INFO slot_info{};
    EXPECT_EQ(CKR_SLOT_ID_INVALID, m->C_GetSlotInfo(MOCK_SLOT_ONE_ID, &slot_info));
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CKR_SLOT_ID_INVALID,
              m->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    // The refused call must not store a handle.
    EXPECT_EQ(0u, session);
    CK_BYTE state_buf[8];
    CK_ULONG state_len = sizeof state_buf;
    // The handle 1 was not obtained from any open call; the entry gives its fixed answer whatever
    // it is.
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, m->C_GetOperationState(1, state_buf, &state_len));

    /* The working list sees the initialization made through this one. */
    EXPECT_EQ(CKR_OK, mock_module.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr,
                                                nullptr, &session));
    // Finalized through this list while a session opened through the working one is still there.
    // The close below is then refused because the module is not initialized, before the handle
    // matters.
    EXPECT_EQ(CKR_OK, m->C_Finalize(nullptr));
    EXPECT_FALSE(mock_module_initialized());
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, mock_module.C_CloseSession(session));
}

TEST_F(VariantsTest, ConsumerSessionThroughTheSelfPassingList)
{
    // As in the test above, the module must be uninitialized for the first call to succeed.
    mock_module_reset();
    CK_X_FUNCTION_LIST *x = &mock_x_module_no_slots;
    /* Nothing in the lifecycle entries uses the list they are given. */
    CK_RV rv = CKR_GENERAL_ERROR;
    // The first null stands where the list would be passed.
    EXPECT_EQ("", stderr_of([&] { rv = x->C_Initialize(nullptr, nullptr); }));
    ASSERT_EQ(CKR_OK, rv);
    EXPECT_TRUE(mock_module_initialized());

    CK_ULONG count = 99;
    EXPECT_EQ(CKR_OK, x->C_GetSlotList(x, CK_FALSE, nullptr, &count));
    EXPECT_EQ(0u, count);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CKR_SLOT_ID_INVALID, x->C_OpenSession(x, MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION,
                                                    nullptr, nullptr, &session));

    /* The lifecycle entries are the working ones, reports included. */
    EXPECT_EQ("tessik: C_Initialize called twice for same process\n",
              stderr_of([&] { rv = x->C_Initialize(x, nullptr); }));
    // The second call must fail without undoing the first: the calls that follow still find an
    // initialized module.
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, rv);
    EXPECT_EQ(not_true("info", "mock_C_GetInfo"),
              stderr_of([&] { rv = x->C_GetInfo(x, nullptr); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    CK_INFO info{};
    EXPECT_EQ(CKR_OK, x->C_GetInfo(x, &info));
    EXPECT_EQ(45, info.libraryVersion.major);
    // The address of info is passed merely as a reserved pointer that is not null. The refusal
    // leaves the module initialized, so the proper call after it can succeed.
    EXPECT_EQ(not_true("reserved == NULL", "mock_C_Finalize"),
              stderr_of([&] { rv = x->C_Finalize(x, &info); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    EXPECT_EQ(CKR_OK, x->C_Finalize(x, nullptr));
    EXPECT_FALSE(mock_module_initialized());
}

TEST_F(VariantsTest, GetFunctionListSlotReportsAndIsNotSupported)
{
    // Starts with a real list, so that both a store of another list and a reset to null would
    // show.
    CK_FUNCTION_LIST *out = &mock_module;
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_reached("mock_C_GetFunctionList_not_supported"),
              stderr_of([&] { rv = mock_module_no_slots.C_GetFunctionList(&out); }));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, rv);
    EXPECT_EQ(&mock_module, out);
}

/* The only list entry that writes; the self-passing twin forwards, so its
 * report names the standard entry. */
TEST_F(VariantsTest, NoTokensStoresZeroAndChecksTheCount)
{
    struct Case {
        const char *list;
        CK_RV (*call)(CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR);
    };
    // The lambdas hide the extra first argument of the self-passing list, so both lists go through
    // the same checks. They capture nothing, as the function pointer in Case requires.
    const Case cases[] = {
        {"standard", [](CK_BBOOL p, CK_SLOT_ID_PTR l,
                        CK_ULONG_PTR c) { return mock_module_no_slots.C_GetSlotList(p, l, c); }},
        {"self-passing",
         [](CK_BBOOL p, CK_SLOT_ID_PTR l, CK_ULONG_PTR c) {
             // A null list is passed on purpose: the twin must forward without using it.
             return mock_x_module_no_slots.C_GetSlotList(nullptr, p, l, c);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        CK_SLOT_ID slots[2] = {7, 7};
        // Says that two entries fit. The answer must be 0 all the same, and neither of them may be
        // written.
        CK_ULONG count = 2;
        EXPECT_EQ(CKR_OK, c.call(CK_FALSE, slots, &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(7u, slots[0]);
        EXPECT_EQ(7u, slots[1]);
        CK_RV rv = CKR_OK;
        // The same name is expected for both lists, unlike in the rows above, where each twin
        // reports under its own name.
        EXPECT_EQ(not_true("count", "mock_C_GetSlotList__no_tokens"),
                  stderr_of([&] { rv = c.call(CK_TRUE, slots, nullptr); }));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    }
}

/* ---- Standalone entries, put into a copy of the working list ---------- */

class StandaloneTest : public VariantsTest
{
  protected:
    // A copy by value, made anew for each test. Replacing an entry in it leaves mock_module as it
    // is, so a test can set a variant beside the working entry on the same session.
    CK_FUNCTION_LIST copy = mock_module;
};

TEST_F(StandaloneTest, InitializeFailsAndChangesNothing)
{
    // The module is already initialized here, yet the result is CKR_FUNCTION_FAILED and not the
    // already-initialized error: the entry does not look at the state.
    copy.C_Initialize = mock_C_Initialize__fails;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const State before = state();
    EXPECT_EQ(CKR_FUNCTION_FAILED, copy.C_Initialize(&args));
    EXPECT_TRUE(before == state());
    CK_SESSION_INFO info{};
    // The session from SetUp still answers, so the failed call did not tear down what was there.
    EXPECT_EQ(CKR_OK, copy.C_GetSessionInfo(f.session, &info));

    // The other half of the check: from an uninitialized module, with null or with valid
    // arguments, neither variant may initialize it.
    mock_module_reset();
    EXPECT_EQ(CKR_FUNCTION_FAILED, mock_C_Initialize__fails(nullptr));
    CK_X_FUNCTION_LIST xcopy = mock_x_module_no_slots;
    xcopy.C_Initialize = mock_X_Initialize__fails;
    EXPECT_EQ(CKR_FUNCTION_FAILED, xcopy.C_Initialize(&xcopy, &args));
    EXPECT_FALSE(mock_module_initialized());
}

TEST_F(StandaloneTest, SlotListFailFirstFailsTheSizeQuery)
{
    // Fails on the very first call a consumer makes, the one that asks only for the count.
    copy.C_GetSlotList = mock_C_GetSlotList__fail_first;
    CK_ULONG count = 99;
    EXPECT_EQ(CKR_VENDOR_DEFINED, copy.C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(99u, count);
    CK_SLOT_ID slots[2] = {7, 7};
    EXPECT_EQ(CKR_VENDOR_DEFINED, copy.C_GetSlotList(CK_TRUE, slots, &count));
    EXPECT_EQ(99u, count);
    EXPECT_EQ(7u, slots[0]);
    /* Checks nothing, so not even a null count is reported. */
    CK_RV rv = CKR_OK;
    EXPECT_EQ("", stderr_of([&] { rv = copy.C_GetSlotList(CK_FALSE, nullptr, nullptr); }));
    EXPECT_EQ(CKR_VENDOR_DEFINED, rv);
}

TEST_F(StandaloneTest, SlotListFailLateLetsTheSizeQueryThrough)
{
    // Follows the usual pair of calls: the query with a null array succeeds, the fetch with a real
    // array fails. A consumer thus gets a count it cannot use.
    copy.C_GetSlotList = mock_C_GetSlotList__fail_late;
    struct Case {
        CK_BBOOL present;
        CK_ULONG count;
    };
    // The working token has two slots, of which one has a token present. Both counts are checked,
    // so the flag must reach the working entry.
    for (const Case c : {Case{CK_FALSE, 2}, Case{CK_TRUE, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.present));
        CK_ULONG count = 99;
        ASSERT_EQ(CKR_OK, copy.C_GetSlotList(c.present, nullptr, &count));
        EXPECT_EQ(c.count, count);
        CK_SLOT_ID slots[2] = {7, 7};
        EXPECT_EQ(CKR_VENDOR_DEFINED, copy.C_GetSlotList(c.present, slots, &count));
        // The failed fetch leaves the count of the query and both array entries as they were.
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(7u, slots[0]);
        EXPECT_EQ(7u, slots[1]);
    }
    /* The size query is the working entry, reports included. */
    CK_RV rv = CKR_OK;
    // The report carries the name of the working entry, since a null array sends the call there
    // before the count is checked.
    EXPECT_EQ(not_true("count", "mock_C_GetSlotList"),
              stderr_of([&] { rv = copy.C_GetSlotList(CK_FALSE, nullptr, nullptr); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
}

TEST_F(StandaloneTest, TokenInfoNotInitializedClearsOnlyThatFlag)
{
    copy.C_GetTokenInfo = mock_C_GetTokenInfo__not_initialized;
    CK_TOKEN_INFO working{}, variant{};
    ASSERT_EQ(CKR_OK, mock_module.C_GetTokenInfo(MOCK_SLOT_ONE_ID, &working));
    ASSERT_EQ(CKR_OK, copy.C_GetTokenInfo(MOCK_SLOT_ONE_ID, &variant));
    EXPECT_EQ(0x04Cu, variant.flags);
    variant.flags |= CKF_TOKEN_INITIALIZED;
    EXPECT_EQ(0, memcmp(&working, &variant, sizeof working));

    struct Case {
        CK_SLOT_ID slot;
        CK_RV rv;
    };
    for (const Case c :
         {Case{MOCK_SLOT_TWO_ID, CKR_TOKEN_NOT_PRESENT}, Case{53, CKR_SLOT_ID_INVALID}}) {
        SCOPED_TRACE(c.slot);
        CK_TOKEN_INFO info;
        memset(&info, SENTINEL, sizeof info);
        EXPECT_EQ(c.rv, copy.C_GetTokenInfo(c.slot, &info));
        EXPECT_EQ(SENTINEL, reinterpret_cast<unsigned char *>(&info)[0]);
        CK_FLAGS flags;
        memset(&flags, SENTINEL, sizeof flags);
        EXPECT_EQ(flags, info.flags);
    }
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("info != NULL", "mock_C_GetTokenInfo"),
              stderr_of([&] { rv = copy.C_GetTokenInfo(MOCK_SLOT_ONE_ID, nullptr); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
}

TEST_F(StandaloneTest, OpenSessionFailsAfterCheckingTheOutPointer)
{
    // The arguments are ones the working entry would accept, so the device error is the variant's
    // own answer.
    copy.C_OpenSession = mock_C_OpenSession__fails;
    const State before = state();
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CKR_DEVICE_ERROR,
              copy.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    EXPECT_EQ(0u, session);
    CK_RV rv = CKR_OK;
    // Here the report names the variant itself: it checks the pointer on its own and does not hand
    // the call on.
    EXPECT_EQ(not_true("session", "mock_C_OpenSession__fails"), stderr_of([&] {
                  rv = copy.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                          nullptr);
              }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    // Neither failure may leave a session behind or change anything else that State records.
    EXPECT_TRUE(before == state());
}

TEST_F(StandaloneTest, AttributeValueFailFirstRejectsTheLengthQuery)
{
    copy.C_GetAttributeValue = mock_C_GetAttributeValue__fail_first;
    // A null pValue asks for the length only. The 77 must survive, as the working entry would
    // store a length there.
    CK_ATTRIBUTE attr = {CKA_LABEL, nullptr, 77};
    EXPECT_EQ(CKR_FUNCTION_REJECTED,
              copy.C_GetAttributeValue(f.session, MOCK_LABELLED_DATA, &attr, 1));
    EXPECT_EQ(77u, attr.ulValueLen);
    // No argument is valid in this call, not even the template, and the result is the same, with
    // the null template never read.
    EXPECT_EQ(CKR_FUNCTION_REJECTED, copy.C_GetAttributeValue(0, 0, nullptr, 1));
}

TEST_F(StandaloneTest, AttributeValueFailLateLetsTheLengthQueryThrough)
{
    copy.C_GetAttributeValue = mock_C_GetAttributeValue__fail_late;
    CK_ATTRIBUTE attr = {CKA_LABEL, nullptr, 0};
    ASSERT_EQ(CKR_OK, copy.C_GetAttributeValue(f.session, MOCK_LABELLED_DATA, &attr, 1));
    ASSERT_EQ(10u, attr.ulValueLen);

    char label[10];
    memset(label, SENTINEL, sizeof label);
    attr.pValue = label;
    EXPECT_EQ(CKR_FUNCTION_FAILED,
              copy.C_GetAttributeValue(f.session, MOCK_LABELLED_DATA, &attr, 1));
    EXPECT_EQ(10u, attr.ulValueLen);
    EXPECT_EQ(static_cast<char>(SENTINEL), label[0]);

    /* The fetch fails before anything is looked up: not even an unknown
     * session or an earlier length entry is answered. */
    EXPECT_EQ(CKR_FUNCTION_FAILED, copy.C_GetAttributeValue(9999, MOCK_LABELLED_DATA, &attr, 1));
    CK_ATTRIBUTE mixed[2] = {{CKA_CLASS, nullptr, 77}, {CKA_LABEL, label, sizeof label}};
    EXPECT_EQ(CKR_FUNCTION_FAILED,
              copy.C_GetAttributeValue(f.session, MOCK_LABELLED_DATA, mixed, 2));
    EXPECT_EQ(77u, mixed[0].ulValueLen);

    /* Everything else is the working entry's answer. */
    attr.pValue = nullptr;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID,
              copy.C_GetAttributeValue(9999, MOCK_LABELLED_DATA, &attr, 1));
    EXPECT_EQ(CKR_OK, copy.C_GetAttributeValue(f.session, MOCK_LABELLED_DATA, nullptr, 0));
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("template != NULL || count == 0", "mock_C_GetAttributeValue"),
              stderr_of([&] {
                  rv = copy.C_GetAttributeValue(f.session, MOCK_LABELLED_DATA, nullptr, 1);
              }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
}

TEST_F(StandaloneTest, FindObjectsFailures)
{
    copy.C_FindObjectsInit = mock_C_FindObjectsInit__fails;
    CK_OBJECT_CLASS data_class = CKO_DATA;
    CK_ATTRIBUTE templ = {CKA_CLASS, &data_class, sizeof data_class};
    EXPECT_EQ(CKR_DEVICE_MEMORY, copy.C_FindObjectsInit(f.session, &templ, 1));
    // An invalid session and a null template with a count of 5 give the same error, so the
    // arguments are not looked at.
    EXPECT_EQ(CKR_DEVICE_MEMORY, copy.C_FindObjectsInit(0, nullptr, 5));
    /* No search was started. */
    CK_OBJECT_HANDLE found[4] = {};
    CK_ULONG n = 99;
    // Asked through the working entry, which would find a search if the failed init had started
    // one.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, mock_module.C_FindObjects(f.session, found, 4, &n));

    // Takes back the failing init, since the next part needs a search that really starts.
    copy = mock_module;
    copy.C_FindObjects = mock_C_FindObjects__fails;
    ASSERT_EQ(CKR_OK, copy.C_FindObjectsInit(f.session, &templ, 1));
    // A value that no search here would return, so the failed call can be seen to leave the count
    // alone.
    n = 99;
    EXPECT_EQ(CKR_DEVICE_REMOVED, copy.C_FindObjects(f.session, found, 4, &n));
    EXPECT_EQ(99u, n);
    EXPECT_EQ(0u, found[0]);
    CK_RV rv = CKR_OK;
    // The variant checks the count itself and reports under its own name.
    EXPECT_EQ(not_true("count", "mock_C_FindObjects__fails"),
              stderr_of([&] { rv = copy.C_FindObjects(f.session, found, 4, nullptr); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    /* The search is still there for the working entry. */
    EXPECT_EQ(CKR_OK, mock_module.C_FindObjects(f.session, found, 4, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(MOCK_LABELLED_DATA, found[0]);
}

} // namespace
