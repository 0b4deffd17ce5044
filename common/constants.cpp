/* constants: the constant tables, their lookups and reverse dictionaries.
 *
 * The tables are constexpr data, so the rules they live by (ascending
 * values, unique names and nicknames, nicknames made by the rule or listed
 * as exceptions) are checked by the compiler below: a table that breaks
 * them does not build. */
#include "constants.h"

#include <cstdio>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "debug.h"

// clang-format off
#define ROW(name, ...) {name, #name, {__VA_ARGS__}}
#define END_OF_TABLE {(CK_ULONG)-1, NULL, {}}
// clang-format on

extern "C" {
#include "constants-tables.inc"
}

#undef ROW
#undef END_OF_TABLE

namespace
{

/* The registry: every table with its number of rows (the terminating row
 * not counted). A lookup accepts only these tables. */
struct table_record {
    const tessik_constant *table;
    int32_t length;
};

template <std::size_t N> constexpr int32_t rows_of(const tessik_constant (&)[N])
{
    return static_cast<int32_t>(N - 1);
}

constexpr table_record TABLES[] = {
    {tessik_constant_types, rows_of(tessik_constant_types)},
    {tessik_constant_classes, rows_of(tessik_constant_classes)},
    {tessik_constant_trusts, rows_of(tessik_constant_trusts)},
    {tessik_constant_certs, rows_of(tessik_constant_certs)},
    {tessik_constant_keys, rows_of(tessik_constant_keys)},
    {tessik_constant_asserts, rows_of(tessik_constant_asserts)},
    {tessik_constant_categories, rows_of(tessik_constant_categories)},
    {tessik_constant_mechanisms, rows_of(tessik_constant_mechanisms)},
    {tessik_constant_states, rows_of(tessik_constant_states)},
    {tessik_constant_users, rows_of(tessik_constant_users)},
    {tessik_constant_returns, rows_of(tessik_constant_returns)},
};

/* ---- What the build holds the tables to ---------------------------------- */

enum class nick_rule {
    from_name,   /* "CKA_SUB_PRIME" gives "sub-prime", unless an exception says otherwise */
    name_itself, /* the name is already a nickname ("token-user") */
    none,        /* no row has a nickname */
};

/* The contract of each table, in registry order: its table, how many rows
 * it has, how every name of it begins, and how its nicknames are made. */
struct table_contract {
    const tessik_constant *table;
    int32_t rows;
    std::string_view prefix;
    nick_rule nicks;
};

constexpr table_contract CONTRACTS[] = {
    {tessik_constant_types, 124, "CKA_", nick_rule::from_name},
    {tessik_constant_classes, 16, "CKO_", nick_rule::from_name},
    {tessik_constant_trusts, 6, "CKT_NSS_", nick_rule::from_name},
    {tessik_constant_certs, 3, "CKC_", nick_rule::from_name},
    {tessik_constant_keys, 25, "CKK_", nick_rule::from_name},
    {tessik_constant_asserts, 3, "CKT_X_", nick_rule::from_name},
    {tessik_constant_categories, 4, "", nick_rule::name_itself},
    {tessik_constant_mechanisms, 213, "CKM_", nick_rule::from_name},
    {tessik_constant_states, 5, "CKS_", nick_rule::none},
    {tessik_constant_users, 3, "CKU_", nick_rule::none},
    {tessik_constant_returns, 95, "CKR_", nick_rule::none},
};

constexpr std::size_t TOTAL_NAMES = 497;
constexpr std::size_t TOTAL_NICKS = 394;

/* Rows whose nicknames are not made by the rule: their nicknames in order,
 * none at all for CKM_DSA and CKM_RC4 (their rule nicknames "dsa" and "rc4"
 * belong to the key types). */
struct nick_exception {
    std::string_view name;
    const char *nicks[2];
};

constexpr nick_exception NICK_EXCEPTIONS[] = {
    {"CKA_VERIFY_RECOVER", {"recover"}},
    {"CKA_PUBLIC_KEY_INFO", {"public-key-info", "x-public-key-info"}},
    {"CKA_EC_PARAMS", {"ec-params", "ecdsa-params"}},
    {"CKA_SUB_PRIME_BITS", {"subprime-bits"}},
    {"CKA_NSS_SMIME_INFO", {"nss-smime-constant"}},
    {"CKM_DSA", {}},
    {"CKM_RC4", {}},
};

/* Older names that PKCS #11 keeps beside the name of a row (the header's
 * "older name of" constants). Text lookups take them too, so that a name a
 * person learnt from an older document still works; values are always
 * shown by the row's own name. */
struct older_name {
    const tessik_constant *table;
    CK_ULONG number;
    std::string_view name;
};

#define OLDER(table, name)                                                                         \
    {                                                                                              \
        table, name, #name                                                                         \
    }
constexpr older_name OLDER_NAMES[] = {
    OLDER(tessik_constant_types, CKA_ECDSA_PARAMS),
    OLDER(tessik_constant_keys, CKK_ECDSA),
    OLDER(tessik_constant_keys, CKK_CAST5),
};
#undef OLDER

constexpr int nick_count(const tessik_constant &row)
{
    int count = 0;
    while (count < 4 && row.nicks[count] != nullptr)
        count++;
    return count;
}

/* True when `nick` is what the rule makes of `name`. */
constexpr bool follows_rule(std::string_view name, std::string_view nick)
{
    if (name.size() < 4 || !name.starts_with("CK") || name[3] != '_') return false;
    name.remove_prefix(4);
    if (name.size() != nick.size()) return false;
    for (std::size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        char want = c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (nick[i] != want) return false;
    }
    return true;
}

constexpr const nick_exception *exception_for(std::string_view name)
{
    for (const nick_exception &exception : NICK_EXCEPTIONS) {
        if (exception.name == name) return &exception;
    }
    return nullptr;
}

constexpr bool nicks_as_expected(const tessik_constant &row, nick_rule rule)
{
    int count = nick_count(row);
    for (int i = count; i < 4; i++) {
        if (row.nicks[i] != nullptr)
            return false; /* a nickname after the first empty slot is never seen */
    }
    if (count > 2) return false;
    for (int i = 0; i < count; i++) {
        if (row.nicks[i][0] == '\0') return false;
    }

    if (const nick_exception *exception = exception_for(row.name)) {
        if (rule != nick_rule::from_name) return false;
        int wanted = (exception->nicks[0] != nullptr) + (exception->nicks[1] != nullptr);
        if (count != wanted) return false;
        for (int i = 0; i < count; i++) {
            if (std::string_view(row.nicks[i]) != exception->nicks[i]) return false;
        }
        return true;
    }

    switch (rule) {
    case nick_rule::from_name:
        return count == 1 && follows_rule(row.name, row.nicks[0]);
    case nick_rule::name_itself:
        return count == 1 && std::string_view(row.nicks[0]) == row.name;
    case nick_rule::none:
        return count == 0;
    }
    return false;
}

/* Each check gives the index of the first row that breaks it, or -1. */

constexpr int first_unsorted_row(const table_record &record)
{
    for (int32_t i = 1; i < record.length; i++) {
        if (record.table[i].number <= record.table[i - 1].number) return i;
    }
    return -1;
}

constexpr int first_misnamed_row(const table_record &record, const table_contract &contract)
{
    for (int32_t i = 0; i < record.length; i++) {
        const char *name = record.table[i].name;
        if (name == nullptr || name[0] == '\0' ||
            !std::string_view(name).starts_with(contract.prefix))
            return i;
    }
    return -1;
}

constexpr int first_misnicked_row(const table_record &record, const table_contract &contract)
{
    for (int32_t i = 0; i < record.length; i++) {
        if (!nicks_as_expected(record.table[i], contract.nicks)) return i;
    }
    return -1;
}

constexpr bool properly_terminated(const table_record &record)
{
    const tessik_constant &end = record.table[record.length];
    return end.number == static_cast<CK_ULONG>(-1) && end.name == nullptr &&
           end.nicks[0] == nullptr && end.nicks[1] == nullptr && end.nicks[2] == nullptr &&
           end.nicks[3] == nullptr;
}

template <std::size_t I> struct table_checks {
    static constexpr const table_record &record = TABLES[I];
    static constexpr const table_contract &contract = CONTRACTS[I];
    static_assert(record.table == contract.table, "the registry lists the tables out of order");
    static_assert(record.length == contract.rows, "the table does not have its number of rows");
    static_assert(properly_terminated(record), "the table does not end with its terminating row");
    /* Named, so that a failure shows the index of the offending row. */
    static constexpr int unsorted_row = first_unsorted_row(record);
    static constexpr int misnamed_row = first_misnamed_row(record, contract);
    static constexpr int misnicked_row = first_misnicked_row(record, contract);
    static_assert(unsorted_row == -1,
                  "this row's value is not above the previous one (out of order or twice)");
    static_assert(misnamed_row == -1, "this row's name is missing or does not belong to the table");
    static_assert(misnicked_row == -1,
                  "this row's nicknames are not the rule's nor its exception's");
    static constexpr bool checked = true;
};

template <std::size_t... I> constexpr bool check_tables(std::index_sequence<I...>)
{
    return (table_checks<I>::checked && ...);
}

static_assert(std::size(TABLES) == std::size(CONTRACTS));
static_assert(check_tables(std::make_index_sequence<std::size(TABLES)>{}));

/* Every exception names exactly one row of a table whose nicknames follow
 * the rule; a stale one would silently stop applying. */
constexpr bool exceptions_all_used()
{
    for (const nick_exception &exception : NICK_EXCEPTIONS) {
        int uses = 0;
        for (std::size_t t = 0; t < std::size(TABLES); t++) {
            for (int32_t i = 0; i < TABLES[t].length; i++) {
                if (exception.name != TABLES[t].table[i].name) continue;
                if (CONTRACTS[t].nicks != nick_rule::from_name) return false;
                uses++;
            }
        }
        if (uses != 1) return false;
    }
    return true;
}
static_assert(exceptions_all_used(), "a nickname exception names no row, or more than one");

/* Every older name stands beside a row of its table, under a text that is
 * no name or nickname of any row and no other older name. */
constexpr bool older_names_fit()
{
    for (std::size_t o = 0; o < std::size(OLDER_NAMES); o++) {
        const older_name &older = OLDER_NAMES[o];
        bool found = false;
        for (const table_record &record : TABLES) {
            for (int32_t i = 0; i < record.length; i++) {
                const tessik_constant &row = record.table[i];
                if (older.name == row.name) return false;
                for (int n = 0; n < nick_count(row); n++) {
                    if (older.name == row.nicks[n]) return false;
                }
                /* The tables are told apart by their first rows' names: clang
                 * does not compare the addresses of two arrays at compile time. */
                if (std::string_view(record.table[0].name) == older.table[0].name &&
                    row.number == older.number)
                    found = true;
            }
        }
        for (std::size_t p = 0; p < o; p++) {
            if (OLDER_NAMES[p].name == older.name) return false;
        }
        if (!found) return false;
    }
    return true;
}
static_assert(older_names_fit(),
              "an older name names no row of its table, or is a name or nickname already");

template <std::size_t N, bool Nicks> constexpr bool all_different()
{
    std::array<std::string_view, N> texts{};
    std::size_t count = 0;
    for (const table_record &record : TABLES) {
        for (int32_t i = 0; i < record.length; i++) {
            const tessik_constant &row = record.table[i];
            if (!Nicks) {
                if (count == N) return false;
                texts[count++] = row.name;
                continue;
            }
            for (int n = 0; n < nick_count(row); n++) {
                if (count == N) return false;
                texts[count++] = row.nicks[n];
            }
        }
    }
    if (count != N) return false;
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

static_assert(all_different<TOTAL_NAMES, false>(),
              "the tables do not hold 497 names, or hold one name twice");
static_assert(all_different<TOTAL_NICKS, true>(),
              "the tables do not hold 394 nicknames, or hold one nickname twice");

/* ---- Lookups -------------------------------------------------------------- */

int compar_attr_info(const void *one, const void *two)
{
    CK_ULONG first = static_cast<const tessik_constant *>(one)->number;
    CK_ULONG second = static_cast<const tessik_constant *>(two)->number;
    if (first < second) return -1;
    return first > second ? 1 : 0;
}

const tessik_constant *lookup_info(const tessik_constant *table, CK_ULONG value)
{
    for (const table_record &record : TABLES) {
        if (record.table != table) continue;
        tessik_constant key = {value, nullptr, {}};
        return static_cast<const tessik_constant *>(
            bsearch(&key, record.table, static_cast<std::size_t>(record.length),
                    sizeof(tessik_constant), compar_attr_info));
    }
    return_val_if_reached(NULL);
}

struct dict_deleter {
    void operator()(tessik_dict *dict) const noexcept { tessik_dict_free(dict); }
};

} // namespace

const char *tessik_constant_name(const tessik_constant *table, CK_ULONG value)
{
    const tessik_constant *row = lookup_info(table, value);
    return row != nullptr ? row->name : nullptr;
}

const char *tessik_constant_show(const tessik_constant *table, CK_ULONG value, const char *prefix,
                                 char *room)
{
    const char *name = tessik_constant_name(table, value);
    if (name != nullptr) return name;
    snprintf(room, TESSIK_CONSTANT_SHOWN, "%.8s0x%08lX", prefix, value);
    return room;
}

const char *tessik_constant_kind(const tessik_constant *table)
{
    if (table == tessik_constant_classes) return "an object class";
    if (table == tessik_constant_certs) return "a certificate type";
    if (table == tessik_constant_categories) return "a certificate category";
    if (table == tessik_constant_keys) return "a key type";
    if (table == tessik_constant_asserts) return "an assertion type";
    if (table == tessik_constant_trusts) return "a trust value";
    return "a constant";
}

const char *tessik_constant_nick(const tessik_constant *table, CK_ULONG value)
{
    const tessik_constant *row = lookup_info(table, value);
    return row != nullptr ? row->nicks[0] : nullptr;
}

const tessik_constant *tessik_constant_find(const tessik_constant *table, const char *text,
                                            size_t length)
{
    return_val_if_fail(text != NULL || length == 0, NULL);
    const std::string_view wanted(text, length);
    for (const table_record &record : TABLES) {
        if (record.table != table) continue;
        for (int32_t i = 0; i < record.length; i++) {
            const tessik_constant &row = record.table[i];
            if (wanted == row.name) return &row;
            for (int n = 0; n < nick_count(row); n++) {
                if (wanted == row.nicks[n]) return &row;
            }
        }
        for (const older_name &older : OLDER_NAMES) {
            if (older.table == table && wanted == older.name)
                return lookup_info(table, older.number);
        }
        return nullptr;
    }
    return_val_if_reached(NULL);
}

const tessik_constant *tessik_constant_value_table(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_CLASS:
        return tessik_constant_classes;
    case CKA_CERTIFICATE_TYPE:
        return tessik_constant_certs;
    case CKA_CERTIFICATE_CATEGORY:
        return tessik_constant_categories;
    case CKA_KEY_TYPE:
        return tessik_constant_keys;
    case CKA_X_ASSERTION_TYPE:
        return tessik_constant_asserts;
    default:
        if (type >= CKA_TRUST_DIGITAL_SIGNATURE && type <= CKA_TRUST_TIME_STAMPING)
            return tessik_constant_trusts;
        return nullptr;
    }
}

