/* fuzz-support: drives what test programs that link the token directly
 * call besides the function list (adding, taking and enumerating objects,
 * resetting the module) and the support library's parsers and attribute
 * helpers, with arguments drawn from the input and allocation failures
 * injected at any point.
 *
 * The contracts the headers state for callers are kept (ranges in order,
 * NUL-terminated texts where a text is asked for, values readable for their
 * length where a function says so); everything else is arbitrary. Answers
 * that must hold for any input are checked: encoding then decoding gives
 * the bytes back, a constant's name resolves to its value, a copy has as
 * many attributes as its original, a decoded length fits its input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "attrs.h"
#include "buffer.h"
#include "compat.h"
#include "constants.h"
#include "dict.h"
#include "fuzz-input.h"
#include "fuzz-pkcs11.h"
#include "mock-variants.h"
#include "mock.h"
#include "path.h"
#include "pkcs11.h"
#include "url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

using fuzz::Args;
using fuzz::Block;
using fuzz::Template;
using fuzz::template_in;

[[noreturn]] void fail(const char *what, unsigned long value)
{
    fprintf(stderr, "fuzz-support: %s (%lu)\n", what, value);
    abort();
}

/* A template for the helpers that copy or fill values by their stated
 * length: an entry whose stated length exceeds its buffer (the unavailable
 * length a consumer may hand back to the token) is a caller's error there,
 * so its value is passed as absent. The token's own entry points get the
 * template as it is. */
