/* fuzz-module: drives the token the way a consumer does, through the list
 * that C_GetFunctionList hands out, with every argument drawn from the
 * input: handles valid, stale or arbitrary; null or real pointers; buffers
 * of every size, each exactly as large as the call is told; templates with
 * repeated types, end markers, null values and odd lengths; mechanisms of
 * every family with good, odd or missing parameters; and any order of
 * initialization, sessions, logins, operations and finalization. Allocation
 * failures can be injected at any point.
 *
 * Besides the sanitizers, a few answers are checked that no input may
 * break: a handle is never handed out twice, a reported output length never
 * exceeds the buffer the call was given, the consumer's mutex and notify
 * callbacks are never called, C_GetFunctionList always hands out the
 * same list, and the misuse checks' findings (on for some inputs) can
 * always be read. Every input ends with the module finalized and nothing left
 * allocated, so a leak shows up in the input that caused it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat.h"
#include "fuzz-input.h"
#include "fuzz-pkcs11.h"
#include "mock.h"
#include "pkcs11.h"

// The one PKCS #11 function this target calls by name; the other C_ calls go through the list it
// fills in, as a consumer that loads the module would make them.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

using fuzz::Args;
using fuzz::attr_type;
using fuzz::Block;
using fuzz::Template;
using fuzz::template_in;

// Ends the process with abort(), which the fuzzer records as a crash of the current input. Being
// noreturn, it also lets the callbacks below, which have a CK_RV result, end without a return
// statement.
[[noreturn]] void fail(const char *what, unsigned long value)
{
    fprintf(stderr, "fuzz-module: %s (%lu)\n", what, value);
    abort();
}

/* The consumer's callbacks: the token must never call them. */
CK_RV never_create(CK_VOID_PTR_PTR)
{
    fail("a consumer mutex function was called", 0);
}
CK_RV never_mutex(CK_VOID_PTR)
{
    fail("a consumer mutex function was called", 0);
}
// Handed to C_OpenSession together with a pointer to `state`. The session number it was called for
// goes into the message, so the trace line that opened that session can be found.
CK_RV never_notify(CK_SESSION_HANDLE session, CK_NOTIFICATION, CK_VOID_PTR)
{
    fail("the notify callback was called", session);
}

/* What the input has been told so far, to steer the next choices. */
struct State {
    // Fetched once, by the first input, and kept for the life of the process: finish() clears the
    // other members but not this one.
    CK_FUNCTION_LIST_PTR list = nullptr;
    // Open sessions in the order they were opened, so back() is the newest. A handle moves to
    // `closed` once a call that closes it has succeeded.
    std::vector<CK_SESSION_HANDLE> sessions;
    std::vector<CK_SESSION_HANDLE> closed;
    // Objects made by successful create, copy, generate, unwrap and derive calls. The token's own
    // fixed objects are not in here; they are reached through the natural handles that the runners
    // name.
    std::vector<CK_OBJECT_HANDLE> objects;
    std::vector<CK_OBJECT_HANDLE> destroyed;
    // Output of the last successful C_GetOperationState, offered again to C_SetOperationState.
    std::vector<uint8_t> saved_state;
    // Written by C_Sign, C_SignFinal and C_SignRecover, read by signature_in(). One slot serves
    // them all, so a later signature replaces an earlier one whatever session made it.
    std::vector<uint8_t> signature;
    // Output of the last successful C_WrapKey, offered to C_UnwrapKey.
    std::vector<uint8_t> wrapped;
};

// Shared by the runners, which take only the record's arguments and their table row. It carries
// what one record learned to the next within an input, and finish() empties it so that an input
// behaves the same whichever inputs ran before it.
State state;

/* The largest handle handed out in this process; the counter never goes
 * back, so every new handle must lie above it. */
CK_ULONG last_handle = 100;

// Called after each successful call that makes a session or an object. Both kinds are held to one
// rising sequence: after 101 and 102 a new 105 is accepted, a second 102 aborts. The rule also
// catches a success without a handle, since the runners start from 0: a call that returns CKR_OK
// though its handle pointer was null arrives here as 0 and fails.
void new_handle(CK_ULONG handle, bool object)
{
    if (handle <= last_handle) fail("a handle was handed out again", handle);
    last_handle = handle;
    if (object)
        state.objects.push_back(handle);
    else
        state.sessions.push_back(handle);
}

// Moves a handle from the live list to the stale one, so that later records can try it after its
// end. A handle that is not in `from` changes nothing, which covers a success on one of the
// token's fixed objects.
void forget(std::vector<CK_ULONG> &from, std::vector<CK_ULONG> &to, CK_ULONG handle)
{
    auto it = std::find(from.begin(), from.end(), handle);
    if (it != from.end()) {
        from.erase(it);
        to.push_back(handle);
    }
}

// Appends to `closed` instead of replacing it, so sessions closed earlier in the input stay
// available as stale handles. With no session open it does nothing, and callers need not check.
void all_sessions_closed()
{
    for (CK_ULONG handle : state.sessions)
        state.closed.push_back(handle);
    state.sessions.clear();
}

// Sixteen values, so pick() uses the low four bits of its byte. 101, 355 and 455 are also the
// defaults used further down; ~0UL and 0x80000000UL try the top of the range and the sign bit of a
// 32-bit word.
constexpr CK_ULONG SMALL_HANDLES[] = {0,  1,   2,   3,   4,   5,   6,    7,
                                      52, 100, 101, 134, 355, 455, ~0UL, 0x80000000UL};

// Picks an entry by one input byte, wrapping around: byte 7 with three entries gives 7 % 3 = 1,
// the second one. An empty list gives `otherwise`, which avoids a modulo by zero.
CK_ULONG from(const std::vector<CK_ULONG> &list, Args &args, CK_ULONG otherwise)
{
    // Read before the list is looked at, so that an empty list uses up the same byte as a full one
    // and the arguments after it do not shift.
    const uint8_t i = args.u8();
    return list.empty() ? otherwise : list[i % list.size()];
}

// Chooses the session for a call. A zero byte takes the newest open session, so a seed can open
// one and go on without naming it; the other choices are any open one, a closed one, a number from
// the table or a full word from the input.
CK_SESSION_HANDLE session(Args &args)
{
    switch (args.pick(5)) {
    case 0:
        // back() on an empty vector is undefined, hence the test. With no session open the call
        // still goes out, with 101, and the token has to answer it.
        return state.sessions.empty() ? 101 : state.sessions.back();
    case 1:
        return from(state.sessions, args, 101);
    case 2:
        return from(state.closed, args, 0);
    case 3:
        return SMALL_HANDLES[args.pick(std::size(SMALL_HANDLES))];
    default:
        return args.ulong();
    }
}

// Chooses the object for a call. `natural` is what the caller considers fitting, such as a key for
// the mechanism at hand; it is also the answer when the list of live or destroyed objects is
// empty, so those choices still make a meaningful call early in an input.
CK_OBJECT_HANDLE object(Args &args, CK_OBJECT_HANDLE natural)
{
    switch (args.pick(6)) {
    case 0:
        return natural;
    case 1:
        return from(state.objects, args, natural);
    case 2:
        return from(state.destroyed, args, natural);
    case 3:
        // Gives 2 to 6, whatever the input has created so far.
        return 2 + args.pick(5);
    case 4:
        return SMALL_HANDLES[args.pick(std::size(SMALL_HANDLES))];
    default:
        return args.ulong();
    }
}

// The natural object of the calls that work on any object: the newest one the input made, or a
// fixed object of the mock token before it has made one. The result depends on the records that
// ran earlier.
CK_OBJECT_HANDLE last_object()
{
    return state.objects.empty() ? MOCK_LABELLED_DATA : state.objects.back();
}

// The draw has one more outcome than the table has entries, and that last one reads a full word:
// byte 0 gives slot one, byte 3 gives 53, byte 5 takes the slot id from the bytes that follow.
CK_SLOT_ID slot(Args &args)
{
    constexpr CK_SLOT_ID SLOTS[] = {MOCK_SLOT_ONE_ID, MOCK_SLOT_TWO_ID, 0, 53, ~0UL};
    const unsigned i = args.pick(std::size(SLOTS) + 1);
    return i < std::size(SLOTS) ? SLOTS[i] : args.ulong();
}