tessik_dict *tessik_constant_reverse(bool nicks)
{
    /* Keys and values point into the tables, which outlive every dictionary,
     * so the dictionary frees neither. */
    std::unique_ptr<tessik_dict, dict_deleter> lookups{
        tessik_dict_new(tessik_dict_str_hash, tessik_dict_str_equal, NULL, NULL)};
    return_val_if_fail(lookups != NULL, NULL);

    for (const table_record &record : TABLES) {
        for (int32_t i = 0; i < record.length; i++) {
            const tessik_constant &row = record.table[i];
            void *value = const_cast<tessik_constant *>(&row);
            if (nicks) {
                for (int n = 0; n < 4 && row.nicks[n] != nullptr; n++) {
                    if (!tessik_dict_set(lookups.get(), const_cast<char *>(row.nicks[n]), value))
                        return_val_if_reached(NULL);
                }
            } else if (!tessik_dict_set(lookups.get(), const_cast<char *>(row.name), value)) {
                return_val_if_reached(NULL);
            }
        }
    }
    if (!nicks) {
        for (const older_name &older : OLDER_NAMES) {
            void *value = const_cast<tessik_constant *>(lookup_info(older.table, older.number));
            if (!tessik_dict_set(lookups.get(), const_cast<char *>(older.name.data()), value))
                return_val_if_reached(NULL);
        }
    }
    return lookups.release();
}

CK_ULONG tessik_constant_resolve(tessik_dict *reversed, const char *string)
{
    return_val_if_fail(reversed != NULL, (CK_ULONG)-1);
    return_val_if_fail(string != NULL, (CK_ULONG)-1);

    const auto *row = static_cast<const tessik_constant *>(tessik_dict_get(reversed, string));
    return row != nullptr ? row->number : (CK_ULONG)-1;
}
