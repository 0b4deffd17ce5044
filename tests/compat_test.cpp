/* String, memory, character and system helpers. This file also builds
 * against the library's own fallbacks for the helpers that the system
 * library has (TESSIK_HAVE_* set to 0), so both are held to one contract. */
#include "compat.h"

#include "debug.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
/* The overflow checks hand reallocarray a size that cannot exist; the
 * address sanitizer's own reallocarray must answer NULL as the system
 * library does, instead of stopping the program. */
extern "C" const char *__asan_default_options(void);
// The sanitizer runtime finds this function by its name at start-up, so the name and the C linkage
// must stay as they are.
extern "C" const char *__asan_default_options(void)
{
    return "allocator_may_return_null=1";
}
#endif

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The helpers return memory from the malloc family, which must go back through free and not
// delete. unique_ptr does not call this for a null pointer.
struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

// Switches the failure setting off after the test, even when an ASSERT ended it early; otherwise
// allocations in later tests could fail. Tests that do not set it use plain TEST.
class Compat : public testing::Test
{
  protected:
    void TearDown() override { tessik_alloc_fail_after(-1); }
};

TEST(AsciiCase, MapsOnlyAsciiLetters)
{
    struct Case {
        int in, upper, lower;
    };
    // The rows sit on both sides of each letter range. 0xE9 and 0xC9 are letters in Latin-1 but
    // not in ASCII, -1 is EOF, and 0x161 has the low byte of 'a' (0x61): cutting the argument down
    // to a byte would wrongly turn it into 0x41.
    constexpr Case cases[] = {
        {0x40, 0x40, 0x40}, {0x41, 0x41, 0x61},    {0x5A, 0x5A, 0x7A}, {0x5B, 0x5B, 0x5B},
        {0x60, 0x60, 0x60}, {0x61, 0x41, 0x61},    {0x7A, 0x5A, 0x7A}, {0x7B, 0x7B, 0x7B},
        {0xE9, 0xE9, 0xE9}, {0xC9, 0xC9, 0xC9},    {0, 0, 0},          {-1, -1, -1},
        {'0', '0', '0'},    {0x161, 0x161, 0x161},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.upper, tessik_ascii_toupper(c.in));
        EXPECT_EQ(c.lower, tessik_ascii_tolower(c.in));
    }
}

TEST_F(Compat, Memdup)
{
    // A null source gives NULL whatever the size, so callers can pass an optional block straight
    // on.
    EXPECT_EQ(nullptr, memdup(nullptr, 5));
    EXPECT_EQ(nullptr, memdup(nullptr, 0));

    // The zero in the middle shows that the copy goes by size and does not stop at a NUL.
    const unsigned char bytes[] = {1, 0, 2, 0xff};
    Owned<unsigned char> copy{static_cast<unsigned char *>(memdup(bytes, sizeof bytes))};
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(bytes, copy.get());
    EXPECT_EQ(0, memcmp(bytes, copy.get(), sizeof bytes));

    tessik_alloc_fail_after(0);
    EXPECT_EQ(nullptr, memdup(bytes, sizeof bytes));
}

TEST_F(Compat, Strndup)
{
    struct Case {
        const char *text;
        size_t n;
        const char *expected;
    };
    // `n` is an upper bound: the shorter of the text and `n` decides, and the result is terminated
    // even for 0.
    constexpr Case cases[] = {
        {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"", 4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.n);
        Owned<char> copy{strndup(c.text, c.n)};
        ASSERT_NE(nullptr, copy);
        EXPECT_STREQ(c.expected, copy.get());
#if !TESSIK_HAVE_STRNDUP
        /* Our own allocates n + 1 bytes, zero-filled behind a shorter text. */
        for (size_t i = strlen(c.expected); i <= c.n; ++i)
            EXPECT_EQ('\0', copy.get()[i]) << i;
#endif
    }
    /* The text need not be terminated within n. */
    const char unterminated[3] = {'x', 'y', 'z'};
    // The array ends right after 'z', so looking for a terminator beyond `n` would read outside
    // it.
    Owned<char> copy{strndup(unterminated, 3)};
    EXPECT_STREQ("xyz", copy.get());
#if !TESSIK_HAVE_STRNDUP
    // Limited to the library's own version, because the system's strndup allocates inside the C
    // library, where the failure setting has no effect.
    tessik_alloc_fail_after(0);
    EXPECT_EQ(nullptr, strndup("abc", 5));
#endif
}