/* An input byte range: a real block, or a null pointer with a length. */
struct In {
    // Owns the memory `ptr` points into, so the struct must live until the call has returned.
    // Moving it is harmless: the heap block keeps its address and only its owner changes.
    Block block;
    CK_BYTE_PTR ptr = nullptr;
    CK_ULONG len = 0;
};

// Builds the data argument of a call. The first byte chooses the shape; `natural` is the text used
// when that byte is zero, copied into a block of its own so that reading past its end is seen. The
// cases that break out pass the whole block, those that return set pointer and length themselves.
In bytes_in(Args &args, const char *natural = nullptr, size_t natural_len = 0)
{
    In in;
    switch (args.pick(5)) {
    case 0:
        if (natural != nullptr) {
            in.block = Block(natural_len, natural, natural_len);
            break;
        }
        // Without a natural text, choice 0 means bytes from the input. In a record that has run
        // out these are no bytes: a real pointer with length 0, which is a different argument from
        // the null pointer of case 3.
        [[fallthrough]];
    case 1: {
        const std::vector<uint8_t> bytes = args.bytes(255);
        in.block = Block(bytes.size(), bytes.data(), bytes.size());
        break;
    }
    // Two bytes of input stand for a size of up to 255 * 257 + 255 = 65790. No content is given,
    // so the block keeps the 'x' filling of its constructor.
    case 2:
        /* Far beyond anything the input holds. */
        in.block = Block(static_cast<size_t>(args.u8()) * 257 + args.u8());
        break;
    case 3:
        // A null pointer either with length 0 or with a length that claims data. The second must
        // be refused by the token before it reads anything.
        in.len = args.pick(2) == 0 ? 0 : args.ulong();
        return in;
    default: {
        /* A block of which only a leading part is passed. */
        const std::vector<uint8_t> bytes = args.bytes(255);
        // The 16 extra bytes hold 'x' and are not part of the argument: five input bytes make a
        // block of 21 with `len` 5. A token that looks for an end mark instead of obeying the
        // length takes 'x' bytes into its result.
        in.block = Block(bytes.size() + 16, bytes.data(), bytes.size());
        in.ptr = in.block.get();
        in.len = bytes.size();
        return in;
    }
    }
    in.ptr = in.block.get();
    in.len = in.block.size();
    return in;
}

/* An output buffer with its length word; either may be missing. */
struct Out {
    // Without a block, ptr() is null and the call asks only for the length it needs.
    Block block;
    // Holds the room offered before the call and what the token reported after it. The unit is
    // bytes from bytes_out() and records from ulongs_out().
    CK_ULONG len = 0;
    bool no_len = false;

    CK_BYTE_PTR ptr() { return block.get(); }
    CK_ULONG_PTR len_ptr() { return no_len ? nullptr : &len; }

    /* A call that succeeded with a buffer must have stayed within it. */
    void check(CK_RV rv, size_t unit = 1) const
    {
        // A null buffer is left out because the length then answers a size query and may be larger
        // than anything offered. `unit` turns a count of records into bytes: with 8-byte words and
        // a 32-byte block, a reported 4 passes and a reported 5 means 40 bytes and aborts.
        if (rv == CKR_OK && block.get() != nullptr && !no_len && len * unit > block.size())
            fail("a reported length exceeds the buffer", len);
    }
};

// Builds the output argument of a call, with `natural` bytes of room when the first byte is zero.
// The other shapes are a null buffer with any length word, up to 255 bytes, up to 65535 bytes, and
// a block one byte longer than the token is told.
Out bytes_out(Args &args, size_t natural = 64)
{
    Out out;
    switch (args.pick(5)) {
    case 0:
        out.block = Block(natural);
        out.len = natural;
        break;
    case 1:
        // No block is made, so the buffer pointer is null while the length word holds an arbitrary
        // number. A token must not take that number as room to write into.
        out.len = args.ulong();
        break;
    case 2:
        out.block = Block(args.u8());
        out.len = out.block.size();
        break;
    case 3:
        out.block = Block(static_cast<size_t>(args.u8()) * 256 + args.u8());
        out.len = out.block.size();
        break;
    default:
        /* Told less than there is. */
        out.block = Block(args.u8() + 1);
        out.len = out.block.size() - 1;
        break;
    }
    // Drawn last and in every shape: one value of the byte's low four bits in sixteen takes the
    // length pointer away, with or without a buffer.
    out.no_len = args.pick(16) == 15;
    return out;
}

/* An array of CK_ULONG records (slot ids, mechanisms, handles). */
Out ulongs_out(Args &args, size_t natural)
{
    Out out;
    switch (args.pick(4)) {
    case 0:
        out.block = Block(natural * sizeof(CK_ULONG));
        out.len = natural;
        break;
    case 1:
        out.len = args.ulong();
        break;
    case 2: {
        const size_t n = args.pick(8);
        out.block = Block(n * sizeof(CK_ULONG));
        out.len = n;
        break;
    }
    default: {
        const size_t n = args.u8();
        out.block = Block(n * sizeof(CK_ULONG));
        // Half the time the token is told of only half the room: with n = 9 the block holds nine
        // records and `len` says 4.
        out.len = args.pick(2) == 0 ? n : n / 2;
        break;
    }
    }
    out.no_len = args.pick(16) == 15;
    return out;
}

/* A template whose values the token fills (C_GetAttributeValue). */
Template template_out(Args &args)
{
    Template t;
    const unsigned shape = args.pick(8);
    if (shape == 7) {
        // The null template comes with a count of 0 or of 1 to 256. No entries are made, so
        // check_template_out() has nothing to walk afterwards.
        t.null = true;
        t.count = args.pick(2) == 0 ? 0 : args.u8() + 1;
        return t;
    }
    // Shape 0 asks for 1 to 6 entries, so an empty record still queries one attribute; shapes 1 to
    // 5 give 0 to 5 entries, and shape 6 gives 0 to 39 for long templates.
    const size_t n = shape == 6 ? args.u8() % 40 : args.pick(6) + (shape == 0 ? 1 : 0);
    t.attrs.resize(n);
    t.values.reserve(n);
    for (size_t i = 0; i < n; i++) {
        CK_ATTRIBUTE &attr = t.attrs[i];
        attr.type = attr_type(args);
        switch (args.pick(4)) {
        case 0:
            t.values.emplace_back(64);
            break;
        case 1:
            // A null value asks for the attribute's length. The length field may hold garbage
            // beforehand, which the token must not take as room. The `continue` skips the lines
            // below, which would point the entry at the buffer of an earlier one.
            attr.pValue = nullptr;
            attr.ulValueLen = args.pick(2) == 0 ? 0 : args.ulong();
            continue;
        case 2:
            // Sizes 0 to 11 lie around the width of a CK_ULONG or a CK_BBOOL, where a value just
            // fits or just does not.
            t.values.emplace_back(args.pick(12));
            break;
        default:
            t.values.emplace_back(args.u8());
            break;
        }
        attr.pValue = t.values.back().get();
        attr.ulValueLen = t.values.back().size();
    }
    t.count = n;
    return t;
}

/* The template is written back by the token: every length it reports for
 * a filled entry must fit that entry's buffer. */
void check_template_out(const Template &t, const std::vector<CK_ULONG> &offered)
{
    // `offered` holds the lengths from before the call, one for each entry in the same order; they
    // have to be saved because the token overwrites ulValueLen in place. Entries with a null value
    // are skipped, since their length is an answer and not a fill, and so is the marker for an
    // attribute that could not be read.
    for (size_t i = 0; i < t.attrs.size(); i++) {
        const CK_ATTRIBUTE &attr = t.attrs[i];
        if (attr.pValue != nullptr && attr.ulValueLen != CK_UNAVAILABLE_INFORMATION &&
            attr.ulValueLen > offered[i])
            fail("an attribute length exceeds its buffer", attr.ulValueLen);
    }
}

/* A mechanism with its parameter block, and the block a parameter
 * structure points into (an OAEP label, ECDH shared data). */
struct Mechanism {
    CK_MECHANISM mech = {};
    Block param;
    Block inner;
    Block inner2;
    bool null = false;

    CK_MECHANISM_PTR ptr() { return null ? nullptr : &mech; }
};

