/* constants: name tables for the numeric constants of PKCS #11 and of the
 * vendor extensions the library knows, so that values can be shown by name
 * and names typed by a person can be turned back into numbers.
 *
 * Each table is an array of rows in ascending order of `number`, no number
 * twice, closed by a row whose number is all ones ((CK_ULONG)-1) and whose
 * name and nicknames are NULL. Across the eleven tables every name and every
 * nickname is different, so a reverse dictionary never has to choose. The
 * build refuses tables that break any of this.
 *
 * WARNING: one value may stand for different constants in different tables
 * (0xCE534351 is CKA_NSS_URL, CKO_NSS_CRL, CKT_NSS_TRUSTED and
 * CKK_NSS_PKCS8). Always look a value up in the table of its kind. */
#ifndef TESSIK_CONSTANTS_H
#define TESSIK_CONSTANTS_H

#include <stdbool.h>
#include <stddef.h>

#include "dict.h"
#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One constant: its value, its full name ("CKA_LABEL") and its short
 * lower-case nicknames ("label"), in order, ended by the first NULL slot.
 * At most two nicknames are used; many rows have none. */
typedef struct {
    CK_ULONG number;
    const char *name;
    const char *nicks[4];
} tessik_constant;

/* The tables. Their rows are constant data; never modify or free them. */
extern const tessik_constant tessik_constant_types[];      /* CKA_* attribute types */
extern const tessik_constant tessik_constant_classes[];    /* CKO_* object classes */
extern const tessik_constant tessik_constant_trusts[];     /* CKT_NSS_* trust values */
extern const tessik_constant tessik_constant_certs[];      /* CKC_* certificate types */
extern const tessik_constant tessik_constant_keys[];       /* CKK_* key types */
extern const tessik_constant tessik_constant_asserts[];    /* CKT_X_* assertion types */
extern const tessik_constant tessik_constant_categories[]; /* certificate categories */
extern const tessik_constant tessik_constant_mechanisms[]; /* CKM_* mechanism types */
extern const tessik_constant tessik_constant_states[];     /* CKS_* session states */
extern const tessik_constant tessik_constant_users[];      /* CKU_* user types */
extern const tessik_constant tessik_constant_returns[];    /* CKR_* return values */

/* tessik_constant_name: the name of the row of `table` whose number is
 * `value`, or NULL when the table has no such row. `table` must be one of
 * the eleven tables above; any other pointer is reported as unreachable and
 * gives NULL. The text points into the table: never free it. */
const char *tessik_constant_name(const tessik_constant *table, CK_ULONG value);

/* tessik_constant_nick: the first nickname of the row of `table` whose
 * number is `value`, or NULL when the table has no such row or the row has
 * no nickname (every row of the states, users and returns tables, and
 * CKM_DSA and CKM_RC4). Otherwise as tessik_constant_name. */
const char *tessik_constant_nick(const tessik_constant *table, CK_ULONG value);

/* TESSIK_CONSTANT_SHOWN: room for the text of tessik_constant_show, NUL
 * included: the longest name of the tables (36 bytes), or a prefix of at
 * most 8 bytes, "0x" and 16 hex digits. */
#define TESSIK_CONSTANT_SHOWN 40

/* tessik_constant_show: how the lines of the library and the token show a
 * constant of `table`: its name, or, where the table has none (vendor codes
 * and mechanisms), `prefix` (such as "CKA_"; "" for none, at most 8 bytes)
 * followed by the number as "0x%08lX" text. Returns the name, which points
 * into the table, or `room`, which receives the text; `room` has
 * TESSIK_CONSTANT_SHOWN bytes. `table` as for tessik_constant_name. */
const char *tessik_constant_show(const tessik_constant *table, CK_ULONG value, const char *prefix,
                                 char *room);

/* tessik_constant_kind: what the constants of `table` are, with an article,
 * for a line that names what was expected: "an object class", "a
 * certificate type", "a certificate category", "a key type", "an assertion
 * type", "a trust value" for the tables tessik_constant_value_table gives,
 * "a constant" for any other. */
const char *tessik_constant_kind(const tessik_constant *table);

/* tessik_constant_reverse: a new dictionary from text to row over all
 * eleven tables: from every nickname when `nicks` is true (394 keys), from
 * every name and older name when it is false (500 keys: the older names
 * are CKA_ECDSA_PARAMS for CKA_EC_PARAMS, CKK_ECDSA for CKK_EC and
 * CKK_CAST5 for CKK_CAST128). Returns NULL, after a report,
 * when memory runs out. The caller releases the dictionary with
 * tessik_dict_free; its keys and values point into the tables and are not
 * freed with it. */
tessik_dict *tessik_constant_reverse(bool nicks);

/* tessik_constant_resolve: the number of the row that `string` names in a
 * dictionary made by tessik_constant_reverse (exact, case-sensitive match),
 * or all ones ((CK_ULONG)-1) when the text is not a key. A NULL dictionary
 * or text is reported and also gives all ones. */
CK_ULONG tessik_constant_resolve(tessik_dict *reversed, const char *string);

/* tessik_constant_find: the row of `table` that the `length` bytes at
 * `text` name exactly: the row's name, one of its nicknames, or an older
 * name of it (as for tessik_constant_reverse). NULL when none does (a text
 * with a NUL byte never does). `table` must be one of the eleven tables;
 * any other pointer is reported as unreachable and gives NULL, as does a
 * NULL text with a non-zero length, after its report. The row stays the
 * table's. */
const tessik_constant *tessik_constant_find(const tessik_constant *table, const char *text,
                                            size_t length);

/* tessik_constant_value_table: the table whose constants an attribute of
 * `type` holds as its CK_ULONG value, so that the value is shown, and may
 * be typed, by name: tessik_constant_classes for CKA_CLASS,
 * tessik_constant_certs for CKA_CERTIFICATE_TYPE,
 * tessik_constant_categories for CKA_CERTIFICATE_CATEGORY,
 * tessik_constant_keys for CKA_KEY_TYPE, tessik_constant_asserts for
 * CKA_X_ASSERTION_TYPE, and tessik_constant_trusts for the fifteen trust
 * attributes CKA_TRUST_DIGITAL_SIGNATURE to CKA_TRUST_TIME_STAMPING. NULL
 * for every other type. */
const tessik_constant *tessik_constant_value_table(CK_ATTRIBUTE_TYPE type);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_CONSTANTS_H */