TEST_F(Compat, Reallocarray)
{
    // 4 x 2 is 8 bytes, exactly "1234567" with its NUL; growing to 32 must carry them over.
    char *block = static_cast<char *>(reallocarray(nullptr, 4, 2));
    ASSERT_NE(nullptr, block);
    memcpy(block, "1234567", 8);
    char *grown = static_cast<char *>(reallocarray(block, 8, 4));
    ASSERT_NE(nullptr, grown);
    block = grown;
    EXPECT_STREQ("1234567", block);

    /* An overflowing product: ENOMEM, NULL, and the old block still ours.
     * The block goes in through a volatile copy: the compiler would take
     * any later use of it for a use after a successful reallocation. */
    struct Case {
        size_t count, size;
    };
    // Without an overflow check these products would wrap: 2 x (SIZE_MAX / 2 + 1) to 0, SIZE_MAX x
    // SIZE_MAX to 1 and SIZE_MAX x 2 to SIZE_MAX - 1. The first two would then pass for tiny
    // requests.
    constexpr Case overflows[] = {{2, SIZE_MAX / 2 + 1}, {SIZE_MAX, SIZE_MAX}, {SIZE_MAX, 2}};
    for (const auto &c : overflows) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        char *volatile in = block;
        errno = 0;
        void *out = reallocarray(in, c.count, c.size);
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(ENOMEM, errno);
        // Should the call succeed against expectation, the old block is gone; following the new
        // one keeps the later compare and free valid.
        if (out) block = static_cast<char *>(out);
    }
    EXPECT_STREQ("1234567", block);
    free(block);

    /* Count 0 is no overflow, whatever the size: realloc with size 0. */
    errno = 0;
    volatile size_t huge = SIZE_MAX; /* hidden from the compiler's size checks */
    // Both NULL and a minimal block are valid answers here, and free takes either, so the test
    // looks at errno alone.
    void *empty = reallocarray(nullptr, 0, huge);
    EXPECT_NE(ENOMEM, errno);
    free(empty);
}

TEST(Strnstr, BoundedSearch)
{
    // 14 characters, with "gvomwl" at index 7 and a second 'f' at 4, so that a first partial match
    // has to be given up.
    const char *text = "fqxbfg-gvomwl:";
    struct Case {
        const char *pattern;
        size_t limit;
        long index; /* -1: not found */
    };
    // A match must lie wholly within the limit: "gvomwl" covers 7 to 12, so 13 finds it and 12
    // does not. An empty pattern matches at the start even with limit 0. SIZE_MAX is a valid
    // limit, so an end address computed as text + limit would overflow.
    constexpr Case cases[] = {
        {"gvomwl", 13, 7},
        {"gvomwl", 12, -1},
        {"gvomwl", 100, 7},
        {"prefix", 14, -1},
        {"", 0, 0},
        {"", 14, 0},
        {"f", 0, -1},
        {"f", 1, 0},
        {"fg", 6, 4},
        {"fg", 5, -1},
        {":", 14, 13},
        {":", 13, -1},
        {"fqxbfg-gvomwl:", 14, 0},
        {"fqxbfg-gvomwl:x", 15, -1},
        {"wl:", SIZE_MAX, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.pattern << "\" limit " << c.limit);
        const char *found = strnstr(text, c.pattern, c.limit);
        if (c.index < 0)
            EXPECT_EQ(nullptr, found);
        else
            EXPECT_EQ(text + c.index, found);
    }

    /* The scan stops at the text's end even when the limit goes further. */
    const char buffer[] = {'a', 'b', '\0', 'c', 'd', '\0'};
    // "cd" is inside the limit but behind the first NUL, so it does not belong to the text.
    EXPECT_EQ(nullptr, strnstr(buffer, "cd", sizeof buffer));
    EXPECT_EQ(buffer + 1, strnstr(buffer, "b", sizeof buffer));
}