constexpr CK_MECHANISM_TYPE MECHANISMS[] = {
    CKM_MOCK_CAPITALIZE,
    CKM_MOCK_PREFIX,
    CKM_MOCK_GENERATE,
    CKM_MOCK_WRAP,
    CKM_MOCK_DERIVE,
    CKM_MOCK_COUNT,
    0,
    CKM_RSA_PKCS,
    CKM_VENDOR_DEFINED,
    CKM_VENDOR_DEFINED + 7,
    CKM_RSA_X_509,
    CKM_RSA_PKCS_OAEP,
    CKM_RSA_PKCS_PSS,
    CKM_SHA256_RSA_PKCS,
    CKM_SHA256_RSA_PKCS_PSS,
    CKM_EC_KEY_PAIR_GEN,
    CKM_ECDSA,
    CKM_ECDSA_SHA256,
    CKM_ECDH1_DERIVE,
    CKM_SHA_1,
    CKM_SHA256,
    CKM_SHA512,
    CKM_SHA256_HMAC,
    CKM_SHA_1_HMAC,
    CKM_GENERIC_SECRET_KEY_GEN,
    CKM_AES_KEY_GEN,
    CKM_AES_ECB,
    CKM_AES_CBC,
    CKM_AES_CBC_PAD,
    CKM_AES_CTR,
    CKM_AES_GCM,
    CKM_AES_CMAC,
    CKM_AES_KEY_WRAP,
    CKM_AES_KEY_WRAP_PAD,
};

/* The hashes and MGFs parameter structures name, some unknown. */
constexpr CK_MECHANISM_TYPE PARAM_HASHES[] = {CKM_SHA_1,  CKM_SHA224, CKM_SHA256, CKM_SHA384,
                                              CKM_SHA512, CKM_MD5,    0,          ~0UL};
constexpr CK_ULONG PARAM_MGFS[] = {
    CKG_MGF1_SHA1, CKG_MGF1_SHA224, CKG_MGF1_SHA256, CKG_MGF1_SHA384, CKG_MGF1_SHA512, 0, 6, ~0UL};

/* The generator of P-256 as an uncompressed point: a point on the curve
 * that ECDH takes from the other party. */
constexpr uint8_t P256_POINT[] = {0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc,
                                  0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d,
                                  0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96,
                                  0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb,
                                  0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31,
                                  0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};

CK_ULONG param_ulong(Args &args, const CK_ULONG *table, size_t n)
{
    const unsigned i = args.pick(static_cast<unsigned>(n) + 1);
    return i < n ? table[i] : args.ulong();
}

/* inner_data: the data a parameter structure points to: real bytes with
 * their own length, none, or a null pointer with a length that may be
 * absurd (the token must refuse that rather than read). */
void inner_data(Args &args, Block *block, CK_BYTE_PTR *data, CK_ULONG *len, const void *natural,
                size_t natural_len)
{
    switch (args.pick(4)) {
    case 0:
        *block = Block(natural_len, natural, natural_len);
        break;
    case 1: {
        const std::vector<uint8_t> bytes = args.bytes(255);
        *block = Block(bytes.size(), bytes.data(), bytes.size());
        break;
    }
    case 2:
        *data = nullptr;
        *len = args.pick(2) == 0 ? 0 : args.ulong();
        return;
    default:
        /* longer than any label or point */
        *block = Block(static_cast<size_t>(args.u8()) * 300 + 1);
        break;
    }
    *data = block->get();
    *len = block->size();
}

/* The 40-byte CK_GCM_PARAMS that some consumers pass: the 48-byte one
 * without ulIvBits. */
struct GcmParamsWithoutIvBits {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulTagBits;
};

/* standard_param: a parameter structure of a standard mechanism (PSS,
 * OAEP, ECDH, GCM in both layouts, CTR), whole, a byte short or a byte
 * long. */