Template helper_template(Args &args)
{
    Template t = template_in(args);
    for (size_t i = 0; i < t.attrs.size(); i++) {
        CK_ATTRIBUTE &attr = t.attrs[i];
        if (attr.pValue != nullptr && attr.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            attr.pValue = nullptr;
    }
    return t;
}

/* A NUL-terminated text from the input. */
std::string text(Args &args, size_t max = 255)
{
    const std::vector<uint8_t> bytes = args.bytes(max);
    std::string out(bytes.begin(), bytes.end());
    /* The text ends at its first NUL, as a C caller's would. */
    out.resize(strlen(out.c_str()));
    return out;
}

const tessik_constant *const TABLES[] = {
    tessik_constant_types,      tessik_constant_classes,    tessik_constant_trusts,
    tessik_constant_certs,      tessik_constant_keys,       tessik_constant_asserts,
    tessik_constant_categories, tessik_constant_mechanisms, tessik_constant_states,
    tessik_constant_users,      tessik_constant_returns,
};

/* The reverse dictionaries live for the whole process; making them once
 * keeps each input fast. */
tessik_dict *by_name = nullptr;
tessik_dict *by_nick = nullptr;

/* What an input has built so far. */
struct State {
    std::vector<CK_ATTRIBUTE *> arrays;
    std::vector<CK_SESSION_HANDLE> sessions;
    bool initialized = false;
    bool objects_table = false;
};

State state;

CK_ATTRIBUTE *array_at(Args &args)
{
    if (state.arrays.empty() || args.pick(8) == 7) return nullptr;
    return state.arrays[args.u8() % state.arrays.size()];
}

/* Replaces the pool entry that `old` was with `now` (which may be null:
 * a failed build freed the old array). */
void replace_array(CK_ATTRIBUTE *old, CK_ATTRIBUTE *now)
{
    for (auto &entry : state.arrays) {
        if (entry == old) {
            entry = now;
            return;
        }
    }
    state.arrays.push_back(now);
}

void drop_nulls()
{
    std::vector<CK_ATTRIBUTE *> kept;
    for (CK_ATTRIBUTE *attrs : state.arrays)
        if (attrs != nullptr) kept.push_back(attrs);
    state.arrays.swap(kept);
}

/* True when every value of the array is readable for its length, which
 * tessik_attr_hash asks of its callers. */
bool values_readable(const CK_ATTRIBUTE *attrs)
{
    for (const CK_ATTRIBUTE *attr = attrs; !tessik_attrs_terminator(attr); attr++)
        if (attr->pValue == nullptr && attr->ulValueLen != 0) return false;
    return true;
}

/* The enumeration callback: reads every value byte, so that a dangling or
 * short value shows, and stops after the input's budget. */
struct Walk {
    unsigned budget;
    unsigned long sum;
};

bool walk_object(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs, void *user_data)
{
    auto *walk = static_cast<Walk *>(user_data);
    walk->sum += handle;
    for (const CK_ATTRIBUTE *attr = attrs; !tessik_attrs_terminator(attr); attr++) {
        if (attr->pValue == nullptr || attr->ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
        const auto *bytes = static_cast<const uint8_t *>(attr->pValue);
        for (CK_ULONG i = 0; i < attr->ulValueLen; i++)
            walk->sum += bytes[i];
    }
    return walk->budget-- > 0;
}

/* An end-marked array borrowed from a template (add_object copies it). */
std::vector<CK_ATTRIBUTE> end_marked(Template &t)
{
    std::vector<CK_ATTRIBUTE> out(t.attrs.begin(), t.attrs.end());
    out.push_back({CKA_ARRAY_END, nullptr, 0});
    return out;
}

void initialize()
{
    /* Failures are not injected here: the enumeration below needs to know
     * whether the token object table exists. */
    tessik_alloc_fail_after(-1);
    CK_C_INITIALIZE_ARGS init = {};
    init.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = mock_module.C_Initialize(&init);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        fail("the module does not initialize", rv);
    state.initialized = true;
    state.objects_table = true;
}

/* The failing lists and entry points; those that forward reach the working
 * token with the same arguments. */
void variants(Args &args)
{
    CK_SESSION_HANDLE session = state.sessions.empty() || args.pick(4) == 3
                                    ? args.ulong()
                                    : state.sessions[args.u8() % state.sessions.size()];
    const bool null = args.pick(4) == 3;
    CK_ULONG count = args.pick(4);
    Block slots(count * sizeof(CK_SLOT_ID));
    auto *slot_list = reinterpret_cast<CK_SLOT_ID_PTR>(args.pick(2) == 0 ? nullptr : slots.get());
    CK_TOKEN_INFO token;
    CK_SESSION_INFO info;
    CK_SLOT_ID event_slot = 0;
    CK_BYTE part[4] = {};
    switch (args.pick(9)) {
    case 0:
        mock_C_GetSlotList__fail_late(args.pick(2), slot_list, null ? nullptr : &count);
        break;
    case 1:
        mock_C_GetTokenInfo__not_initialized(args.pick(2) == 0 ? MOCK_SLOT_ONE_ID : args.ulong(),
                                             null ? nullptr : &token);
        break;
    case 2: {
        Template t = helper_template(args);
        mock_C_GetAttributeValue__fail_late(session, 2 + args.pick(6), t.ptr(), t.count);
        break;
    }
    case 3:
        mock_module_no_slots.C_GetSlotList(args.pick(2), slot_list, null ? nullptr : &count);
        break;
    case 4:
        mock_module_no_slots.C_GetSessionInfo(session, null ? nullptr : &info);
        break;
    case 5:
        mock_module_no_slots.C_SignUpdate(session, part, args.pick(2) * sizeof part);
        break;
    case 6:
        mock_module_no_slots.C_WaitForSlotEvent(args.ulong(), null ? nullptr : &event_slot,
                                                nullptr);
        break;
    case 7:
        mock_x_module_no_slots.C_GetSessionInfo(&mock_x_module_no_slots, session,
                                                null ? nullptr : &info);
        break;
    default:
        mock_x_module_no_slots.C_GetInfo(&mock_x_module_no_slots, nullptr);
        break;
    }
}

void run_initialize(Args &)
{
    initialize();
}

void run_finalize(Args &)
{
    if (mock_module.C_Finalize(nullptr) == CKR_OK) {
        state.initialized = false;
        state.objects_table = false;
        state.sessions.clear();
    }
}

void run_reset(Args &)
{
    tessik_alloc_fail_after(-1);
    mock_module_reset();
    state.initialized = false;
    state.objects_table = true;
    state.sessions.clear();
}

void run_open_session(Args &)
{
    CK_SESSION_HANDLE handle = 0;
    if (mock_module.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                  &handle) == CKR_OK)
        state.sessions.push_back(handle);
}

void run_create_session_object(Args &args)
{
    if (state.sessions.empty()) return;
    const CK_SESSION_HANDLE session = state.sessions[args.u8() % state.sessions.size()];
    Template t = template_in(args);
    CK_OBJECT_HANDLE handle = 0;
    mock_module.C_CreateObject(session, t.ptr(), t.count, &handle);
}

void run_add_object(Args &args)
{
    const CK_SLOT_ID slot = args.pick(4) == 3 ? args.ulong() : MOCK_SLOT_ONE_ID;
    if (args.pick(8) == 7) {
        mock_module_add_object(slot, nullptr);
        return;
    }
    Template t = helper_template(args);
    const std::vector<CK_ATTRIBUTE> attrs = end_marked(t);
    mock_module_add_object(slot, attrs.data());
}

void run_take_object(Args &args)
{
    const CK_SLOT_ID slot = args.pick(4) == 3 ? args.ulong() : MOCK_SLOT_ONE_ID;
    Template t = helper_template(args);
    /* Null when the build ran out of memory: the token must refuse it
     * cleanly. */
    CK_ATTRIBUTE *attrs = t.null ? nullptr : tessik_attrs_buildn(nullptr, t.ptr(), t.count);
    mock_module_take_object(slot, attrs);
}

void run_enumerate(Args &args)
{
    if (!state.objects_table) return;
    CK_SESSION_HANDLE session = 0;
    switch (args.pick(3)) {
    case 1:
        if (!state.sessions.empty()) session = state.sessions[args.u8() % state.sessions.size()];
        break;
    case 2:
        session = args.ulong();
        break;
    default:
        break;
    }
    Walk walk = {args.pick(2) == 0 ? ~0u : args.u8(), 0};
    mock_module_enumerate_objects(session, walk_object, &walk);
}

void run_url_decode(Args &args)
{
    static const char *const SKIPS[] = {"", " \t\n", "%", "abc"};
    const unsigned which = args.pick(std::size(SKIPS) + 1);
    const std::string skip = which < std::size(SKIPS) ? SKIPS[which] : text(args, 8);
    const std::vector<uint8_t> raw = args.rest();
    const Block input(raw.size(), raw.data(), raw.size());
    const char *start = reinterpret_cast<const char *>(input.get());
    size_t length = ~0UL;
    unsigned char *out = tessik_url_decode(start, start + input.size(), skip.c_str(),
                                           args.pick(2) == 0 ? &length : nullptr);
    if (out != nullptr && length != ~0UL) {
        if (length > input.size()) fail("a decoded text is longer than its input", length);
        if (out[length] != '\0') fail("a decoded text is not NUL-terminated", length);
    }
    free(out);
}

void run_url_round_trip(Args &args)
{
    const std::string verbatim = args.pick(2) == 0 ? "abc/-._" : text(args, 16);
    const std::vector<uint8_t> raw = args.rest();
    const Block input(raw.size(), raw.data(), raw.size());
    const unsigned long failures_before = tessik_alloc_failures();
    tessik_buffer buffer;
    tessik_buffer_init_null(&buffer, 0);
    tessik_url_encode(input.get(), input.get() + input.size(), verbatim.c_str(), &buffer);
    if (tessik_buffer_ok(&buffer)) {
        size_t encoded_len = 0;
        auto *encoded = static_cast<char *>(tessik_buffer_steal(&buffer, &encoded_len));
        size_t decoded_len = 0;
        unsigned char *decoded =
            encoded == nullptr
                ? nullptr
                : tessik_url_decode(encoded, encoded + encoded_len, "", &decoded_len);
        /* A '%' kept verbatim is read back as an escape; anything else
         * must come back as it went in. */
        if (decoded != nullptr && verbatim.find('%') == std::string::npos &&
            (decoded_len != input.size() ||
             (decoded_len != 0 && memcmp(decoded, input.get(), decoded_len) != 0)))
            fail("percent-encoding does not decode to its input", decoded_len);
        if (decoded == nullptr && encoded != nullptr &&
            tessik_alloc_failures() == failures_before && verbatim.find('%') == std::string::npos)
            fail("an encoded text does not decode", encoded_len);
        free(decoded);
        free(encoded);
    }
    tessik_buffer_uninit(&buffer);
}

void run_path(Args &args)
{
    const std::string path = text(args);
    const std::string other = text(args);
    switch (args.pick(6)) {
    case 0:
        free(tessik_path_base(path.c_str()));
        break;
    case 1:
        free(tessik_path_parent(path.c_str()));
        break;
    case 2:
        (void)tessik_path_prefix(path.c_str(), other.c_str());
        (void)tessik_path_absolute(path.c_str());
        break;
    case 3: {
        std::string copy = path;
        tessik_path_canon(copy.data());
        if (copy.size() != path.size()) fail("canonicalizing changed the length", copy.size());
        break;
    }
    case 4:
        free(tessik_path_expand(path.c_str()));
        break;
    default:
        free(tessik_path_decode(path.c_str()));
        break;
    }
}

void run_path_build(Args &args)
{
    const std::string a = text(args);
    const std::string b = text(args);
    const std::string c = text(args);
    free(tessik_path_build(a.c_str(), b.c_str(), c.c_str(), static_cast<char *>(nullptr)));
}

void run_path_round_trip(Args &args)
{
    const std::string path = text(args);
    char *encoded = tessik_path_encode(path.c_str());
    char *decoded = encoded != nullptr ? tessik_path_decode(encoded) : nullptr;
    if (decoded != nullptr && path != decoded)
        fail("a path does not decode to itself", path.size());
    free(decoded);
    free(encoded);
}

void run_constant_resolve(Args &args)
{
    const std::string name = text(args, 64);
    (void)tessik_constant_resolve(args.pick(2) == 0 ? by_name : by_nick, name.c_str());
}

void run_constant_name(Args &args)
{
    const tessik_constant *table = TABLES[args.pick(std::size(TABLES))];
    const CK_ULONG value = args.pick(2) == 0 ? args.u8() : args.ulong();
    const char *name = tessik_constant_name(table, value);
    if (name != nullptr && by_name != nullptr && tessik_constant_resolve(by_name, name) != value)
        fail("a constant's name does not resolve to it", value);
    const char *nick = tessik_constant_nick(table, value);
    if (nick != nullptr && by_nick != nullptr && tessik_constant_resolve(by_nick, nick) != value)
        fail("a constant's nickname does not resolve to it", value);
}

void run_attrs_build(Args &args)
{
    CK_ATTRIBUTE *attrs = array_at(args);
    Template t = helper_template(args);
    if (t.null && t.count != 0) return; /* a counted template must be there */
    CK_ATTRIBUTE *built = tessik_attrs_buildn(attrs, t.ptr(), t.count);
    if (attrs == nullptr)
        state.arrays.push_back(built);
    else
        replace_array(attrs, built);
    drop_nulls();
}

void run_attrs_dup(Args &args)
{
    const CK_ATTRIBUTE *attrs = array_at(args);
    CK_ATTRIBUTE *copy = tessik_attrs_dup(attrs);
    if (copy != nullptr) {
        if (tessik_attrs_count(copy) != tessik_attrs_count(attrs))
            fail("a copy has another number of attributes", tessik_attrs_count(copy));
        state.arrays.push_back(copy);
    }
}

void run_attrs_merge(Args &args)
{
    if (state.arrays.size() < 2) return;
    const size_t one = args.u8() % state.arrays.size();
    size_t two = args.u8() % state.arrays.size();
    if (two == one) two = (one + 1) % state.arrays.size();
    CK_ATTRIBUTE *into = state.arrays[one];
    CK_ATTRIBUTE *merge = state.arrays[two];
    /* The merged array is consumed whatever happens. */
    state.arrays[two] = nullptr;
    state.arrays[one] = tessik_attrs_merge(into, merge, args.pick(2) == 1);
    drop_nulls();
}

void run_attrs_take(Args &args)
{
    CK_ATTRIBUTE *attrs = array_at(args);
    const CK_ATTRIBUTE_TYPE type = fuzz::attr_type(args);
    const std::vector<uint8_t> bytes = args.bytes(255);
    void *value = nullptr;
    if (args.pick(4) != 3) {
        value = malloc(bytes.size() + 1);
        if (value == nullptr) abort();
        if (!bytes.empty()) memcpy(value, bytes.data(), bytes.size());
    }
    CK_ATTRIBUTE *built = tessik_attrs_take(attrs, type, value, value ? bytes.size() : 0);
    if (attrs == nullptr)
        state.arrays.push_back(built);
    else
        replace_array(attrs, built);
    drop_nulls();
}

void run_attrs_find(Args &args)
{
    CK_ATTRIBUTE *attrs = array_at(args);
    const CK_ATTRIBUTE_TYPE type = fuzz::attr_type(args);
    CK_BBOOL flag = 0;
    CK_ULONG number = 0;
    size_t length = 0;
    (void)tessik_attrs_find(attrs, type);
    (void)tessik_attrs_find_bool(attrs, type, &flag);
    (void)tessik_attrs_find_ulong(attrs, type, &number);
    const void *value = tessik_attrs_find_value(attrs, type, &length);
    const CK_ATTRIBUTE *valid = tessik_attrs_find_valid(attrs, type);
    if ((value == nullptr) != (valid == nullptr)) fail("find_value and find_valid disagree", type);
    const CK_ULONG n = tessik_attrs_count(attrs);
    if (attrs != nullptr) {
        (void)tessik_attrs_findn(attrs, n, type);
        (void)tessik_attrs_findn_bool(attrs, n, type, &flag);
        (void)tessik_attrs_findn_ulong(attrs, n, type, &number);
    }
    if (attrs != nullptr && values_readable(attrs))
        for (const CK_ATTRIBUTE *attr = attrs; !tessik_attrs_terminator(attr); attr++)
            (void)tessik_attr_hash(attr);
}

void run_attrs_match(Args &args)
{
    CK_ATTRIBUTE *attrs = array_at(args);
    Template t = helper_template(args);
    if (t.null && t.count != 0) return;
    /* A template for matching is read whole, so every value must be
     * there (or null with length 0). */
    bool readable = true;
    for (const CK_ATTRIBUTE &attr : t.attrs)
        if (attr.pValue == nullptr && attr.ulValueLen != 0) readable = false;
    if (!readable) return;
    (void)tessik_attrs_matchn(attrs, t.ptr(), t.count);
    const std::vector<CK_ATTRIBUTE> marked = end_marked(t);
    (void)tessik_attrs_match(attrs, marked.data());
    if (attrs != nullptr && !t.attrs.empty()) {
        (void)tessik_attr_equal(attrs, &t.attrs[0]);
        const std::string measured = text(args, 32);
        (void)tessik_attr_match_value(attrs, measured.c_str(), static_cast<size_t>(-1));
    }
}

void run_attrs_remove(Args &args)
{
    CK_ATTRIBUTE *attrs = array_at(args);
    if (attrs == nullptr) return;
    const CK_ULONG before = tessik_attrs_count(attrs);
    if (args.pick(2) == 0) {
        if (tessik_attrs_remove(attrs, fuzz::attr_type(args)) &&
            tessik_attrs_count(attrs) != before - 1)
            fail("a removal did not remove one attribute", before);
    } else {
        tessik_attrs_purge(attrs);
        if (tessik_attrs_count(attrs) > before) fail("a purge added attributes", before);
    }
}

void run_attrs_format(Args &args)
{
    const CK_ATTRIBUTE *attrs = array_at(args);
    const CK_ULONG n = tessik_attrs_count(attrs);
    if (attrs == nullptr) {
        free(tessik_attrs_to_string(nullptr, 0));
        return;
    }
    const int count = args.pick(2) == 0 ? -1 : static_cast<int>(args.u8() % (n + 1));
    free(tessik_attrs_to_string(attrs, count));
    if (n > 0) {
        const CK_ULONG klass = args.pick(2) == 0 ? ~0UL : args.pick(8);
        free(tessik_attr_to_string(&attrs[args.u8() % n], klass));
    }
}

void run_fail_allocation(Args &args)
{
    tessik_alloc_fail_after(args.u8());
}

void run_variants(Args &args)
{
    variants(args);
}

/* The operations an input record can pick: one row each, with the
 * function that draws its arguments from the input and makes its calls. */
struct Operation {
    const char *name;
    void (*run)(Args &args);
};

/* The first byte of a record picks its row, modulo the number of rows.
 * The committed corpus encodes its calls in this order and this number:
 * moving a row, or adding one, makes the corpus's inputs call other
 * operations than those they were kept for. */
constexpr Operation OPERATIONS[] = {
    {"initialize", run_initialize},
    {"finalize", run_finalize},
    {"reset", run_reset},
    {"open session", run_open_session},
    {"create session object", run_create_session_object},
    {"add object", run_add_object},
    {"take object", run_take_object},
    {"enumerate", run_enumerate},
    {"url decode", run_url_decode},
    {"url round trip", run_url_round_trip},
    {"path", run_path},
    {"path build", run_path_build},
    {"path round trip", run_path_round_trip},
    {"constant resolve", run_constant_resolve},
    {"constant name", run_constant_name},
    {"attrs build", run_attrs_build},
    {"attrs dup", run_attrs_dup},
    {"attrs merge", run_attrs_merge},
    {"attrs take", run_attrs_take},
    {"attrs find", run_attrs_find},
    {"attrs match", run_attrs_match},
    {"attrs remove", run_attrs_remove},
    {"attrs format", run_attrs_format},
    {"fail allocation", run_fail_allocation},
    {"variants", run_variants},
};
static_assert(std::size(OPERATIONS) == 25, "the committed corpus encodes 25 operations");

void run(uint8_t byte, Args &args)
{
    const unsigned index = byte % std::size(OPERATIONS);
    /* FUZZ_TRACE=1 shows what an input does, one line per operation. */
    static const bool trace = getenv("FUZZ_TRACE") != nullptr;
    if (trace) fprintf(stderr, "fuzz-support: op %u %s\n", index, OPERATIONS[index].name);
    OPERATIONS[index].run(args);
}

/* Frees everything the input built and leaves the module finalized. */
void finish()
{
    tessik_alloc_fail_after(-1);
    for (CK_ATTRIBUTE *attrs : state.arrays)
        tessik_attrs_free(attrs);
    state.arrays.clear();
    state.sessions.clear();
    if (!mock_module_initialized()) initialize();
    if (mock_module.C_Finalize(nullptr) != CKR_OK) fail("the module cannot be finalized", 0);
    state.initialized = false;
    state.objects_table = false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (by_name == nullptr) {
        mock_module_init();
        by_name = tessik_constant_reverse(false);
        by_nick = tessik_constant_reverse(true);
        if (by_name == nullptr || by_nick == nullptr)
            fail("the reverse dictionaries cannot be made", 0);
    }
    tessik_alloc_fail_after(-1);
    /* Each input starts from the default token objects. */
    initialize();
    fuzz::for_each_record(data, size, run);
    finish();
    return 0;
}