/* NULL alone is a valid call, which the sentinel check cannot tell. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
char *strconcat_nothing()
{
    return strconcat(nullptr);
}
#pragma GCC diagnostic pop

TEST_F(Compat, Strconcat)
{
    struct Case {
        Owned<char> got;
        const char *expected;
    };
    // The list ends at a null pointer, and the cast matters: in a variadic call a bare NULL may be
    // passed as an integer of another width. Empty pieces do not end the list.
    Case cases[] = {
        {Owned<char>{strconcat("a", "bc", (char *)NULL)}, "abc"},
        {Owned<char>{strconcat_nothing()}, ""},
        {Owned<char>{strconcat("only", (char *)NULL)}, "only"},
        {Owned<char>{strconcat("", "x", "", "yz", "", (char *)NULL)}, "xyz"},
        {Owned<char>{strconcat("a", "b", "c", "d", "e", "f", "g", (char *)NULL)}, "abcdefg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_NE(nullptr, c.got);
        EXPECT_STREQ(c.expected, c.got.get());
    }

    tessik_alloc_fail_after(0);
    CaptureStderr();
    EXPECT_EQ(nullptr, strconcat("a", "b", (char *)NULL));
    EXPECT_EQ("", GetCapturedStderr()) << "running out of memory is not a broken precondition";
}

// For a process without raised privileges secure_getenv gives the same answers as getenv.
TEST(SecureGetenv, ReadsTheEnvironment)
{
    setenv("TESSIK_COMPAT_PROBE", "value", 1);
    ASSERT_NE(nullptr, secure_getenv("TESSIK_COMPAT_PROBE"));
    EXPECT_STREQ("value", secure_getenv("TESSIK_COMPAT_PROBE"));
    unsetenv("TESSIK_COMPAT_PROBE");
    EXPECT_EQ(nullptr, secure_getenv("TESSIK_COMPAT_PROBE"));
}

#ifdef TESSIK_COMPAT_CHILD
/* Runs the child, installed set-user-ID to another user, and returns what
 * it printed; empty when this system cannot run such a child. */
std::string run_setuid_child(std::string *why)
{
    // Each way out that sets `why` also returns an empty string, and the caller turns that into a
    // skipped test instead of a failed one.
    if (geteuid() != 0) {
        *why = "needs root to give a program another owner";
        return "";
    }
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/compat-setuid.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `dir` holds the real name from here on.
    if (!mkdtemp(dir.data())) {
        *why = "no temporary directory";
        return "";
    }
    std::string copy = dir + "/child";
    std::string result;
    std::string cmd = "cp '" TESSIK_COMPAT_CHILD "' '" + copy + "'";
    // The directory is opened up because mkdtemp makes it accessible to its owner only. chown has
    // to come before chmod, since changing the owner can clear the set-user-ID bit.
    if (chmod(dir.c_str(), 0755) == 0 && system(cmd.c_str()) == 0 &&
        chown(copy.c_str(), 65534, 65534) == 0 && chmod(copy.c_str(), 04755) == 0) {
        // Set in this process because the shell started by popen, and the child in turn, inherit
        // the environment.
        setenv("TESSIK_COMPAT_PROBE", "set", 1);
        std::string run = "'" + copy + "' TESSIK_COMPAT_PROBE";
        FILE *out = popen(run.c_str(), "r");
        char line[256] = "";
        if (out) {
            if (!fgets(line, sizeof line, out)) line[0] = '\0';
            pclose(out);
        }
        unsetenv("TESSIK_COMPAT_PROBE");
        result = line;
        // A prefix test. The copy may run as "plain", for instance on a file system mounted
        // nosuid; the run then says nothing about secure_getenv and is thrown away.
        if (result.rfind("privileged", 0) != 0) {
            *why = "set-user-ID programs do not run privileged here";
            result.clear();
        }
    } else {
        *why = "could not install a set-user-ID copy";
    }
    // Done for a failed copy too, where unlink finds nothing. The file must go first, as rmdir
    // removes empty directories only.
    unlink(copy.c_str());
    rmdir(dir.c_str());
    return result;
}

TEST(SecureGetenv, HidesTheEnvironmentFromPrivilegedProcesses)
{
    std::string why;
    std::string out = run_setuid_child(&why);
    if (out.empty()) GTEST_SKIP() << why;
    // The variable was set to "set" for the child, so "(null)" shows that it was withheld and not
    // just absent.
    EXPECT_EQ("privileged (null)\n", out);
}
#endif