void standard_param(Args &args, Mechanism *m)
{
    static constexpr uint8_t NONCE[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce,
                                          0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
    constexpr CK_ULONG TAG_BITS[] = {128, 96, 32, 0, 8, 120, 129, 136, ~0UL};
    std::vector<uint8_t> bytes;
    switch (args.pick(6)) {
    case 0: {
        CK_RSA_PKCS_PSS_PARAMS pss = {};
        pss.hashAlg = param_ulong(args, PARAM_HASHES, std::size(PARAM_HASHES));
        pss.mgf = param_ulong(args, PARAM_MGFS, std::size(PARAM_MGFS));
        constexpr CK_ULONG SALTS[] = {32, 0, 20, 94, 95, 222, 223, ~0UL};
        pss.sLen = param_ulong(args, SALTS, std::size(SALTS));
        bytes.assign(reinterpret_cast<uint8_t *>(&pss), reinterpret_cast<uint8_t *>(&pss + 1));
        break;
    }
    case 1: {
        CK_RSA_PKCS_OAEP_PARAMS oaep = {};
        oaep.hashAlg = param_ulong(args, PARAM_HASHES, std::size(PARAM_HASHES));
        oaep.mgf = param_ulong(args, PARAM_MGFS, std::size(PARAM_MGFS));
        constexpr CK_ULONG SOURCES[] = {CKZ_DATA_SPECIFIED, 0, 2};
        oaep.source = param_ulong(args, SOURCES, std::size(SOURCES));
        CK_BYTE_PTR label = nullptr;
        inner_data(args, &m->inner, &label, &oaep.ulSourceDataLen, "label", 5);
        oaep.pSourceData = label;
        bytes.assign(reinterpret_cast<uint8_t *>(&oaep), reinterpret_cast<uint8_t *>(&oaep + 1));
        break;
    }
    case 2: {
        CK_ECDH1_DERIVE_PARAMS ecdh = {};
        constexpr CK_ULONG KDFS[] = {CKD_NULL, CKD_SHA256_KDF, CKD_SHA1_KDF, CKD_SHA512_KDF,
                                     CKD_SHA1_KDF_ASN1};
        ecdh.kdf = param_ulong(args, KDFS, std::size(KDFS));
        inner_data(args, &m->inner, &ecdh.pPublicData, &ecdh.ulPublicDataLen, P256_POINT,
                   sizeof P256_POINT);
        inner_data(args, &m->inner2, &ecdh.pSharedData, &ecdh.ulSharedDataLen, "shared", 6);
        bytes.assign(reinterpret_cast<uint8_t *>(&ecdh), reinterpret_cast<uint8_t *>(&ecdh + 1));
        break;
    }
    case 3: {
        CK_GCM_PARAMS gcm = {};
        inner_data(args, &m->inner, &gcm.pIv, &gcm.ulIvLen, NONCE, sizeof NONCE);
        /* ulIvBits: the IV's length in bits, or anything else */
        constexpr CK_ULONG IV_BITS[] = {0, 95, 2048, ~0UL};
        gcm.ulIvBits =
            args.pick(2) == 0 ? gcm.ulIvLen * 8 : param_ulong(args, IV_BITS, std::size(IV_BITS));
        inner_data(args, &m->inner2, &gcm.pAAD, &gcm.ulAADLen, "aad", 3);
        gcm.ulTagBits = param_ulong(args, TAG_BITS, std::size(TAG_BITS));
        bytes.assign(reinterpret_cast<uint8_t *>(&gcm), reinterpret_cast<uint8_t *>(&gcm + 1));
        break;
    }
    case 4: {
        GcmParamsWithoutIvBits gcm = {};
        inner_data(args, &m->inner, &gcm.pIv, &gcm.ulIvLen, NONCE, sizeof NONCE);
        inner_data(args, &m->inner2, &gcm.pAAD, &gcm.ulAADLen, "aad", 3);
        gcm.ulTagBits = param_ulong(args, TAG_BITS, std::size(TAG_BITS));
        bytes.assign(reinterpret_cast<uint8_t *>(&gcm), reinterpret_cast<uint8_t *>(&gcm + 1));
        break;
    }
    default: {
        CK_AES_CTR_PARAMS ctr = {};
        constexpr CK_ULONG COUNTER_BITS[] = {128, 1, 8, 64, 0, 129, ~0UL};
        ctr.ulCounterBits = param_ulong(args, COUNTER_BITS, std::size(COUNTER_BITS));
        const std::vector<uint8_t> block = args.bytes(16);
        if (!block.empty()) memcpy(ctr.cb, block.data(), block.size());
        bytes.assign(reinterpret_cast<uint8_t *>(&ctr), reinterpret_cast<uint8_t *>(&ctr + 1));
        break;
    }
    }
    /* The block holds what the length says, a byte more or less. */
    const unsigned size = args.pick(4);
    if (size == 1) bytes.pop_back();
    if (size == 2) bytes.push_back(0);
    m->param = Block(bytes.size(), bytes.data(), bytes.size());
}

Mechanism mechanism(Args &args, CK_MECHANISM_TYPE natural, const void *natural_param,
                    size_t natural_len)
{
    Mechanism m;
    const unsigned shape = args.pick(4);
    if (shape == 1) {
        m.null = true;
        return m;
    }
    m.mech.mechanism = natural;
    if (shape == 2)
        m.mech.mechanism = MECHANISMS[args.pick(std::size(MECHANISMS))];
    else if (shape == 3)
        m.mech.mechanism = args.ulong();
    switch (shape == 0 ? args.pick(2) : args.pick(6)) {
    case 0:
        if (natural_param != nullptr) m.param = Block(natural_len, natural_param, natural_len);
        break;
    case 1: {
        const std::vector<uint8_t> bytes = args.bytes(255);
        m.param = Block(bytes.size(), bytes.data(), bytes.size());
        break;
    }
    case 2:
        m.mech.ulParameterLen = args.ulong();
        return m;
    case 3:
        /* Longer than any prefix the token can hold. */
        m.param = Block(static_cast<size_t>(args.u8()) * 2 + 100);
        break;
    case 4: {
        static const char *const PARAMS[] = {"generate", "wrap", "derive", "prefix:"};
        const unsigned i = args.pick(std::size(PARAMS));
        /* "generate" is passed with its NUL, the others without. */
        const size_t len = strlen(PARAMS[i]) + (i == 0 ? 1 : 0);
        m.param = Block(len, PARAMS[i], len);
        break;
    }
    default:
        /* a parameter structure, an IV (CBC's 16 bytes, the key wraps' 8
         * or 4, or another length), or (when the record ran out) none */
        switch (args.pick(3)) {
        case 1:
            standard_param(args, &m);
            break;
        case 2: {
            static constexpr size_t IVS[] = {16, 8, 4, 15, 17};
            m.param = Block(IVS[args.pick(std::size(IVS))]);
            break;
        }
        default:
            break;
        }
        break;
    }
    m.mech.pParameter = m.param.get();
    m.mech.ulParameterLen = m.param.size();
    return m;
}

/* A PIN (or other text) argument. */
In pin(Args &args)
{
    switch (args.pick(6)) {
    case 0:
        return bytes_in(args, MOCK_DEFAULT_PIN, 4);
    case 1: {
        In in;
        in.block = Block(8, MOCK_SPECIFIC_PIN, 8);
        in.ptr = in.block.get();
        in.len = 8;
        return in;
    }
    case 2: {
        In in;
        // One byte less or one more than the four letters: 3 cuts the last letter off, 5 includes
        // the closing NUL. This tries a comparison that checks only a common prefix or stops at
        // the NUL.
        const size_t len = args.pick(2) == 0 ? 3 : 5;
        in.block = Block(len, "tiwa", len);
        in.ptr = in.block.get();
        in.len = len;
        return in;
    }
    default:
        return bytes_in(args);
    }
}

/* The label of C_InitToken: the 32 blank-padded bytes of PKCS #11, or a
 * NUL-terminated text, or none. */
Block label(Args &args, bool &null)
{
    null = false;
    switch (args.pick(4)) {
    case 0: {
        char padded[32];
        memset(padded, ' ', sizeof padded);
        // Copies the text without its NUL, leaving blanks behind it. The label must not be longer
        // than the 32 bytes of `padded`.
        memcpy(padded, MOCK_TOKEN_LABEL, strlen(MOCK_TOKEN_LABEL));
        return Block(sizeof padded, padded, sizeof padded);
    }
    case 1:
        return Block(sizeof MOCK_TOKEN_LABEL, MOCK_TOKEN_LABEL, sizeof MOCK_TOKEN_LABEL);
    case 2: {
        std::vector<uint8_t> bytes = args.bytes(64);
        // Added after the drawn bytes so that a reader looking for the end stays inside the block.
        // The bytes may hold an earlier zero, which then ends the label sooner.
        bytes.push_back(0);
        return Block(bytes.size(), bytes.data(), bytes.size());
    }
    default:
        null = true;
        return Block();
    }
}

// Keeps an output for a later record. A size query, a failure or a call without a length word
// leaves the previous value in place, so a seed may ask for the length first and fetch the data
// second. The length is compared with the block because the copy reads that many bytes from it.
void remember(std::vector<uint8_t> &where, CK_RV rv, const Out &out)
{
    if (rv == CKR_OK && out.block.get() != nullptr && !out.no_len && out.len <= out.block.size())
        where.assign(out.block.get(), out.block.get() + out.len);
}

/* The signature argument of the verifying calls: the last one made, or any
 * other bytes. */
In signature_in(Args &args)
{
    if (args.pick(3) == 0) {
        In in;
        // Copied into a block of its own size, so that the token reading beyond the signature is
        // seen. Before anything was signed this is a real pointer with length 0.
        in.block = Block(state.signature.size(), state.signature.data(), state.signature.size());
        in.ptr = in.block.get();
        in.len = in.block.size();
        return in;
    }
    return bytes_in(args);
}

/* The operations an input record can pick. Each runner draws its
 * arguments from the input and makes its call; the rows that share a
 * runner tell it which call to make through a member pointer into the
 * function list. */
struct Operation;
using Runner = CK_RV (*)(Args &args, const Operation &op);

// A shared runner follows its member pointer without checking it, so a row must pair the runner
// with the pointer it reads. The small builders below set both together; rows with a runner of
// their own leave all five null.
struct Operation {
    // Used only in the trace output.
    const char *name;
    Runner run;
    /* The call of a shared runner, by the shape of its arguments. */
    CK_C_Logout CK_FUNCTION_LIST::*on_session = nullptr; /* a session alone */
    // One type serves all the inits, because the function types of C_EncryptInit, C_DecryptInit,
    // C_SignInit and the like are the same. The same holds for the other shapes.
    CK_C_EncryptInit CK_FUNCTION_LIST::*init = nullptr;  /* a mechanism and a key */
    CK_C_Encrypt CK_FUNCTION_LIST::*in_out = nullptr;    /* data in, data out */
    CK_C_DigestUpdate CK_FUNCTION_LIST::*in = nullptr;   /* data in */
    CK_C_EncryptFinal CK_FUNCTION_LIST::*out = nullptr;  /* data out */
    /* What an init takes when the input leaves the choice to it. */
    CK_MECHANISM_TYPE natural_mechanism = 0;
    // What object() returns for a zero byte. It has to be a key that suits natural_mechanism, or a
    // short seed could never start the operation.
    CK_OBJECT_HANDLE natural_key = 0;
    /* The data in is a signature (C_VerifyRecover), not "abc". */
    bool signature_in = false;
    /* Where a successful call's output is kept for later calls. */
    std::vector<uint8_t> State::*keep = nullptr;
};

CK_RV run_initialize(Args &args, const Operation &)
{
    CK_C_INITIALIZE_ARGS init = {};
    init.flags = CKF_OS_LOCKING_OK;
    std::string reserved = MOCK_INITIALIZE_ARG;
    bool reserved_null = false;
    CK_RV rv = CKR_OK;
    switch (args.pick(7)) {
    case 0:
        break;
    case 1:
        rv = state.list->C_Initialize(nullptr);
        if (rv == CKR_OK) all_sessions_closed();
        return rv;
    case 2:
        reserved_null = true;
        break;
    case 3: {
        const std::vector<uint8_t> bytes = args.bytes(64);
        reserved.assign(bytes.begin(), bytes.end());
        break;
    }
    case 4: {
        const uint8_t which = args.u8();
        init.CreateMutex = which & 1 ? never_create : nullptr;
        init.DestroyMutex = which & 2 ? never_mutex : nullptr;
        init.LockMutex = which & 4 ? never_mutex : nullptr;
        init.UnlockMutex = which & 8 ? never_mutex : nullptr;
        init.flags = which & 16 ? 0 : CKF_OS_LOCKING_OK;
        break;
    }
    case 5:
        init.CreateMutex = never_create;
        init.DestroyMutex = never_mutex;
        init.LockMutex = never_mutex;
        init.UnlockMutex = never_mutex;
        break;
    default:
        init.flags = args.ulong();
        break;
    }
    init.pReserved = reserved_null ? nullptr : const_cast<char *>(reserved.c_str());
    /* The record's last bytes pick the profile (0, as ever, the vendor
     * mechanisms alone; 1 the standard mechanisms too) and the misuse
     * checks (0 off; 1 on, their findings to standard error and kept). */
    mock_module_set_mechanisms(args.pick(2) == 1 ? "standard" : "");
    if (args.pick(2) == 1)
        setenv("TESSIK_CHECK", "1", 1);
    else
        unsetenv("TESSIK_CHECK");
    rv = state.list->C_Initialize(&init);
    if (rv == CKR_OK) all_sessions_closed();
    return rv;
}

CK_RV run_finalize(Args &args, const Operation &)
{
    int dummy = 0;
    // The argument is reserved and must be null; one choice in four passes a real pointer instead.
    const CK_RV rv = state.list->C_Finalize(args.pick(4) == 3 ? &dummy : nullptr);
    if (rv == CKR_OK) {
        all_sessions_closed();
        // Finalizing ends the objects too. Their handles are kept as destroyed ones, so that later
        // records can use them after the module has been started again.
        for (CK_ULONG handle : state.objects)
            state.destroyed.push_back(handle);
        state.objects.clear();
    }
    return rv;
}

CK_RV run_get_info(Args &args, const Operation &)
{
    CK_INFO info;
    return state.list->C_GetInfo(args.pick(8) == 7 ? nullptr : &info);
}

CK_RV run_get_function_list(Args &args, const Operation &)
{
    CK_FUNCTION_LIST_PTR again = nullptr;
    const CK_RV rv = C_GetFunctionList(args.pick(4) == 3 ? nullptr : &again);
    // `again` stays null when the call was given a null pointer, so a success in that case is
    // caught by the same comparison.
    if (rv == CKR_OK && again != state.list) fail("C_GetFunctionList handed out another list", 0);
    return rv;
}

CK_RV run_get_slot_list(Args &args, const Operation &)
{
    const CK_BBOOL present = args.pick(2);
    Out out = ulongs_out(args, 4);
    // The room for four slot ids is the zero-byte choice. The cast only changes the pointer's
    // type, as a slot id is a CK_ULONG.
    const CK_RV rv = state.list->C_GetSlotList(present, reinterpret_cast<CK_SLOT_ID_PTR>(out.ptr()),
                                               out.len_ptr());
    out.check(rv, sizeof(CK_ULONG));
    return rv;
}

CK_RV run_get_slot_info(Args &args, const Operation &)
{
    CK_SLOT_INFO info;
    const CK_SLOT_ID id = slot(args);
    return state.list->C_GetSlotInfo(id, args.pick(8) == 7 ? nullptr : &info);
}

CK_RV run_get_token_info(Args &args, const Operation &)
{
    CK_TOKEN_INFO info;
    const CK_SLOT_ID id = slot(args);
    return state.list->C_GetTokenInfo(id, args.pick(8) == 7 ? nullptr : &info);
}

CK_RV run_get_mechanism_list(Args &args, const Operation &)
{
    const CK_SLOT_ID id = slot(args);
    Out out = ulongs_out(args, 4);
    const CK_RV rv = state.list->C_GetMechanismList(
        id, reinterpret_cast<CK_MECHANISM_TYPE_PTR>(out.ptr()), out.len_ptr());
    out.check(rv, sizeof(CK_ULONG));
    return rv;
}

CK_RV run_get_mechanism_info(Args &args, const Operation &)
{
    CK_MECHANISM_INFO info;
    const CK_SLOT_ID id = slot(args);
    const unsigned i = args.pick(std::size(MECHANISMS) + 1);
    // As in slot(), the draw just past the table reads a whole word, so any type number can be
    // asked about.
    const CK_MECHANISM_TYPE type = i < std::size(MECHANISMS) ? MECHANISMS[i] : args.ulong();
    return state.list->C_GetMechanismInfo(id, type, args.pick(8) == 7 ? nullptr : &info);
}

CK_RV run_init_token(Args &args, const Operation &)
{
    const CK_SLOT_ID id = slot(args);
    In so_pin = pin(args);
    bool null = false;
    // `text` stays a named variable so that its block lives through the call; `null` decides
    // whether its address is passed.
    Block text = label(args, null);
    return state.list->C_InitToken(id, so_pin.ptr, so_pin.len, null ? nullptr : text.get());
}

CK_RV run_init_pin(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    In new_pin = pin(args);
    return state.list->C_InitPIN(s, new_pin.ptr, new_pin.len);
}

CK_RV run_set_pin(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    // Old and new PIN are drawn in statements of their own. Drawn inside the call they would be
    // evaluated in an unspecified order, and the same input could mean different PINs under
    // another compiler.
    In old_pin = pin(args);
    In new_pin = pin(args);
    return state.list->C_SetPIN(s, old_pin.ptr, old_pin.len, new_pin.ptr, new_pin.len);
}

CK_RV run_open_session(Args &args, const Operation &)
{
    const CK_SLOT_ID id = args.pick(4) == 3 ? slot(args) : MOCK_SLOT_ONE_ID;
    // The zero-byte choice is a read-write session, which the calls that change the token need.
    // The others are read-only, no flags at all, which lacks the mandatory serial flag, and any
    // word.
    CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    switch (args.pick(4)) {
    case 1:
        flags = CKF_SERIAL_SESSION;
        break;
    case 2:
        flags = 0;
        break;
    case 3:
        flags = args.ulong();
        break;
    default:
        break;
    }
    const bool notify = args.pick(2) == 1;
    CK_SESSION_HANDLE handle = 0;
    // The application pointer and the callback are passed or left out together. `handle` starts at
    // 0, so a success that stores nothing is caught by new_handle().
    const CK_RV rv = state.list->C_OpenSession(id, flags, notify ? &state : nullptr,
                                               notify ? never_notify : nullptr,
                                               args.pick(16) == 15 ? nullptr : &handle);
    if (rv == CKR_OK) new_handle(handle, false);
    return rv;
}

CK_RV run_close_session(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    const CK_RV rv = state.list->C_CloseSession(s);
    // Only a successful close moves the handle. After a refused one the session still counts as
    // open and the next record uses it again.
    if (rv == CKR_OK) forget(state.sessions, state.closed, s);
    return rv;
}

CK_RV run_close_all_sessions(Args &args, const Operation &)
{
    const CK_RV rv =
        state.list->C_CloseAllSessions(args.pick(4) == 3 ? slot(args) : MOCK_SLOT_ONE_ID);
    if (rv == CKR_OK) all_sessions_closed();
    return rv;
}

CK_RV run_get_session_info(Args &args, const Operation &)
{
    CK_SESSION_INFO info;
    const CK_SESSION_HANDLE s = session(args);
    return state.list->C_GetSessionInfo(s, args.pick(8) == 7 ? nullptr : &info);
}

CK_RV run_get_operation_state(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Out out = bytes_out(args, 8);
    const CK_RV rv = state.list->C_GetOperationState(s, out.ptr(), out.len_ptr());
    out.check(rv);
    remember(state.saved_state, rv, out);
    return rv;
}

CK_RV run_set_operation_state(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    In saved;
    if (args.pick(2) == 0) {
        saved.block =
            Block(state.saved_state.size(), state.saved_state.data(), state.saved_state.size());
        saved.ptr = saved.block.get();
        saved.len = saved.block.size();
    } else {
        saved = bytes_in(args);
    }
    // The two key handles are left alone in three choices out of four, since a restore with a
    // wrong key is refused early and would hide the handling of the saved bytes.
    const CK_OBJECT_HANDLE enc = args.pick(4) == 3 ? object(args, 355) : 355;
    const CK_OBJECT_HANDLE auth = args.pick(4) == 3 ? object(args, 455) : 455;
    return state.list->C_SetOperationState(s, saved.ptr, saved.len, enc, auth);
}

CK_RV run_login(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    // The three user types of PKCS #11, then the first number above them and the largest one.
    constexpr CK_USER_TYPE USERS[] = {CKU_USER, CKU_SO, CKU_CONTEXT_SPECIFIC, 3, ~0UL};
    const CK_USER_TYPE user = USERS[args.pick(std::size(USERS))];
    In text = pin(args);
    return state.list->C_Login(s, user, text.ptr, text.len);
}

/* C_Logout, C_FindObjectsFinal, C_GetFunctionStatus, C_CancelFunction. */
CK_RV run_on_session(Args &args, const Operation &op)
{
    return (state.list->*op.on_session)(session(args));
}

CK_RV run_create_object(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Template t = template_in(args);
    CK_OBJECT_HANDLE handle = 0;
    const CK_RV rv =
        state.list->C_CreateObject(s, t.ptr(), t.count, args.pick(16) == 15 ? nullptr : &handle);
    if (rv == CKR_OK) new_handle(handle, true);
    return rv;
}

CK_RV run_copy_object(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    // last_object() is evaluated before the call, so a copy works on the newest object and then
    // becomes the newest itself: repeated empty records copy the copy.
    const CK_OBJECT_HANDLE o = object(args, last_object());
    Template t = template_in(args);
    CK_OBJECT_HANDLE handle = 0;
    const CK_RV rv =
        state.list->C_CopyObject(s, o, t.ptr(), t.count, args.pick(16) == 15 ? nullptr : &handle);
    if (rv == CKR_OK) new_handle(handle, true);
    return rv;
}

CK_RV run_destroy_object(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    const CK_OBJECT_HANDLE o = object(args, last_object());
    const CK_RV rv = state.list->C_DestroyObject(s, o);
    // Takes the object off the live list, so that the next record's natural object is the one made
    // before it.
    if (rv == CKR_OK) forget(state.objects, state.destroyed, o);
    return rv;
}

CK_RV run_get_object_size(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    const CK_OBJECT_HANDLE o = object(args, last_object());
    CK_ULONG size = 0;
    return state.list->C_GetObjectSize(s, o, args.pick(16) == 15 ? nullptr : &size);
}

CK_RV run_get_attribute_value(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    const CK_OBJECT_HANDLE o = object(args, last_object());
    Template t = template_out(args);
    // Saved before the call, because the token writes its answers into the same length fields.
    std::vector<CK_ULONG> offered;
    for (const CK_ATTRIBUTE &attr : t.attrs)
        offered.push_back(attr.ulValueLen);
    const CK_RV rv = state.list->C_GetAttributeValue(s, o, t.ptr(), t.count);
    // Done whatever the result was: C_GetAttributeValue can report an error for one attribute and
    // still have filled the others.
    check_template_out(t, offered);
    return rv;
}

CK_RV run_set_attribute_value(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    const CK_OBJECT_HANDLE o = object(args, last_object());
    Template t = template_in(args);
    return state.list->C_SetAttributeValue(s, o, t.ptr(), t.count);
}

CK_RV run_find_objects_init(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Template t = template_in(args);
    return state.list->C_FindObjectsInit(s, t.ptr(), t.count);
}

CK_RV run_find_objects(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Out out = ulongs_out(args, 16);
    CK_ULONG count = 0;
    // The room is passed by value and the number found comes back in `count`, so the Out struct's
    // own check does not fit and the comparison is made here. `no_len` takes away the count
    // pointer instead.
    const CK_RV rv = state.list->C_FindObjects(s, reinterpret_cast<CK_OBJECT_HANDLE_PTR>(out.ptr()),
                                               out.len, out.no_len ? nullptr : &count);
    if (rv == CKR_OK && out.ptr() != nullptr && count > out.len)
        fail("C_FindObjects wrote more handles than asked for", count);
    return rv;
}

/* The cipher and signature inits: a mechanism and a key. */
CK_RV run_init(Args &args, const Operation &op)
{
    const CK_SESSION_HANDLE s = session(args);
    // The inits have no natural parameter, so an empty record passes the row's mechanism with a
    // null parameter and length 0.
    Mechanism m = mechanism(args, op.natural_mechanism, nullptr, 0);
    const CK_OBJECT_HANDLE key = object(args, op.natural_key);
    return (state.list->*op.init)(s, m.ptr(), key);
}

/* The single-part calls and the updates that give data back. */
CK_RV run_in_out(Args &args, const Operation &op)
{
    const CK_SESSION_HANDLE s = session(args);
    In in = op.signature_in ? signature_in(args) : bytes_in(args, "abc", 3);
    Out out = bytes_out(args);
    const CK_RV rv = (state.list->*op.in_out)(s, in.ptr, in.len, out.ptr(), out.len_ptr());
    // Checked before the output is kept, so a length beyond the block ends the run here.
    out.check(rv);
    if (op.keep != nullptr) remember(state.*op.keep, rv, out);
    return rv;
}

/* The updates that only take data. */
CK_RV run_in(Args &args, const Operation &op)
{
    const CK_SESSION_HANDLE s = session(args);
    In in = bytes_in(args, "abc", 3);
    return (state.list->*op.in)(s, in.ptr, in.len);
}

/* The final steps. */
CK_RV run_out(Args &args, const Operation &op)
{
    const CK_SESSION_HANDLE s = session(args);
    Out out = bytes_out(args);
    const CK_RV rv = (state.list->*op.out)(s, out.ptr(), out.len_ptr());
    out.check(rv);
    if (op.keep != nullptr) remember(state.*op.keep, rv, out);
    return rv;
}

CK_RV run_digest_init(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Mechanism m = mechanism(args, CKM_MOCK_COUNT, nullptr, 0);
    return state.list->C_DigestInit(s, m.ptr());
}

CK_RV run_digest_key(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    return state.list->C_DigestKey(s, object(args, MOCK_PUBLIC_KEY_CAPITALIZE));
}

CK_RV run_verify(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    In in = bytes_in(args, "abc", 3);
    // Drawn after the data, so a record that ends early verifies the last signature against "abc",
    // the same data that an empty signing record signs.
    In sig = signature_in(args);
    return state.list->C_Verify(s, in.ptr, in.len, sig.ptr, sig.len);
}

CK_RV run_verify_final(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    In sig = signature_in(args);
    return state.list->C_VerifyFinal(s, sig.ptr, sig.len);
}

/* standard_secret: the everyday template of a standard secret key, in
 * front of the input's own: readable (not sensitive, extractable, not
 * private), and for a generation a CKA_VALUE_LEN of the input's choice
 * with the generation's mechanism (AES or generic secret), for an unwrap
 * or a derivation the class and the key type. */
void standard_secret(Args &args, Mechanism *m, Template *t, bool generate)
{
    static const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    static const CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    static const CK_KEY_TYPE types[] = {CKK_AES, CKK_GENERIC_SECRET};
    static const CK_ULONG lengths[] = {16, 24, 32, 0, 20, 4096, 4097, ~0UL};
    const unsigned kind = args.pick(2);
    std::vector<CK_ATTRIBUTE> head = {
        {CKA_SENSITIVE, const_cast<CK_BBOOL *>(&no), 1},
        {CKA_EXTRACTABLE, const_cast<CK_BBOOL *>(&yes), 1},
        {CKA_PRIVATE, const_cast<CK_BBOOL *>(&no), 1},
    };
    if (generate) {
        m->null = false;
        m->mech = {kind == 0 ? CKM_AES_KEY_GEN : CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
        const CK_ULONG *len = &lengths[args.pick(std::size(lengths))];
        head.push_back({CKA_VALUE_LEN, const_cast<CK_ULONG *>(len), sizeof *len});
    } else {
        head.push_back({CKA_CLASS, const_cast<CK_OBJECT_CLASS *>(&secret), sizeof secret});
        head.push_back({CKA_KEY_TYPE, const_cast<CK_KEY_TYPE *>(&types[kind]), sizeof types[0]});
    }
    t->attrs.insert(t->attrs.begin(), head.begin(), head.end());
    t->count = t->attrs.size();
    t->null = false;
}

CK_RV run_generate_key(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Mechanism m = mechanism(args, CKM_MOCK_GENERATE, "generate", 9);
    Template t = template_in(args);
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_HANDLE *out = args.pick(16) == 15 ? nullptr : &handle;
    if (args.pick(2) == 1) standard_secret(args, &m, &t, true);
    const CK_RV rv = state.list->C_GenerateKey(s, m.ptr(), t.ptr(), t.count, out);
    if (rv == CKR_OK) new_handle(handle, true);
    return rv;
}

/* standard_pair: the everyday templates of an RSA or EC pair under the
 * standard profile, every use allowed, in front of the input's own. */
void standard_pair(Args &args, Mechanism *m, Template *pub, Template *priv)
{
    static const CK_BBOOL yes = CK_TRUE;
    static const CK_ULONG bits = 2048;
    static const uint8_t curves[][10] = {
        {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07},
        {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22},
        {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23}};
    static const CK_ULONG curve_lens[] = {10, 7, 7};
    const bool rsa = args.pick(2) == 0;
    m->null = false;
    m->mech = {rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    std::vector<CK_ATTRIBUTE> head;
    if (rsa) {
        head.push_back({CKA_MODULUS_BITS, const_cast<CK_ULONG *>(&bits), sizeof bits});
    } else {
        const unsigned c = args.pick(3);
        head.push_back({CKA_EC_PARAMS, const_cast<uint8_t *>(curves[c]), curve_lens[c]});
    }
    for (CK_ATTRIBUTE_TYPE use : {CKA_VERIFY, CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY_RECOVER})
        head.push_back({use, const_cast<CK_BBOOL *>(&yes), 1});
    pub->attrs.insert(pub->attrs.begin(), head.begin(), head.end());
    pub->count = pub->attrs.size();
    pub->null = false;
    std::vector<CK_ATTRIBUTE> private_head;
    for (CK_ATTRIBUTE_TYPE use : {CKA_SIGN, CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN_RECOVER, CKA_DERIVE})
        private_head.push_back({use, const_cast<CK_BBOOL *>(&yes), 1});
    priv->attrs.insert(priv->attrs.begin(), private_head.begin(), private_head.end());
    priv->count = priv->attrs.size();
    priv->null = false;
}

/* rsa_budget: whether an RSA generation may run: an input makes at most
 * RSA_BUDGET pairs, and any size but 2048 (which the deck answers) is made
 * 1024 bits, so that no input spends seconds in a search for primes. */
constexpr int RSA_BUDGET = 12;
int rsa_generations = 0;

bool rsa_budget(const CK_MECHANISM *mech, Template *pub)
{
    if (mech == nullptr || mech->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return true;
    if (++rsa_generations > RSA_BUDGET) return false;
    for (CK_ATTRIBUTE &attr : pub->attrs) {
        if (attr.type != CKA_MODULUS_BITS || attr.pValue == nullptr ||
            attr.ulValueLen != sizeof(CK_ULONG))
            continue;
        CK_ULONG bits = 0;
        memcpy(&bits, attr.pValue, sizeof bits);
        if (bits != 2048 && bits > 1024 && bits <= 4096) {
            bits = 1024;
            memcpy(attr.pValue, &bits, sizeof bits);
        }
    }
    return true;
}

CK_RV run_generate_key_pair(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Mechanism m = mechanism(args, CKM_MOCK_GENERATE, "generate", 9);
    Template pub = template_in(args);
    Template priv = template_in(args);
    CK_OBJECT_HANDLE pub_handle = 0;
    CK_OBJECT_HANDLE priv_handle = 0;
    const unsigned nulls = args.pick(8);
    if (args.pick(2) == 1) standard_pair(args, &m, &pub, &priv);
    if (!rsa_budget(m.ptr(), &pub)) return CKR_OK;
    const CK_RV rv = state.list->C_GenerateKeyPair(s, m.ptr(), pub.ptr(), pub.count, priv.ptr(),
                                                   priv.count, nulls == 6 ? nullptr : &pub_handle,
                                                   nulls == 7 ? nullptr : &priv_handle);
    if (rv == CKR_OK) {
        new_handle(pub_handle, true);
        new_handle(priv_handle, true);
    }
    return rv;
}

CK_RV run_wrap_key(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Mechanism m = mechanism(args, CKM_MOCK_WRAP, "wrap", 4);
    const CK_OBJECT_HANDLE wrapping = object(args, MOCK_PRIVATE_KEY_CAPITALIZE);
    const CK_OBJECT_HANDLE key = object(args, MOCK_PUBLIC_KEY_CAPITALIZE);
    Out out = bytes_out(args);
    const CK_RV rv = state.list->C_WrapKey(s, m.ptr(), wrapping, key, out.ptr(), out.len_ptr());
    out.check(rv);
    // Keeps the result for run_unwrap_key(), so that a wrap record followed by an unwrap record
    // makes a round trip.
    remember(state.wrapped, rv, out);
    return rv;
}

CK_RV run_unwrap_key(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Mechanism m = mechanism(args, CKM_MOCK_WRAP, "wrap", 4);
    const CK_OBJECT_HANDLE unwrapping = object(args, MOCK_PRIVATE_KEY_CAPITALIZE);
    In wrapped = args.pick(2) == 0
                     ? bytes_in(args, reinterpret_cast<const char *>(state.wrapped.data()),
                                state.wrapped.size())
                     : bytes_in(args);
    Template t = template_in(args);
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_HANDLE *out = args.pick(16) == 15 ? nullptr : &handle;
    if (args.pick(2) == 1) standard_secret(args, &m, &t, false);
    const CK_RV rv = state.list->C_UnwrapKey(s, m.ptr(), unwrapping, wrapped.ptr, wrapped.len,
                                             t.ptr(), t.count, out);
    if (rv == CKR_OK) new_handle(handle, true);
    return rv;
}

CK_RV run_derive_key(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    Mechanism m = mechanism(args, CKM_MOCK_DERIVE, "derive", 6);
    const CK_OBJECT_HANDLE base = object(args, MOCK_PRIVATE_KEY_CAPITALIZE);
    Template t = template_in(args);
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_HANDLE *out = args.pick(16) == 15 ? nullptr : &handle;
    if (args.pick(2) == 1) standard_secret(args, &m, &t, false);
    const CK_RV rv = state.list->C_DeriveKey(s, m.ptr(), base, t.ptr(), t.count, out);
    if (rv == CKR_OK) new_handle(handle, true);
    return rv;
}

CK_RV run_seed_random(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    In seed = bytes_in(args, "seed", 4);
    return state.list->C_SeedRandom(s, seed.ptr, seed.len);
}

CK_RV run_generate_random(Args &args, const Operation &)
{
    const CK_SESSION_HANDLE s = session(args);
    // This block is the output: its ten characters are only there to be overwritten. The length is
    // passed by value and nothing is reported back, so writing too much is left to the address
    // sanitizer to find.
    In out = bytes_in(args, "0123456789", 10);
    return state.list->C_GenerateRandom(s, out.ptr, out.len);
}

CK_RV run_wait_for_slot_event(Args &args, const Operation &)
{
    CK_SLOT_ID id = 0;
    int dummy = 0;
    // Flags of 0 ask the token to wait for an event, and an empty record does just that. A token
    // that really waited would hang the run, so it has to return by itself.
    const CK_FLAGS flags = args.pick(3) == 2 ? args.ulong() : CKF_DONT_BLOCK * args.pick(2);
    const unsigned shape = args.pick(4);
    return state.list->C_WaitForSlotEvent(flags, shape == 2 ? nullptr : &id,
                                          shape == 3 ? &dummy : nullptr);
}

CK_RV run_fail_allocation(Args &args, const Operation &)
{
    // Makes no call to the module and so reports CKR_OK. Its effect is on the records that follow;
    // finish() sets the value back to -1 before its own calls.
    tessik_alloc_fail_after(args.u8());
    return CKR_OK;
}

/* The rows, built by their shape. */
constexpr Operation own(const char *name, Runner run)
{
    Operation op{name, run};
    return op;
}

constexpr Operation on_session(const char *name, CK_C_Logout CK_FUNCTION_LIST::*call)
{
    Operation op{name, run_on_session};
    op.on_session = call;
    return op;
}

// `mechanism` and `key` become the zero-byte choices of run_init(), so they must fit each other
// and the call.
constexpr Operation init(const char *name, CK_C_EncryptInit CK_FUNCTION_LIST::*call,
                         CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key)
{
    Operation op{name, run_init};
    op.init = call;
    op.natural_mechanism = mechanism;
    op.natural_key = key;
    return op;
}

// `keep` names the member of State that receives the output; left out, the output is dropped after
// its length was checked.
constexpr Operation in_out(const char *name, CK_C_Encrypt CK_FUNCTION_LIST::*call,
                           std::vector<uint8_t> State::*keep = nullptr)
{
    Operation op{name, run_in_out};
    op.in_out = call;
    op.keep = keep;
    return op;
}

constexpr Operation in(const char *name, CK_C_DigestUpdate CK_FUNCTION_LIST::*call)
{
    Operation op{name, run_in};
    op.in = call;
    return op;
}

constexpr Operation out(const char *name, CK_C_EncryptFinal CK_FUNCTION_LIST::*call,
                        std::vector<uint8_t> State::*keep = nullptr)
{
    Operation op{name, run_out};
    op.out = call;
    op.keep = keep;
    return op;
}

// An in_out row whose data comes from signature_in(), so that C_VerifyRecover is offered the
// signature made by an earlier record.
constexpr Operation signature_in_out(const char *name, CK_C_Encrypt CK_FUNCTION_LIST::*call)
{
    Operation op = in_out(name, call);
    op.signature_in = true;
    return op;
}

using List = CK_FUNCTION_LIST;

/* The first byte of a record picks its row, modulo the number of rows.
 * The committed corpus encodes its calls in this order and this number:
 * moving a row, or adding one, makes the corpus's inputs call other
 * operations than those they were kept for. */
constexpr Operation OPERATIONS[] = {
    own("C_Initialize", run_initialize),
    own("C_Finalize", run_finalize),
    own("C_GetInfo", run_get_info),
    own("C_GetFunctionList", run_get_function_list),
    own("C_GetSlotList", run_get_slot_list),
    own("C_GetSlotInfo", run_get_slot_info),
    own("C_GetTokenInfo", run_get_token_info),
    own("C_GetMechanismList", run_get_mechanism_list),
    own("C_GetMechanismInfo", run_get_mechanism_info),
    own("C_InitToken", run_init_token),
    own("C_InitPIN", run_init_pin),
    own("C_SetPIN", run_set_pin),
    own("C_OpenSession", run_open_session),
    own("C_CloseSession", run_close_session),
    own("C_CloseAllSessions", run_close_all_sessions),
    own("C_GetSessionInfo", run_get_session_info),
    own("C_GetOperationState", run_get_operation_state),
    own("C_SetOperationState", run_set_operation_state),
    own("C_Login", run_login),
    on_session("C_Logout", &List::C_Logout),
    own("C_CreateObject", run_create_object),
    own("C_CopyObject", run_copy_object),
    own("C_DestroyObject", run_destroy_object),
    own("C_GetObjectSize", run_get_object_size),
    own("C_GetAttributeValue", run_get_attribute_value),
    own("C_SetAttributeValue", run_set_attribute_value),
    own("C_FindObjectsInit", run_find_objects_init),
    own("C_FindObjects", run_find_objects),
    on_session("C_FindObjectsFinal", &List::C_FindObjectsFinal),
    init("C_EncryptInit", &List::C_EncryptInit, CKM_MOCK_CAPITALIZE, MOCK_PUBLIC_KEY_CAPITALIZE),
    in_out("C_Encrypt", &List::C_Encrypt),
    in_out("C_EncryptUpdate", &List::C_EncryptUpdate),
    out("C_EncryptFinal", &List::C_EncryptFinal),
    init("C_DecryptInit", &List::C_DecryptInit, CKM_MOCK_CAPITALIZE, MOCK_PRIVATE_KEY_CAPITALIZE),
    in_out("C_Decrypt", &List::C_Decrypt),
    in_out("C_DecryptUpdate", &List::C_DecryptUpdate),
    out("C_DecryptFinal", &List::C_DecryptFinal),
    own("C_DigestInit", run_digest_init),
    in_out("C_Digest", &List::C_Digest),
    in("C_DigestUpdate", &List::C_DigestUpdate),
    own("C_DigestKey", run_digest_key),
    out("C_DigestFinal", &List::C_DigestFinal),
    init("C_SignInit", &List::C_SignInit, CKM_MOCK_PREFIX, MOCK_PRIVATE_KEY_PREFIX),
    in_out("C_Sign", &List::C_Sign, &State::signature),
    in("C_SignUpdate", &List::C_SignUpdate),
    out("C_SignFinal", &List::C_SignFinal, &State::signature),
    init("C_SignRecoverInit", &List::C_SignRecoverInit, CKM_MOCK_PREFIX, MOCK_PRIVATE_KEY_PREFIX),
    in_out("C_SignRecover", &List::C_SignRecover, &State::signature),
    init("C_VerifyInit", &List::C_VerifyInit, CKM_MOCK_PREFIX, MOCK_PUBLIC_KEY_PREFIX),
    own("C_Verify", run_verify),
    in("C_VerifyUpdate", &List::C_VerifyUpdate),
    own("C_VerifyFinal", run_verify_final),
    init("C_VerifyRecoverInit", &List::C_VerifyRecoverInit, CKM_MOCK_PREFIX,
         MOCK_PUBLIC_KEY_PREFIX),
    signature_in_out("C_VerifyRecover", &List::C_VerifyRecover),
    in_out("C_DigestEncryptUpdate", &List::C_DigestEncryptUpdate),
    in_out("C_DecryptDigestUpdate", &List::C_DecryptDigestUpdate),
    in_out("C_SignEncryptUpdate", &List::C_SignEncryptUpdate),
    in_out("C_DecryptVerifyUpdate", &List::C_DecryptVerifyUpdate),
    own("C_GenerateKey", run_generate_key),
    own("C_GenerateKeyPair", run_generate_key_pair),
    own("C_WrapKey", run_wrap_key),
    own("C_UnwrapKey", run_unwrap_key),
    own("C_DeriveKey", run_derive_key),
    own("C_SeedRandom", run_seed_random),
    own("C_GenerateRandom", run_generate_random),
    on_session("C_GetFunctionStatus", &List::C_GetFunctionStatus),
    on_session("C_CancelFunction", &List::C_CancelFunction),
    own("C_WaitForSlotEvent", run_wait_for_slot_event),
    own("allocation failure", run_fail_allocation),
};

// Stops a build in which a row was added or removed. Two rows that changed places keep the count
// and pass unnoticed.
static_assert(std::size(OPERATIONS) == 69, "the committed corpus encodes 69 operations");

void run(uint8_t byte, Args &args)
{
    // Byte 81 gives 81 % 69 = 12, the row of C_OpenSession, the same as byte 12.
    const unsigned index = byte % std::size(OPERATIONS);
    const Operation &op = OPERATIONS[index];
    // The row is passed along because the shared runners find their call in it. The result is not
    // judged here: an error code is a proper answer to odd arguments, and the runners abort on the
    // answers that are not.
    const CK_RV rv = op.run(args, op);
    /* FUZZ_TRACE=1 shows what an input does, one line per call. */
    static const bool trace = getenv("FUZZ_TRACE") != nullptr;
    if (trace) fprintf(stderr, "fuzz-module: op %u %s: 0x%lx\n", index, op.name, rv);
}

/* Leaves the module finalized with nothing allocated, whatever the input
 * did: an initialization that failed half-way keeps its tables until the
 * next successful one. */
void finish()
{
    tessik_alloc_fail_after(-1);
    /* The findings so far can always be read; the next input starts with
     * the checks off. */
    CK_ULONG findings = 0;
    char *lines = nullptr;
    if (mock_module_get_findings(&findings, &lines) != CKR_OK)
        fail("the findings cannot be read", 0);
    /* A line may be missing (its copy failed an injected allocation), never
     * one too many. */
    if (findings == 0 && lines[0] != '\0') fail("a line without a finding", findings);
    free(lines);
    unsetenv("TESSIK_CHECK");
    if (!mock_module_initialized()) {
        CK_C_INITIALIZE_ARGS init = {};
        init.flags = CKF_OS_LOCKING_OK;
        init.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
        if (state.list->C_Initialize(&init) != CKR_OK)
            fail("the module cannot be initialized again", 0);
    }
    if (state.list->C_Finalize(nullptr) != CKR_OK) fail("the module cannot be finalized", 0);
    state.sessions.clear();
    state.closed.clear();
    state.objects.clear();
    state.destroyed.clear();
    state.saved_state.clear();
    state.signature.clear();
    state.wrapped.clear();
    rsa_generations = 0;
    mock_module_set_mechanisms(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs with effect only for the first input; later ones find the list already set.
    if (state.list == nullptr &&
        (C_GetFunctionList(&state.list) != CKR_OK || state.list == nullptr))
        fail("C_GetFunctionList failed", 0);
    tessik_alloc_fail_after(-1);
    // Records run strictly in order, as each may use sessions, objects and outputs that earlier
    // ones left in `state`. An input of no bytes makes no call and goes straight to finish().
    fuzz::for_each_record(data, size, run);
    finish();
    return 0;
}
