/* path: see path.h. */
#include "path.h"

#include "buffer.h"
#include "compat.h"
#include "debug.h"
#include "message.h"
#include "url.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace
{

struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};

/* A copy of the first `length` bytes of `text`, NUL-terminated; NULL when
 * allocation fails. */
char *copy_text(const char *text, size_t length) noexcept
{
    char *copy = static_cast<char *>(tessik_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

/* The home directory from the user database, copied; NULL with errno set
 * (and a message) when the current user has no entry. */
char *home_from_user_database(const char *rest) noexcept
{
    struct passwd pws;
    struct passwd *pwd = nullptr;
    char buf[1024];
    const uid_t uid = getuid();

    errno = 0;
    const int ret = getpwuid_r(uid, &pws, buf, sizeof buf, &pwd);
    if (pwd == nullptr) {
        const int error = (ret == 0) ? ESRCH : ret;
        tessik_message_err(error, "couldn't lookup home directory for user %d",
                           static_cast<int>(uid));
        errno = error;
        return nullptr;
    }
    return tessik_path_build(pwd->pw_dir, rest, NULL);
}

/* `remainder` is what follows the "~" of a path. */
char *expand_homedir(const char *remainder) noexcept
{
    /* The environment of a set-user-ID or otherwise privileged process
     * belongs to whoever started it, so no home directory is made up from
     * it. */
    if (getauxval(AT_SECURE) != 0) {
        errno = EPERM;
        return nullptr;
    }

    while (*remainder == '/')
        ++remainder;
    if (*remainder == '\0') remainder = nullptr;

    static constexpr char CONFIG[] = ".config";
    constexpr size_t CONFIG_LEN = sizeof CONFIG - 1;
    if (remainder != nullptr && strncmp(remainder, CONFIG, CONFIG_LEN) == 0 &&
        (remainder[CONFIG_LEN] == '/' || remainder[CONFIG_LEN] == '\0')) {
        const char *env = getenv("XDG_CONFIG_HOME");
        if (env != nullptr && env[0] != '\0') {
            const char *below = remainder + CONFIG_LEN;
            if (*below == '/') ++below;
            return tessik_path_build(env, below, NULL);
        }
    }

    const char *env = getenv("HOME");
    if (env != nullptr && env[0] != '\0') return tessik_path_build(env, remainder, NULL);

    return home_from_user_database(remainder);
}

} // namespace

extern "C" {

char *tessik_path_base(const char *path)
{
    return_val_if_fail(path != NULL, NULL);

    const char *end = path + strlen(path);
    while (end != path && end[-1] == '/')
        --end;
    const char *beg = end;
    while (beg != path && beg[-1] != '/')
        --beg;
    return copy_text(beg, static_cast<size_t>(end - beg));
}

bool tessik_path_absolute(const char *path)
{
    return_val_if_fail(path != NULL, false);
    return path[0] == '/';
}

char *tessik_path_build(const char *path, ...)
{
    return_val_if_fail(path != NULL, NULL);

    /* Every component may need a separator before it, and the text a NUL. */
    size_t len = 1;
    va_list va;
    va_start(va, path);
    for (const char *part = path; part != nullptr; part = va_arg(va, const char *)) {
        const size_t num = strlen(part);
        if (num >= SIZE_MAX - 1 - len) {
            va_end(va);
            return_val_if_reached(NULL);
        }
        len += num + 1;
    }
    va_end(va);

    std::unique_ptr<char, FreeDeleter> owned{static_cast<char *>(tessik_malloc(len + 1))};
    char *built = owned.get();
    return_val_if_fail(built != NULL, NULL);

    size_t at = 0;
    va_start(va, path);
    for (const char *part = path; part != nullptr; part = va_arg(va, const char *)) {
        size_t num = strlen(part);

        if (at == 0) {
            /* A leading run of separators stands for the root, once. */
            while (num > 1 && part[0] == '/' && part[1] == '/') {
                ++part;
                --num;
            }
        } else {
            while (num > 0 && part[0] == '/') {
                ++part;
                --num;
            }
        }

        /* The root itself is kept when it is all the text there is so far. */
        const size_t keep = (at == 0) ? 1 : 0;
        while (num > keep && part[num - 1] == '/')
            --num;

        if (at != 0) {
            if (num == 0) continue;
            if (built[at - 1] != '/') {
                tessik_assert(at < len);
                built[at++] = '/';
            }
        }

        tessik_assert(at + num < len);
        memcpy(built + at, part, num);
        at += num;
    }
    va_end(va);

    tessik_assert(at < len);
    built[at] = '\0';
    return owned.release();
}

char *tessik_path_expand(const char *path)
{
    return_val_if_fail(path != NULL, NULL);

    if (path[0] == '~' && (path[1] == '/' || path[1] == '\0')) return expand_homedir(path + 1);
    return copy_text(path, strlen(path));
}

char *tessik_path_parent(const char *path)
{
    return_val_if_fail(path != NULL, NULL);

    /* An absolute path keeps its leading '/' however far the scan goes, so
     * the scan stops short of it; a relative one is scanned whole, so that
     * "a/b" gives "a" and a single component has no parent. */
    const char *floor = (path[0] == '/') ? path + 1 : path;
    const char *e = path + strlen(path);

    while (e > floor && e[-1] == '/')
        --e;
    if (e <= floor) return nullptr;

    while (e > floor && e[-1] != '/')
        --e;
    while (e > floor && e[-1] == '/')
        --e;

    char *parent;
    if (e > floor)
        parent = copy_text(path, static_cast<size_t>(e - path));
    else if (floor != path)
        parent = copy_text("/", 1);
    else
        return nullptr;
    return_val_if_fail(parent != NULL, NULL);
    return parent;
}

bool tessik_path_prefix(const char *string, const char *prefix)
{
    return_val_if_fail(string != NULL, false);
    return_val_if_fail(prefix != NULL, false);

    const size_t a = strlen(string);
    const size_t b = strlen(prefix);
    return a > b && strncmp(string, prefix, b) == 0 && string[b] == '/';
}

void tessik_path_canon(char *name)
{
    return_if_fail(name != NULL);

    static constexpr char SAFE[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    for (char *p = name; *p != '\0'; ++p) {
        if (strchr(SAFE, *p) == nullptr) *p = '_';
    }
}

char *tessik_path_encode(const char *path)
{
    return_val_if_fail(path != NULL, NULL);

    const size_t length = strlen(path);
    tessik_buffer buf;
    if (!tessik_buffer_init_null(&buf, length)) {
        tessik_buffer_uninit(&buf);
        return_val_if_reached(NULL);
    }

    const auto *start = reinterpret_cast<const unsigned char *>(path);
    tessik_url_encode(start, start + length,
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_/\\", &buf);
    if (!tessik_buffer_ok(&buf)) {
        tessik_buffer_uninit(&buf);
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "tessik_buffer_ok (&buf)", __func__);
        return nullptr;
    }

    char *encoded = static_cast<char *>(tessik_buffer_steal(&buf, nullptr));
    tessik_buffer_uninit(&buf);
    return encoded;
}

char *tessik_path_decode(const char *path)
{
    return_val_if_fail(path != NULL, NULL);
    return reinterpret_cast<char *>(tessik_url_decode(path, path + strlen(path), "", nullptr));
}

} // extern "C"
