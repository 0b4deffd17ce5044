/* path: helpers for file-system paths held as NUL-terminated texts.
 *
 * The only separator is '/'. Nothing here touches the file system, except
 * that tessik_path_expand reads the environment and the user database.
 * Every function that returns a text returns a new allocation that the
 * caller frees with free(). A NULL argument is reported through the
 * precondition reporter (debug.h) and answered with NULL, false or
 * nothing. */
#ifndef TESSIK_PATH_H
#define TESSIK_PATH_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TESSIK_SENTINEL __attribute__((sentinel))
#else
#define TESSIK_SENTINEL
#endif

/* tessik_path_base: the last component of `path`, trailing separators
 * ignored: "/usr/lib/" gives "lib", "name" gives "name", "/" and "" give
 * "". NULL when allocation fails. */
char *tessik_path_base(const char *path);

/* tessik_path_absolute: true when `path` starts with '/'. */
bool tessik_path_absolute(const char *path);

/* tessik_path_build: joins the components `path`, ... with single '/'
 * separators. The list ends with a NULL pointer.
 * WARNING: forgetting the NULL reads past the arguments.
 * A leading run of separators of the first text that contributes anything
 * becomes one '/', trailing separators are dropped (a first text of only
 * separators gives "/"), and empty components are skipped: "/" and "a" give
 * "/a", "a/" and "/b/" give "a/b", "" and "b" give "b". "." and ".." are
 * kept as they are. NULL, reported, when allocation fails or the total size
 * would overflow. */
char *tessik_path_build(const char *path, ...) TESSIK_SENTINEL;

/* tessik_path_expand: `path` with a leading "~" (followed by '/' or
 * nothing) replaced by the home directory: XDG_CONFIG_HOME, when set and
 * not empty, for "~/.config" and what lies below it; otherwise HOME, when
 * set and not empty; otherwise the home directory of the current user from
 * the user database. Other paths ("~user/x", "a~") are copied unchanged.
 * Returns NULL with errno set when no home directory can be found: EPERM,
 * silently, in a process running with elevated privileges (whose
 * environment is not to be trusted); ESRCH or the lookup's own error, with
 * a message (message.h), when the user database has no entry. NULL also
 * when allocation fails. */
char *tessik_path_expand(const char *path);

/* tessik_path_parent: the directory above the last component of `path`:
 * "/a/b/c" gives "/a/b", "/a//b//" gives "/a", "/a" gives "/", and "a/b"
 * gives "a". NULL when the text names no parent: "/", "//", "", and a
 * relative path of one component ("a", "a/"). NULL, reported, when
 * allocation fails. */
char *tessik_path_parent(const char *path);

/* tessik_path_prefix: true when `prefix` names a directory above `string`:
 * the string starts with the prefix and a '/' follows it there. "/a/b"
 * under "/a" is true, "/ab" under "/a" and "/a" under "/a" are false. The
 * empty prefix is true for every non-empty absolute path; the prefix "/" is
 * true for no path that starts with a single '/'. */
bool tessik_path_prefix(const char *string, const char *prefix);

/* tessik_path_canon: replaces, in place, every character of `name` that is
 * not an ASCII letter, a digit, '.', '-' or '_' by '_'. The length never
 * changes; separators are replaced too. */
void tessik_path_canon(char *name);

/* tessik_path_encode: `path` percent-encoded (url.h), keeping letters,
 * digits, ".-_/" and the backslash: "/a b" gives "/a%20b". NULL, reported,
 * when allocation fails. */
char *tessik_path_encode(const char *path);

/* tessik_path_decode: `path` percent-decoded (url.h), nothing skipped.
 * NULL for a malformed escape ("/a%2") and, reported, when allocation
 * fails or `path` is NULL. */
char *tessik_path_decode(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_PATH_H */
