/* fuzz-rules: drives random rule texts through mock_module_set_fail_rules,
 * the parser that TESSIK_FAIL shares, and checks each verdict against an
 * oracle written apart from it: a regular expression per rule, and the
 * 68 entry point names of the list.
 *
 * A text the oracle finds malformed must be refused, with one line of
 * printable text, and must leave the rules in force as they were; a text
 * it finds well formed must be taken without a line,
 * and the first three C_GetInfo calls must then answer what the oracle's
 * reading of the rules says. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "constants.h"
#include "fuzz-stderr.h"
#include "mock-functions.h"
#include "mock.h"
#include "pkcs11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

/* The entry points of CK_FUNCTION_LIST, in its order, from the one list
 * that the token checks against the structure when it is built. */
const char *const FUNCTIONS[] = {
#define FUZZ_FUNCTION_NAME(name, ...) "C_" #name,
    MOCK_FUNCTIONS(FUZZ_FUNCTION_NAME)
#undef FUZZ_FUNCTION_NAME
};

/* Longer texts add nothing the parser has not seen, and keep the regular
 * expression's matching shallow. */
constexpr size_t MAX_TEXT = 1024;

struct Rule {
    std::string function;
    unsigned long long first;
    bool later;
    CK_RV rv;
};

bool known_function(const std::string &name)
{
    for (const char *f : FUNCTIONS)
        if (name == f) return true;
    return false;
}

/* A number of the text, base 10 or 16; false when it needs more than 64
 * bits. */
bool to_number(const std::string &digits, int base, unsigned long long *value)
{
    unsigned __int128 n = 0;
    for (char c : digits) {
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        n = n * base + d;
        if (n > UINT64_MAX) return false;
    }
    *value = static_cast<unsigned long long>(n);
    return true;
}

/* The oracle: the rules of a text, or false when it is malformed. */
bool oracle(const std::string &text, std::vector<Rule> *rules)
{
    static const std::regex rule_form("(C_[A-Za-z]+)(@([0-9]+)(\\+?))?="
                                      "(([A-Za-z_][A-Za-z0-9_]*)|0[xX]([0-9a-fA-F]+)|([0-9]+))");
    static const std::regex separators("[ ,\\t\\n\\v\\f\\r]+");
    for (std::sregex_token_iterator it(text.begin(), text.end(), separators, -1), end; it != end;
         ++it) {
        const std::string token = *it;
        if (token.empty()) continue;
        std::smatch m;
        if (!std::regex_match(token, m, rule_form)) return false;
        Rule rule{m[1], 1, true, 0};
        if (!known_function(rule.function)) return false;
        if (m[2].matched) {
            if (!to_number(m[3], 10, &rule.first) || rule.first == 0) return false;
            rule.later = m[4].length() == 1;
        }
        unsigned long long code = 0;
        if (m[6].matched) {
            bool found = false;
            for (const tessik_constant *row = tessik_constant_returns; row->name != nullptr; row++)
                if (m[6] == row->name) {
                    code = row->number;
                    found = true;
                }
            if (!found) return false;
        } else if (m[7].matched) {
            if (!to_number(m[7], 16, &code)) return false;
        } else if (!to_number(m[8], 10, &code)) {
            return false;
        }
        rule.rv = static_cast<CK_RV>(code);
        rules->push_back(rule);
    }
    return rules->size() <= 256;
}

/* What the oracle's rules make call `n` of C_GetInfo answer. */
CK_RV expected_get_info(const std::vector<Rule> &rules, unsigned long long n)
{
    for (const Rule &rule : rules)
        if (rule.function == "C_GetInfo" && (n == rule.first || (rule.later && n > rule.first)))
            return rule.rv;
    return CKR_OK;
}

void check(bool ok, const char *what, const std::string &text)
{
    if (ok) return;
    fprintf(stderr, "fuzz-rules: %s for the text \"%s\"\n", what, text.c_str());
    abort();
}

} // namespace

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mock_module_init();
    /* A C text ends at its first NUL, as the variable's value does. */
    std::string text(reinterpret_cast<const char *>(data), size < MAX_TEXT ? size : MAX_TEXT);
    text.resize(strlen(text.c_str()));

    /* A rule in force before, which a refused text must leave alone. */
    if (mock_module_set_fail_rules("C_GetInfo@1+=CKR_FUNCTION_REJECTED") != CKR_OK) abort();
    std::vector<Rule> rules;
    const bool well_formed = oracle(text, &rules);
    CK_RV rv = CKR_OK;
    const std::string line =
        fuzz::stderr_of([&] { rv = mock_module_set_fail_rules(text.c_str()); });
    CK_INFO info;
    if (!well_formed) {
        check(rv == CKR_ARGUMENTS_BAD, "a malformed text was taken", text);
        check(fuzz::one_clean_line(line, "tessik: mock_module_set_fail_rules: rule \""),
              "the refusal is not one line of printable text", text);
        check(mock_module.C_GetInfo(&info) == CKR_FUNCTION_REJECTED,
              "a refused text changed the rules", text);
    } else {
        check(rv == CKR_OK, "a well-formed text was refused", text);
        check(line.empty(), "a well-formed text wrote a line", text);
        for (unsigned long long n = 1; n <= 3; n++)
            check(mock_module.C_GetInfo(&info) == expected_get_info(rules, n),
                  "C_GetInfo answered otherwise than the rules say", text);
    }
    mock_module_set_fail_rules(nullptr);
    return 0;
}