TEST(Getprogname, ShortNameOrResolvedExecutable)
{
    // Given a null buffer, realpath allocates the result, which Owned then frees.
    Owned<char> exe{realpath("/proc/self/exe", nullptr)};
    ASSERT_NE(nullptr, exe);
    std::string base = strrchr(exe.get(), '/') + 1;
    std::string exe_path = exe.get();
    std::string with_suffix = exe_path + "-later";

    char *saved_name = program_invocation_name;
    char *saved_short = program_invocation_short_name;
    struct Case {
        const char *name;
        const char *short_name;
        std::string expected;
    };
    char other[] = "other";
    // The short name "other" shows which source was used. A name that starts with the executable's
    // resolved path, even with more text behind it, gives the executable's base name; other names,
    // relative or absolute, give the short name.
    const Case cases[] = {
        {"relative/prog", "prog", "prog"},        {"prog", "prog", "prog"},
        {exe_path.c_str(), other, base},          {with_suffix.c_str(), other, base},
        {"/nonexistent/place/abc", "abc", "abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // These are globals of the C library. They are put back right after the call and before
        // the checks, because a failing ASSERT leaves the function at once.
        program_invocation_name = const_cast<char *>(c.name);
        program_invocation_short_name = const_cast<char *>(c.short_name);
        const char *got = getprogname();
        program_invocation_name = saved_name;
        program_invocation_short_name = saved_short;
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(c.expected, got);
    }
}

TEST(GetprognameDeathTest, NeedsTheInvocationName)
{
    // In this style the test binary is started again to run the statement, so the name is set to
    // null in the child process and the parent keeps its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            program_invocation_name = nullptr;
            getprogname();
        },
        "compat\\.cpp:[0-9]+: getprogname: Assertion `name' failed\\.");
}

// Returning 0 keeps the walk going; another value would end it early and leave the set incomplete.
int collect_fd(void *data, int fd)
{
    static_cast<std::set<int> *>(data)->insert(fd);
    return 0;
}

std::set<int> open_fds()
{
    std::set<int> fds;
    EXPECT_EQ(0, fdwalk(collect_fd, &fds));
    return fds;
}

TEST(Fdwalk, VisitsOpenDescriptors)
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::set<int> fds = open_fds();
    EXPECT_EQ(1u, fds.count(fd));
    /* Every number visited is open, so the walk's own descriptor is not. */
    for (int n : fds)
        EXPECT_NE(-1, fcntl(n, F_GETFD)) << n;
    close(fd);
    // The number is gone after the close, so the walk reports the present state and not every
    // number up to some limit.
    EXPECT_EQ(0u, open_fds().count(fd));
}

TEST(Fdwalk, StopsAtTheFirstNonZeroResult)
{
    struct Probe {
        int target;
        int calls_after;
        bool hit;
    };
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Probe probe{fd, 0, false};
    int ret = fdwalk(
        [](void *data, int n) -> int {
            auto *p = static_cast<Probe *>(data);
            // Comes before the comparison, so the call that hits the target is not counted as one
            // made after it.
            if (p->hit) p->calls_after++;
            if (n == p->target) {
                p->hit = true;
                return 7;
            }
            return 0;
        },
        &probe);
    close(fd);
    EXPECT_EQ(7, ret);
    EXPECT_TRUE(probe.hit);
    EXPECT_EQ(0, probe.calls_after);
}

TEST(RecursiveMutex, MayBeTakenTwiceByItsHolder)
{
    pthread_mutex_t mutex;
    tessik_recursive_mutex_init(&mutex);
    ASSERT_EQ(0, pthread_mutex_lock(&mutex));
    EXPECT_EQ(0, pthread_mutex_trylock(&mutex));
    EXPECT_EQ(0, pthread_mutex_unlock(&mutex));
    EXPECT_EQ(0, pthread_mutex_unlock(&mutex));
    /* Fully released: an error-checking unlock now fails. (The thread
     * sanitizer reports that unlock as the misuse it is, so its build does
     * not make it.) */
#if !defined(__SANITIZE_THREAD__)
    EXPECT_NE(0, pthread_mutex_unlock(&mutex));
#endif
    EXPECT_EQ(0, pthread_mutex_destroy(&mutex));
}

TEST_F(Compat, DynamicLoaderErrors)
{
    // Clears an error that earlier code may have left pending, so that the next check starts from
    // none.
    dlerror();
    EXPECT_EQ(nullptr, tessik_dl_error());

    EXPECT_EQ(nullptr, dlopen("/nonexistent/libtessik-nothing.so", RTLD_NOW));
    // The message is the caller's own copy and has to be freed.
    Owned<char> error{tessik_dl_error()};
    ASSERT_NE(nullptr, error);
    EXPECT_NE(nullptr, strstr(error.get(), "libtessik-nothing.so"));
    EXPECT_EQ(nullptr, tessik_dl_error()) << "the error is consumed";

    // Fails once more because the previous error was consumed. With an error pending and no memory
    // to copy it, the result is NULL, the same as for no error.
    EXPECT_EQ(nullptr, dlopen("/nonexistent/libtessik-nothing.so", RTLD_NOW));
    tessik_alloc_fail_after(0);
    EXPECT_EQ(nullptr, tessik_dl_error());
    tessik_alloc_fail_after(-1);

    void *self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(0, tessik_dl_close(self));
}

