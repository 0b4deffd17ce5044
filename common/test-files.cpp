/* test-files: scratch directories and files, set-group-id copies and child
 * processes for test programs; see test.h.
 *
 * A test program cannot go on sensibly when its scratch space fails, so
 * none of these reports a failure to its caller: each prints a "# " line
 * naming the path and stops the program with an assertion failure. */
#include "test.h"

#include "compat.h"
#include "path.h"
#include "test-internal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using tessik_test_internal::format_text;

/* The groups a set-group-id copy can be given are read from at most this
 * many supplementary groups. */
constexpr int MAX_GROUPS = 128;

/* "directory/name", or the whole path `name` when there is no directory; a
 * new text the caller frees. */
char *file_path(const char *directory, const char *name) noexcept
{
    char *path = directory ? format_text("%s/%s", directory, name) : format_text("%s", name);
    test_assert(path != NULL);
    return path;
}

/* Writes the whole of `path` into the open descriptor `fd`. */
void copy_file(const char *path, int fd) noexcept
{
    void *data = nullptr;
    size_t size = 0;
    tessik_mmap *mmap = tessik_mmap_open(path, nullptr, &data, &size);
    test_assert(mmap != NULL);
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t written = write(fd, p, size);
        if (written < 0 && errno == EINTR) continue;
        test_assert(written >= 0);
        p += written;
        size -= static_cast<size_t>(written);
    }
    tessik_mmap_close(mmap);
}

} // namespace

extern "C" {

char *tessik_test_directory(const char *prefix)
{
    char *templ = format_text("%s.XXXXXX", prefix);
    if (!templ) test_assert_not_reached();

    /* secure_getenv: a privileged test must not be pointed elsewhere. */
    const char *tmp = secure_getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = "/tmp";

    char *directory = tessik_path_build(tmp, templ, (const char *)NULL);
    test_assert(directory != NULL);
    free(templ);

    if (!mkdtemp(directory)) {
        printf("# couldn't create temp directory: %s: %s\n", directory, strerror(errno));
        free(directory);
        test_assert_not_reached();
    }
    return directory;
}

void tessik_test_file_write(const char *directory, const char *name, const void *contents,
                            size_t length)
{
    char *path = file_path(directory, name);
    FILE *f = fopen(path, "wb");
    if (!f) {
        printf("# couldn't open file for writing: %s: %s\n", path, strerror(errno));
        free(path);
        test_assert_not_reached();
    }

    size_t written = length ? fwrite(contents, 1, length, f) : 0;
    int error = written < length ? errno : 0;
    if (fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
    if (written < length || error != 0) {
        printf("# couldn't write to file: %s: %s\n", path, strerror(error ? error : EIO));
        free(path);
        test_assert_not_reached();
    }
    free(path);
}

void tessik_test_file_delete(const char *directory, const char *name)
{
    char *path = file_path(directory, name);
    if (unlink(path) < 0) {
        printf("# Couldn't delete file: %s\n", path);
        free(path);
        test_assert_not_reached();
    }
    free(path);
}

void tessik_test_directory_delete(const char *directory)
{
    /* O_NOFOLLOW: a symbolic link given here, or put in place of a
     * subdirectory after its lstat below, is never walked; the files it
     * points to lie outside the tree. */
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        printf("# Couldn't open directory: %s\n", directory);
        test_assert_not_reached();
    }

    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char *path = file_path(directory, entry->d_name);
        /* lstat: a symbolic link is removed itself; following it would
         * delete what lies outside the tree. */
        struct stat sb;
        if (lstat(path, &sb) < 0) test_assert_not_reached();
        if (S_ISDIR(sb.st_mode))
            tessik_test_directory_delete(path);
        else
            tessik_test_file_delete(directory, entry->d_name);
        free(path);
    }
    closedir(dir);

    if (rmdir(directory) < 0) {
        printf("# Couldn't remove directory: %s\n", directory);
        test_assert_not_reached();
    }
}

char *tessik_test_copy_setgid(const char *path, const char *directory)
{
    /* Without knowing the file system there is no telling whether the
     * set-group-id bit would mean anything there: decline, as for nosuid. */
    struct statvfs sv;
    if (statvfs(directory, &sv) < 0) {
        fprintf(stderr, "cannot perform setgid test: couldn't examine the file system of %s: %s\n",
                directory, strerror(errno));
        return nullptr;
    }
    if (sv.f_flag & ST_NOSUID) {
        fputs("cannot perform setgid test on nosuid filesystem\n", stderr);
        return nullptr;
    }

    /* The copy must run with a group the process would not have anyway. */
    gid_t groups[MAX_GROUPS];
    int n_groups = getgroups(MAX_GROUPS, groups);
    gid_t group = 0;
    if (n_groups >= 0) {
        gid_t real = getgid();
        int i = 0;
        while (i < n_groups && groups[i] == real)
            i++;
        if (i == n_groups) {
            fputs("# no suitable group, skipping test\n", stderr);
            return nullptr;
        }
        group = groups[i];
    }

    char *copy = format_text("%s/test-setgid.XXXXXX", directory);
    if (!copy) test_assert_not_reached();
    int fd = mkstemp(copy);
    test_assert(fd >= 0);

    copy_file(path, fd);

    /* Owner and group first: changing them clears the set-id bits. */
    if (fchown(fd, getuid(), group) < 0) test_assert_not_reached();
    if (fchmod(fd, 02750) < 0) test_assert_not_reached();
    if (close(fd) < 0) test_assert_not_reached();
    return copy;
}

int tessik_test_run_child(const char *const *argv, bool quiet)
{
    /* What the parent printed must not be printed again by the child, nor
     * appear after what the child prints. */
    fflush(stdout);
    fflush(stderr);

    pid_t child = fork();
    test_assert(child >= 0);
    if (child == 0) {
        if (quiet) close(STDOUT_FILENO);
        execv(argv[0], const_cast<char *const *>(argv));
        test_assert_not_reached();
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) test_assert_not_reached();
    }
    /* The assertion texts are part of what the harness reports. */
    // clang-format off
    test_assert(!WIFSIGNALED (status));
    test_assert(WIFEXITED (status));
    // clang-format on
    return WEXITSTATUS(status);
}

} // extern "C"
