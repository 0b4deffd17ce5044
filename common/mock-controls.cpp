/* mock-controls: the fault rules (TESSIK_FAIL, mock_module_set_fail_rules),
 * the call trace (TESSIK_TRACE) and the misuse checks (TESSIK_CHECK) of the
 * list handed out.
 *
 * While no control is active, mock_module holds the token's own entry
 * points and a call costs what it always did. While rules, a trace or the
 * checks are active, its slots hold the generated entries below, one per
 * slot: each counts the call, answers it from a matching rule or passes it
 * on to the entry the slot held before, writes its trace line, and has it
 * checked (mock-check.cpp). The slots are
 * switched only under the module lock, by C_GetFunctionList, C_Initialize
 * and mock_module_set_fail_rules; other threads may be calling through the
 * list meanwhile, so a slot is written only when it changes, and then
 * whole, as an atomic store (see set_slot). A consumer that
 * copied the list keeps working entries either way: a generated entry with
 * nothing active only passes the call on. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string_view>

#include "compat.h"
#include "constants.h"
#include "mock-check.hpp"
#include "mock-private.h"
#include "mock-trace-internal.hpp"
#include "mock.h"

#include "mock-functions.h"

/* The words in which the rows of mock-functions.h describe a call for the
 * trace: `in` the arguments, `out` what a call that ran (no rule answered
 * it) handed back, with `rv` its result. Each writes the value under the
 * parameter's name, which is the trace's key. PINs, data, signatures and
 * ciphertexts are never written: their lengths are. */
#define NUM(p) t.number(#p, p);
#define BOOL(p) t.boolean(#p, p);
#define USER(p) t.user(#p, p);
#define MECH(p) t.mechanism(#p, p);
#define MECH_TYPE(p) t.mechanism_type(#p, p);
#define TEXT(p, max) t.text(#p, p, max);
#define TEMPLATE(p, n) t.attributes(#p, p, n, true);
/* C_GetAttributeValue's request: the buffers are the caller's, not yet
 * filled; its answer is the same template once the token wrote it. */