// Gives each test its own directory and compares the open descriptors before and after, so a leak
// in any test built on this shows up in TearDown.
class Mmap : public Compat
{
  protected:
    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/compat-mmap.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        fds_before = open_fds();
    }
    void TearDown() override
    {
        // Runs first so that the failure setting is off before the clean-up does its own work.
        Compat::TearDown();
        EXPECT_EQ(fds_before, open_fds()) << "a descriptor was left open";
        for (const auto &f : files)
            unlink(f.c_str());
        rmdir(dir.c_str());
    }
    // Writes by size, so the content may hold NULs. The path is remembered for TearDown, which
    // must empty the directory before rmdir. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    std::string write_file(const char *name, const std::string &content)
    {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f) {
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        files.push_back(path);
        return path;
    }

    std::string dir;
    std::vector<std::string> files;
    std::set<int> fds_before;
};

TEST_F(Mmap, MapsTheWholeFile)
{
    // The length is spelled out because a plain C string would end at the NUL: 6 + 1 + 5 is 12
    // bytes.
    std::string path = write_file("data", std::string("mapped\0bytes", 12));
    void *data = nullptr;
    size_t size = 0;
    tessik_mmap *map = tessik_mmap_open(path.c_str(), nullptr, &data, &size);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(12u, size);
    EXPECT_EQ(12u, map->size);
    EXPECT_EQ(map->data, data);
    EXPECT_EQ(0, memcmp("mapped\0bytes", data, 12));
    // The mapping keeps its descriptor open, so it must not pass to programs started meanwhile.
    EXPECT_EQ(FD_CLOEXEC, fcntl(map->fd, F_GETFD) & FD_CLOEXEC);
    tessik_mmap_close(map);
}

TEST_F(Mmap, EmptyFileIsOpenButNotMapped)
{
    std::string path = write_file("empty", "");
    void *data = nullptr;
    size_t size = 99;
    // mmap refuses a length of 0, so an empty file needs its own path: the record and descriptor
    // exist, and `data` points to an empty string instead of being NULL.
    tessik_mmap *map = tessik_mmap_open(path.c_str(), nullptr, &data, &size);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(0u, size);
    ASSERT_NE(nullptr, data);
    EXPECT_STREQ("", static_cast<const char *>(data));
    EXPECT_EQ(0u, map->size);
    EXPECT_NE(-1, fcntl(map->fd, F_GETFD));
    tessik_mmap_close(map); /* the fixture checks the descriptor is closed */
    tessik_mmap_close(nullptr);
}

TEST_F(Mmap, FailuresLeaveNothingBehind)
{
    std::string path = write_file("data", "abc");
    // Serves twice: as a status that contradicts the regular file it is passed with, and as a
    // recognisable address for the untouched `data`.
    struct stat dir_status;
    ASSERT_EQ(0, stat(dir.c_str(), &dir_status));
    struct Case {
        const char *what;
        std::string path;
        struct stat *sb;
        long fail_after;
        int err;
    };
    // The status row names a regular file, so EISDIR can come only from the status passed in. In
    // the last row the first allocation fails.
    const Case cases[] = {
        {"directory", dir, nullptr, -1, EISDIR},
        {"missing", dir + "/missing", nullptr, -1, ENOENT},
        /* The caller's status is believed without asking again. */
        {"status given", path, &dir_status, -1, EISDIR},
        {"record", path, nullptr, 0, ENOMEM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        void *data = &dir_status;
        size_t size = 42;
        tessik_alloc_fail_after(c.fail_after);
        // The first three rows must replace this value; in the last it must still be there after
        // the call has cleaned up.
        errno = ENOMEM;
        EXPECT_EQ(nullptr, tessik_mmap_open(c.path.c_str(), c.sb, &data, &size));
        tessik_alloc_fail_after(-1);
        EXPECT_EQ(c.err, errno);
        // A failed open leaves both outputs as the caller set them. Descriptors are checked by the
        // fixture.
        EXPECT_EQ(&dir_status, data);
        EXPECT_EQ(42u, size);
    }
}

} // namespace