#define REQUEST(p, n) t.attributes(#p, p, n, false);
#define ANSWER(p, n)                                                                               \
    if (rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID ||       \
        rv == CKR_BUFFER_TOO_SMALL)                                                                \
        t.attributes(#p, p, n, true);
/* An output buffer that is null asks for the length only. */
#define NULL_IF(p)                                                                                 \
    if (p == nullptr) t.number_at(#p, nullptr);
#define AT(p) t.number_at(#p, p);
#define OK_AT(p)                                                                                   \
    if (rv == CKR_OK) t.number_at(#p, p);
#define LENGTH_OUT(p)                                                                              \
    if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) t.number_at(#p, p);
#define OK_NUMBERS(p, count)                                                                       \
    if (rv == CKR_OK && p != nullptr && count != nullptr) t.numbers(#p, p, *count);
#define OK_MECHANISMS(p, count)                                                                    \
    if (rv == CKR_OK && p != nullptr && count != nullptr) t.mechanisms(#p, p, *count);
/* C_Initialize's argument block: its flags. */
#define INIT_ARGS(p) t.init_args(p);

namespace
{

/* The slots that rules can name, every one of the list, in its order. */
enum Slot : uint8_t {
#define MOCK_SLOT_ENUM(name, ...) SLOT_C_##name,
    MOCK_FUNCTIONS(MOCK_SLOT_ENUM)
#undef MOCK_SLOT_ENUM
        SLOT_COUNT
};

constexpr const char *SLOT_NAMES[] = {
#define MOCK_SLOT_NAME(name, ...) "C_" #name,
    MOCK_FUNCTIONS(MOCK_SLOT_NAME)
#undef MOCK_SLOT_NAME
};

/* One rule: calls of `slot` numbered `first` (from 1) answer `rv`; with
 * `later`, every call after it too. A rule for every call has first 1 and
 * later set. */
struct Rule {
    // A Slot value, below 68, so one byte is enough.
    uint8_t slot;
    bool later;
    // With `later` clear, first 3 answers the third call alone; with it set, the third and all
    // that follow. parse_rule refuses a count of 0, so this is at least 1.
    unsigned long long first;
    CK_RV rv;
};

/* Room for the rules of one text. A test names a few; the bound keeps the
 * table out of the heap, so that it needs no freeing when the module is
 * unloaded. */
constexpr size_t MAX_RULES = 256;

struct RuleSet {
    Rule rules[MAX_RULES];
    size_t count;
};

/* The rules in force and the calls counted for them, by slot. Guarded by
 * the module lock. `program_rules`: the rules came from
 * mock_module_set_fail_rules, and C_Initialize leaves them (and their
 * counts) alone; otherwise every C_Initialize reads TESSIK_FAIL. */
constinit RuleSet active = {};
constinit unsigned long long calls[SLOT_COUNT] = {};
constinit bool program_rules = false;
/* TESSIK_FAIL was set at C_GetFunctionList: the generated entries are in
 * place before the C_Initialize that reads the rules, so that a consumer
 * copying the list right after C_GetFunctionList gets them too. */
constinit bool rules_pending = false;
/* The settings that the C_Initialize running has read (controls_read),
 * waiting to be put in force (controls_apply). */
constinit mock::TraceSetting read_trace = {};
constinit RuleSet read_rules = {};

/* What each slot held before the generated entries took it, filled from
 * mock_module the first time the controls touch the list (nothing else
 * writes a generated entry into it). C_GetFunctionList keeps its two
 * slots here up to date. */
constinit CK_FUNCTION_LIST entries = {};
constinit bool entries_taken = false;

// Has to run before anything writes to mock_module, so each function here that changes a slot
// calls it first, directly or through switch_slots. Callers hold the module lock, as the flag and
// the copy are plain shared data.
void take_entries()
{
    // A second copy could be taken while generated entries sit in the list. They would then be
    // remembered as the token's own, and each would pass its calls on to itself without end.
    if (entries_taken) return;
    entries = mock_module;
    entries_taken = true;
}

/* A slot of the list, read and written whole: consumers read the slots
 * without the module lock, while a call of theirs may run on another
 * thread as the slots switch. Relaxed order is enough, as either pointer
 * is a working entry. Only the writers below hold the lock, which orders
 * them among themselves. A slot is written only when it changes. */
template <typename Entry> Entry slot_value(Entry &slot)
{
    return std::atomic_ref<Entry>(slot).load(std::memory_order_relaxed);
}

template <typename Entry> void set_slot(Entry &slot, Entry value)
{
    if (slot_value(slot) != value)
        std::atomic_ref<Entry>(slot).store(value, std::memory_order_relaxed);
}

/* A call's verdict: answered by a rule, and with what. */
struct Verdict {
    // Kept apart from rv because CKR_OK is a legal answer for a rule: {true, CKR_OK} means success
    // without running the token, {false, CKR_OK} means the call goes on.
    bool injected;
    CK_RV rv;
};

// Counts one call of the slot and looks for a rule that covers its number. With one rule for
// C_Sign@2 and another for C_Sign@4+, calls 1 and 3 reach the token, call 2 gets the first rule's
// code, and calls 4, 5 and onward get the second's. Run it once per call and under the module
// lock, since it changes the count.
Verdict judge(Slot slot)
{
    // Without rules nothing is counted, so a traced but unruled run leaves the counts alone.
    if (active.count == 0) return {false, CKR_OK};
    // Incremented before use, so the first call is number 1. The count rises whether or not a rule
    // answers the call, so injected failures use up numbers too.
    const unsigned long long n = ++calls[slot];
    for (size_t i = 0; i < active.count; i++) {
        const Rule &rule = active.rules[i];
        // The first match in text order decides. With "C_Sign@1=5,C_Sign=6" call 1 answers 5 and
        // later calls 6; with the two rules swapped, the general one would answer every call and
        // the other would have no effect.
        if (rule.slot == slot && (n == rule.first || (rule.later && n > rule.first)))
            return {true, rule.rv};
    }
    return {false, CKR_OK};
}

/* Makes `rules` the rules in force: the rules alone, not the whole room
 * of the set, which every C_Initialize would otherwise copy. */
void put_rules(const RuleSet &rules)
{
    memcpy(active.rules, rules.rules, rules.count * sizeof rules.rules[0]);
    active.count = rules.count;
}

// Makes the next call of each slot number 1 again. It goes with each change of the rules, so that
// a count in a rule is relative to the moment the rule took effect.
void restart_counts()
{
    memset(calls, 0, sizeof calls);
}

/* --- Parsing ------------------------------------------------------------ */

bool is_separator(char c)
{
    // Spelled out instead of using isspace, so the result depends on no locale and a negative char
    // is no problem. The comma ranks with white space, so "a=1, b=2" and "a=1 b=2" split alike.
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII only and independent of the locale. parse_rule uses it to find where the name of a return
// code ends.
bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

/* Reads the decimal (or, with `hex`, hexadecimal) digits at `*at`; false
 * when the value does not fit. `*digits` receives how many were read. */
bool read_number(const char **at, const char *end, bool hex, unsigned long long *value,
                 size_t *digits)
{
    // Stops at the first character that is no digit and leaves `*at` there, so the caller can
    // judge what follows. It skips no sign, blank or 0x prefix; the caller steps over the prefix
    // itself.
    unsigned long long n = 0;
    // An overflow is remembered and does not end the loop, so `*at` and `*digits` still cover the
    // whole number and the refusal can quote all of it.
    bool fits = true;
    const char *p = *at;
    for (; p < end; p++) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<unsigned>(*p - '0');
        else if (hex && *p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned>(*p - 'a' + 10);
        else if (hex && *p >= 'A' && *p <= 'F')
            digit = static_cast<unsigned>(*p - 'A' + 10);
        else
            break;
        const unsigned base = hex ? 16 : 10;
        // Tests before multiplying, since an unsigned overflow would wrap unnoticed. With a 64-bit
        // maximum of 18446744073709551615 and n at 1844674407370955161, a next digit 5 still fits,
        // because (max - 5) / 10 equals n. For a 6 the quotient is one less than n, and the number
        // is refused.
        if (n > (~0ULL - digit) / base) fits = false;
        n = n * base + digit;
    }
    *digits = static_cast<size_t>(p - *at);
    *at = p;
    *value = n;
    // No digits at all also gives true, with the value 0, so callers test `*digits` before they
    // trust the value.
    return fits;
}

/* A piece of a rule text as a refusal line shows it (show_bytes). */
template <size_t Max> struct Shown {
    char text[SHOWN_ROOM(Max)];
    Shown(const char *bytes, size_t length) { show_bytes(text, sizeof text, bytes, length, Max); }
};
using ShownName = Shown<SHOWN_NAME>;
using ShownRule = Shown<SHOWN_RULE>;

/* Why a rule was refused; the rule's own text goes before it in the line.
 * `cut_short`: the rule ended where the rest of it was still to come (no
 * "=", nothing after "@" or "="), as when white space splits one. */
struct Refusal {
    char text[1024];
    bool cut_short;
};

void refuse(Refusal *why, const char *format, ...) TESSIK_PRINTF(2, 3);

// Records the reason without printing it. parse_rules writes the line, because it knows the
// subject and the rule's full text.
void refuse(Refusal *why, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(why->text, sizeof why->text, format, args);
    va_end(args);
}

/* What follows "unknown function" or "unknown code" for a name that is not
 * known: that quotes around the value are part of it, or the name meant
 * among those that `offer` hands the NameHint. */
struct UnknownHint {
    char text[128] = "";

    template <typename Offer> UnknownHint(const char *name, size_t length, Offer offer)
    {
        if (length > 0 && (name[0] == '"' || name[0] == '\'')) {
            snprintf(text, sizeof text, " (the quotes are part of the value: leave them out)");
            return;
        }
        NameHint hint(std::string_view(name, length));
        offer(hint);
        if (hint.best() != nullptr)
            snprintf(text, sizeof text, " (did you mean \"%s\"?)", hint.best());
    }
};

/* Parses one rule, the bytes [start, end) holding no separator. */
bool parse_rule(const char *start, const char *end, Rule *rule, Refusal *why)
{
    why->cut_short = false;
    const size_t length = static_cast<size_t>(end - start);
    const char *equals = static_cast<const char *>(memchr(start, '=', length));
    if (equals == nullptr) {
        why->cut_short = true;
        refuse(why, "missing \"=\"");
        return false;
    }
    const char *at =
        static_cast<const char *>(memchr(start, '@', static_cast<size_t>(equals - start)));
    const char *name_end = at != nullptr ? at : equals;

    const size_t name_length = static_cast<size_t>(name_end - start);
    int slot = -1;
    for (int i = 0; i < SLOT_COUNT; i++) {
        if (strlen(SLOT_NAMES[i]) == name_length &&
            memcmp(SLOT_NAMES[i], start, name_length) == 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        const UnknownHint hint(start, name_length, [](NameHint &names) {
            for (const char *name : SLOT_NAMES)
                names.consider(name);
        });
        refuse(why, "unknown function \"%s\"%s", ShownName(start, name_length).text, hint.text);
        return false;
    }
    rule->slot = static_cast<uint8_t>(slot);
    rule->first = 1;
    rule->later = true;

    if (at != nullptr) {
        const char *p = at + 1;
        const size_t count_length = static_cast<size_t>(equals - p);
        if (count_length == 0) {
            refuse(why, "missing count after \"@\"");
            return false;
        }
        unsigned long long n = 0;
        size_t digits = 0;
        const bool fits = read_number(&p, equals, false, &n, &digits);
        if (digits == 0) {
            refuse(why, "count \"%s\" is not a number", ShownName(at + 1, count_length).text);
            return false;
        }
        if (!fits) {
            refuse(why, "count \"%s\" is too large", ShownName(at + 1, digits).text);
            return false;
        }
        if (n == 0) {
            refuse(why, "count 0: calls are counted from 1");
            return false;
        }
        rule->first = n;
        rule->later = p < equals && *p == '+';
        if (rule->later) p++;
        if (p < equals) {
            refuse(why, "trailing garbage \"%s\" after count %s",
                   ShownName(p, static_cast<size_t>(equals - p)).text,
                   ShownName(at + 1, static_cast<size_t>(p - at - 1)).text);
            return false;
        }
    }

    const char *code = equals + 1;
    const size_t code_length = static_cast<size_t>(end - code);
    if (code_length == 0) {
        why->cut_short = true;
        refuse(why, "missing code after \"=\"");
        return false;
    }
    const char *p = code;
    if (*p >= '0' && *p <= '9') {
        const bool hex = end - p > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
        if (hex) p += 2;
        unsigned long long n = 0;
        size_t digits = 0;
        const bool fits = read_number(&p, end, hex, &n, &digits);
        if (digits == 0) {
            refuse(why, "code \"%s\" is not a number", ShownName(code, code_length).text);
            return false;
        }
        if (!fits || n > static_cast<unsigned long long>(static_cast<CK_RV>(-1))) {
            refuse(why, "code \"%s\" is too large",
                   ShownName(code, static_cast<size_t>(p - code)).text);
            return false;
        }
        rule->rv = static_cast<CK_RV>(n);
    } else {
        while (p < end && is_name_char(*p))
            p++;
        const size_t name_len = static_cast<size_t>(p - code);
        /* The return codes have no nicknames or older names: only a CKR_
         * name is found. */
        const tessik_constant *found =
            name_len > 0 ? tessik_constant_find(tessik_constant_returns, code, name_len) : nullptr;
        if (found == nullptr) {
            const bool quoted = code[0] == '"' || code[0] == '\'';
            const UnknownHint hint(code, quoted ? code_length : name_len, [](NameHint &names) {
                names.consider_constants(tessik_constant_returns);
            });
            refuse(why, "unknown code \"%s\"%s", ShownName(code, code_length).text, hint.text);
            return false;
        }
        rule->rv = found->number;
    }
    if (p < end) {
        refuse(why, "trailing garbage \"%s\" after code %s",
               ShownName(p, static_cast<size_t>(end - p)).text,
               ShownName(code, static_cast<size_t>(p - code)).text);
        return false;
    }
    return true;
}

bool is_space(char c)
{
    return is_separator(c) && c != ',';
}

/* A text of which the refusal line shows the first SHOWN_RULE bytes: those
 * are kept, and the whole length is counted (ShownRule then cuts it), with
 * where its first "=" is. */
struct RuleText {
    char bytes[SHOWN_RULE];
    size_t length = 0;
    size_t equals = SIZE_MAX;

    void append(const char *from, const char *to)
    {
        for (const char *p = from; p < to; p++, length++) {
            if (length < sizeof bytes) bytes[length] = *p;
            if (*p == '=' && equals == SIZE_MAX) equals = length;
        }
    }
};

/* For a rule refused as cut short (see Refusal): the same rule with the
 * words after it that white space alone parts from it, when together they
 * make what looks like one whole rule, as someone would write "C_Login =
 * CKR_PIN_LOCKED" or "C_Login@ 3=...". Fills `written` with the rule as
 * written and `meant` with it without the white space; false when the
 * words after it do not belong to it. */
bool split_by_spaces(const char *start, const char *end, RuleText *written, RuleText *meant)
{
    const char last = end[-1];
    const char *p = end;
    const char *q = p;
    while (is_space(*q))
        q++;
    if (q == p || *q == '\0' || is_separator(*q)) return false;
    if (last != '@' && last != '=' && *q != '=' && *q != '@' && *q != '+') return false;
    written->append(start, end);
    meant->append(start, end);
    /* At most a few words: the rule's parts. */
    for (int words = 0; words < 4; words++) {
        q = p;
        while (is_space(*q))
            q++;
        if (q == p || *q == '\0' || is_separator(*q)) break;
        const char *word_end = q;
        while (*word_end != '\0' && !is_separator(*word_end))
            word_end++;
        written->append(p, word_end);
        meant->append(q, word_end);
        p = word_end;
        if (meant->equals != SIZE_MAX && meant->equals + 1 < meant->length) return true;
    }
    return false;
}

/* Parses a whole rule text into `set`. False, after the one line naming
 * `subject`, the rule and what is wrong with it, at the first rule that is
 * refused; `set` is then not to be used. */
bool parse_rules(const char *subject, const char *text, RuleSet *set)
{
    set->count = 0;
    const char *p = text;
    for (;;) {
        while (*p != '\0' && is_separator(*p))
            p++;
        if (*p == '\0') return true;
        const char *start = p;
        while (*p != '\0' && !is_separator(*p))
            p++;
        const size_t length = static_cast<size_t>(p - start);
        if (set->count == MAX_RULES) {
            config_error(subject, "rule \"%s\": more than %zu rules", ShownRule(start, length).text,
                         MAX_RULES);
            return false;
        }
        Refusal why;
        if (!parse_rule(start, p, &set->rules[set->count], &why)) {
            RuleText written, meant;
            if (why.cut_short && split_by_spaces(start, p, &written, &meant))
                config_error(subject,
                             "rule \"%s\": %s (white space separates rules: write \"%s\" as "
                             "\"%s\")",
                             ShownRule(start, length).text, why.text,
                             ShownRule(written.bytes, written.length).text,
                             ShownRule(meant.bytes, meant.length).text);
            else
                config_error(subject, "rule \"%s\": %s", ShownRule(start, length).text, why.text);
            return false;
        }
        set->count++;
    }
}

} // namespace

/* --- The generated entries ---------------------------------------------- */

namespace
{

/* A call through a generated entry: counted, answered by a rule or passed
 * on, traced, and checked. The checks see the call through the trace's own
 * descriptions of it (`in` before it runs, `out` after), in blocks of
 * their own beside the trace's. */
#define MOCK_WRAPPER(name, entry, params, args, in, out)                                           \
    CK_RV wrap_C_##name params noexcept                                                            \
    {                                                                                              \
        mock::CheckedCall check("C_" #name, offsetof(CK_FUNCTION_LIST, C_##name));                 \
        const mock::ModuleLock guard;                                                              \
        const Verdict verdict = judge(SLOT_C_##name);                                              \
        if (!mock::trace_active() && !check.on())                                                  \
            return verdict.injected ? verdict.rv : entries.C_##name args;                          \
        if (check.on()) {                                                                          \
            [[maybe_unused]] mock::CheckedCall &t = check;                                         \
            in;                                                                                    \
            check.before();                                                                        \
        }                                                                                          \
        CK_RV rv;                                                                                  \
        unsigned long long seq = 0;                                                                \
        if (mock::trace_active()) {                                                                \
            mock::TraceLine t("C_" #name);                                                         \
            in;                                                                                    \
            rv = verdict.injected ? verdict.rv : entries.C_##name args;                            \
            if (!verdict.injected) {                                                               \
                t.begin_out();                                                                     \
                out;                                                                               \
            }                                                                                      \
            seq = t.write(rv, verdict.injected);                                                   \
        } else {                                                                                   \
            rv = verdict.injected ? verdict.rv : entries.C_##name args;                            \
        }                                                                                          \
        if (check.on()) {                                                                          \
            [[maybe_unused]] mock::CheckedCall &t = check;                                         \
            if (!verdict.injected) {                                                               \
                t.begin_out();                                                                     \
                out;                                                                               \
            }                                                                                      \
            check.after(rv, verdict.injected, seq);                                                \
        }                                                                                          \
        after_call(SLOT_C_##name, rv, verdict.injected);                                           \
        return rv;                                                                                 \
    }

/* A finalized module keeps no trace open: a consumer that loads and unloads
 * the module many times would otherwise pile up descriptors. The next
 * C_GetFunctionList or C_Initialize opens it again. */
void after_call(Slot slot, CK_RV rv, bool injected)
{
    if (slot == SLOT_C_Finalize && rv == CKR_OK && !injected) {
        mock::trace_close();
        mock::check_close();
    }
}

MOCK_FUNCTIONS_AFTER_INITIALIZE(MOCK_WRAPPER)
#undef MOCK_WRAPPER

/* Puts the generated entries into the list while a control is active, the
 * token's own entries otherwise. The C_Initialize slot always holds the
 * token's own: its initialization answers by the rules and traces itself
 * (initialize_token). */
void switch_slots()
{
    take_entries();
    const bool on =
        active.count > 0 || rules_pending || mock::trace_active() || mock::check_active();
#define MOCK_SWITCH(name, ...)                                                                     \
    set_slot(mock_module.C_##name, on ? wrap_C_##name : entries.C_##name);
    MOCK_FUNCTIONS_AFTER_INITIALIZE(MOCK_SWITCH)
#undef MOCK_SWITCH
}

/* The trace line of C_Initialize, from its row of mock-functions.h; its
 * number (0 when not traced). */
#define MOCK_TRACE_INITIALIZE(name, entry, params, args, in, out)                                  \
    unsigned long long trace_initialize(CK_VOID_PTR pInitArgs, CK_RV rv, bool injected)            \
    {                                                                                              \
        if (!mock::trace_active()) return 0;                                                       \
        mock::TraceLine t("C_" #name);                                                             \
        in;                                                                                        \
        return t.write(rv, injected);                                                              \
    }
MOCK_FUNCTION_INITIALIZE(MOCK_TRACE_INITIALIZE)
#undef MOCK_TRACE_INITIALIZE

} // namespace

extern "C" {

bool controls_read(void)
{
    /* The trace first: a C_Initialize that the rules refuse is still
     * traced when the trace itself could be opened. */
    const bool trace_ok =
        mock::trace_read(secure_getenv("TESSIK_TRACE"), mock::TraceReader::initialize, &read_trace);
    /* The checks put their setting in force as they read it: what they
     * hold is theirs, apart from the token's state. */
    const bool check_ok =
        mock::check_configure(secure_getenv("TESSIK_CHECK"), mock::TraceReader::initialize);
    bool rules_ok = true;
    read_rules.count = 0;
    if (!program_rules) {
        const char *text = secure_getenv("TESSIK_FAIL");
        if (text != nullptr) rules_ok = parse_rules("TESSIK_FAIL", text, &read_rules);
        if (!rules_ok) read_rules.count = 0;
    }
    return trace_ok && check_ok && rules_ok;
}

void controls_apply(void)
{
    mock::trace_apply(&read_trace);
    rules_pending = false;
    if (!program_rules) {
        restart_counts();
        put_rules(read_rules);
    }
    switch_slots();
}

void controls_release(void)
{
    mock::trace_close();
    mock::check_release();
}

bool controls_answer_initialize(CK_RV *rv)
{
    const Verdict verdict = judge(SLOT_C_Initialize);
    if (verdict.injected) *rv = verdict.rv;
    return verdict.injected;
}

void controls_initialized(CK_VOID_PTR init_args, CK_RV rv, bool injected)
{
    mock::check_initialized(init_args, rv, injected, trace_initialize(init_args, rv, injected));
}

void controls_set_get_function_list(CK_C_GetFunctionList get_function_list)
{
    take_entries();
    entries.C_GetFunctionList = get_function_list;
    if (slot_value(mock_module.C_GetFunctionList) != wrap_C_GetFunctionList)
        set_slot(mock_module.C_GetFunctionList, get_function_list);
}

void controls_hand_out(CK_C_Initialize initialize)
{
    take_entries();
    set_slot(mock_module.C_Initialize, initialize);
    /* Before the first C_Initialize the settings are read here, so that
     * those calls are traced; C_Initialize reads them again. A trace that
     * cannot be opened fails nothing here: its line is written, and the
     * C_Initialize that reads the same value fails without repeating it. */
    if (!pkcs11_initialized) {
        mock::trace_configure(secure_getenv("TESSIK_TRACE"), mock::TraceReader::hand_out);
        mock::check_configure(secure_getenv("TESSIK_CHECK"), mock::TraceReader::hand_out);
        if (!program_rules) rules_pending = secure_getenv("TESSIK_FAIL") != nullptr;
    }
    switch_slots();
}

CK_RV mock_module_set_fail_rules(const char *rules) noexcept
{
    const mock::ModuleLock guard;
    if (rules == nullptr) {
        program_rules = false;
        active.count = 0;
    } else {
        static RuleSet parsed;
        if (!parse_rules("mock_module_set_fail_rules", rules, &parsed)) return CKR_ARGUMENTS_BAD;
        put_rules(parsed);
        program_rules = true;
    }
    rules_pending = false;
    restart_counts();
    switch_slots();
    return CKR_OK;
}

} // extern "C"
