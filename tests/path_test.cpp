#include "path.h"

#include "compat.h"
#include "message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace
{

// Returns whatever f writes to stderr. Callers compare it whole, so an additional report fails a
// test just as a missing one does.
template <class F> std::string stderr_of(F &&f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

/* Takes a returned text: nullopt for NULL, otherwise its contents (freed). */
std::optional<std::string> take(char *text)
{
    // NULL and "" must stay distinct: the base of "/" is an empty string, while the parent of "/"
    // is NULL.
    if (text == nullptr) return std::nullopt;
    std::string s(text);
    free(text);
    return s;
}

/* Saves an environment variable and puts it back afterwards. */
class SavedEnv
{
  public:
    // Keeps only the pointer to the name, which must therefore outlive the object; string literals
    // do. The value is copied, since a later setenv may invalidate what getenv returned.
    explicit SavedEnv(const char *name) : name_(name)
    {
        const char *value = getenv(name);
        if (value) value_ = value;
    }
    // A variable that was unset at construction is removed again rather than left behind as an
    // empty string.
    ~SavedEnv() { set(name_, value_); }
    static void set(const char *name, const std::optional<std::string> &value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

  private:
    const char *name_;
    std::optional<std::string> value_;
};

// The failure counter outlives a single test, so it is reset to -1 here even when a test returns
// early. Otherwise a leftover setting could make allocations fail in an unrelated test.
class PathTest : public testing::Test
{
  protected:
    void TearDown() override { tessik_alloc_fail_after(-1); }
};

TEST_F(PathTest, BaseIsTheLastComponent)
{
    struct Case {
        const char *path;
        const char *base;
    };
    constexpr Case CASES[] = {
        {"/usr/lib/", "lib"}, {"name", "name"}, {"/", ""},      {"", ""},
        {"///", ""},          {"a/b", "b"},     {"//a//", "a"}, {"/a b/c d", "c d"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.base, take(tessik_path_base(c.path)));
    }
}

TEST_F(PathTest, AbsoluteMeansALeadingSeparator)
{
    EXPECT_FALSE(tessik_path_absolute(""));
    EXPECT_TRUE(tessik_path_absolute("/x"));
    EXPECT_TRUE(tessik_path_absolute("/"));
    EXPECT_FALSE(tessik_path_absolute("x/"));
}

TEST_F(PathTest, BuildJoinsWithSingleSeparators)
{
    struct Case {
        const char *parts[4]; /* unused trailing entries are NULL */
        const char *built;
    };
    constexpr Case CASES[] = {
        {{"/", "a"}, "/a"},
        {{"a/", "/b/"}, "a/b"},
        {{"//x//", "y"}, "/x/y"},
        {{"a", "", "b"}, "a/b"},
        {{"", "b"}, "b"},
        {{"/"}, "/"},
        {{"///"}, "/"},
        {{"a", "b/"}, "a/b"},
        {{"/", "/"}, "/"},
        {{"a", "/"}, "a"},
        {{"", ""}, ""},
        {{"", "/", "c"}, "/c"},
        {{"/", "", "/", "c"}, "/c"},
        {{"a", ".", ".."}, "a/./.."},
        {{"/a/", "//b//", "c"}, "/a/b/c"},
        {{"a//b", "c"}, "a//b/c"}, /* separators inside a component stay */
        {{"x"}, "x"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::PrintToString(c.built));
        EXPECT_EQ(c.built,
                  take(tessik_path_build(c.parts[0], c.parts[1], c.parts[2], c.parts[3], NULL)));
    }
}

TEST_F(PathTest, BuildOfManyComponents)
{
    std::string expected = "/r";
    std::string parts[8];
    for (int i = 0; i < 8; ++i) {
        // Each part has its own letter and length, so a lost or swapped argument shows up. For i =
        // 2 the part is "//ccc//" and the expected path grows by "/ccc".
        parts[i] =
            "//" + std::string(static_cast<size_t>(i + 1), static_cast<char>('a' + i)) + "//";
        expected += "/" + std::string(static_cast<size_t>(i + 1), static_cast<char>('a' + i));
    }
    EXPECT_EQ(expected,
              take(tessik_path_build("/r/", parts[0].c_str(), parts[1].c_str(), parts[2].c_str(),
                                     parts[3].c_str(), parts[4].c_str(), parts[5].c_str(),
                                     parts[6].c_str(), parts[7].c_str(), NULL)));
}

TEST_F(PathTest, FailuresAreReported)
{
    struct Case {
        const char *report;
        char *(*call)();
    };
    const Case CASES[] = {
        {"tessik: 'path != NULL' not true at tessik_path_base\n",
         [] { return tessik_path_base(nullptr); }},
        {"tessik: 'path != NULL' not true at tessik_path_build\n",
         [] { return tessik_path_build(nullptr, "a", NULL); }},
        {"tessik: 'path != NULL' not true at tessik_path_expand\n",
         [] { return tessik_path_expand(nullptr); }},
        {"tessik: 'path != NULL' not true at tessik_path_parent\n",
         [] { return tessik_path_parent(nullptr); }},
        {"tessik: 'path != NULL' not true at tessik_path_encode\n",
         [] { return tessik_path_encode(nullptr); }},
        {"tessik: 'path != NULL' not true at tessik_path_decode\n",
         [] { return tessik_path_decode(nullptr); }},
        {"tessik: 'built != NULL' not true at tessik_path_build\n",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_build("a", "b", NULL);
         }},
        {"tessik: 'parent != NULL' not true at tessik_path_parent\n",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_parent("/a/b");
         }},
        {"tessik: 'parent != NULL' not true at tessik_path_parent\n",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_parent("/a");
         }},
        /* A plain copy that fails is quiet. */
        {"",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_base("/a/b");
         }},
        {"",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_expand("a~");
         }},
        {"tessik: shouldn't be reached at buffer_realloc\n"
         "tessik: shouldn't be reached at tessik_path_encode\n",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_encode("/a b");
         }},
        /* The reserve succeeds, the growth for the escape fails. */
        {"tessik: shouldn't be reached at buffer_realloc\n"
         "tessik: shouldn't be reached at tessik_buffer_append\n"
         "tessik: 'at != NULL' not true at tessik_buffer_add\n"
         "tessik: 'tessik_buffer_ok (buffer)' not true at tessik_buffer_append\n"
         "tessik: 'at != NULL' not true at tessik_buffer_add\n"
         "tessik: 'tessik_buffer_ok (&buf)' not true at tessik_path_encode\n",
         [] {
             tessik_alloc_fail_after(1);
             return tessik_path_encode("/ab c");
         }},
        {"tessik: 'result != NULL' not true at tessik_url_decode\n",
         [] {
             tessik_alloc_fail_after(0);
             return tessik_path_decode("/a%20b");
         }},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.report);
        char *result = reinterpret_cast<char *>(1);
        EXPECT_EQ(c.report, stderr_of([&] { result = c.call(); }));
        tessik_alloc_fail_after(-1);
        EXPECT_EQ(nullptr, result);
        free(result);
    }
}

/* The home directory of the current user in the user database, as
 * tessik_path_build would print it. */
std::string database_home()
{
    // The entry lives in storage owned by the C library that a later lookup may overwrite, hence
    // the copy into a string.
    struct passwd *pwd = getpwuid(getuid());
    if (pwd == nullptr) return "(no entry)";
    std::string home = pwd->pw_dir;
    // Stops at one character so that a home of "/" survives, while "/home/u/" becomes "/home/u".
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

TEST_F(PathTest, ExpandFollowsTheEnvironment)
{
    SavedEnv saved_home("HOME");
    SavedEnv saved_xdg("XDG_CONFIG_HOME");
    const std::string db = database_home();
    using Env = std::optional<std::string>;
    const Env unset;
    struct Case {
        Env home;
        Env xdg;
        const char *path;
        std::string expanded;
    };
    const Case CASES[] = {
        {"/home/u/", unset, "~", "/home/u"},
        {"/home/u/", unset, "~/", "/home/u"},
        {"/home/u/", unset, "~/x", "/home/u/x"},
        {"/home/u/", unset, "~//x//", "/home/u/x"},
        {"/home/u/", unset, "~/.config/app", "/home/u/.config/app"},
        {"/home/u/", "/cfg", "~/.config", "/cfg"},
        {"/home/u/", "/cfg", "~/.config/", "/cfg"},
        {"/home/u/", "/cfg/", "~/.config/app/", "/cfg/app"},
        {"/home/u/", "/cfg", "~//.config/app", "/cfg/app"},
        {"/home/u/", "/cfg", "~/.configs", "/home/u/.configs"},
        {"/home/u/", "/cfg", "~/x/.config", "/home/u/x/.config"},
        {"/home/u/", "/cfg", "~", "/home/u"},
        {"/home/u/", "", "~/.config/app", "/home/u/.config/app"},
        {unset, "/cfg", "~/.config/app", "/cfg/app"},
        /* No home directory from the environment: the user database. */
        {"", unset, "~", db},
        {"", unset, "~/x", db + "/x"},
        {unset, unset, "~/x", db + "/x"},
        {unset, "", "~/.config", db + "/.config"},
        /* Only a "~" of its own is expanded. */
        {"/home/u", "/cfg", "~user/x", "~user/x"},
        {"/home/u", "/cfg", "a~", "a~"},
        {"/home/u", "/cfg", "/x/~", "/x/~"},
        {"/home/u", "/cfg", "", ""},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message()
                     << "HOME=" << c.home.value_or("(unset)")
                     << " XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)") << " " << c.path);
        SavedEnv::set("HOME", c.home);
        SavedEnv::set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(c.expanded, take(tessik_path_expand(c.path)));
    }
}

TEST_F(PathTest, ExpandWithoutAUserDatabaseEntry)
{
    /* Needs a user id without an entry, which only a privileged test run
     * can switch to; the child gives it up for good. */
    if (geteuid() != 0) GTEST_SKIP() << "switching to a user without an entry needs root";
    uid_t uid = 54321;
    while (getpwuid(uid) != nullptr)
        ++uid;
    // In this style the child starts the test program afresh and runs this test again up to the
    // statement below, so it repeats the search for a free user id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Serves twice: as the exact text of the last message inside the child, and as the pattern its
    // stderr must match.
    const std::string expected_message = "couldn't lookup home directory for user " +
                                         std::to_string(uid) + ": Unknown error " +
                                         std::to_string(ESRCH);
    // Without HOME the lookup has to go to the user database. The message and errno are cleared
    // first so that both stem from this call, and errno is saved before another call can change
    // it. Exit code 2 means the user could not be switched, 1 a wrong result.
    EXPECT_EXIT(
        {
            unsetenv("HOME");
            if (setuid(uid) != 0) _exit(2);
            tessik_message_clear();
            errno = 0;
            char *home = tessik_path_expand("~/x");
            const int error = errno;
            const char *last = tessik_message_last();
            _exit(home == nullptr && error == ESRCH && last != nullptr && expected_message == last
                      ? 0
                      : 1);
        },
        testing::ExitedWithCode(0), expected_message);
}

TEST_F(PathTest, ParentDropsTheLastComponent)
{
    using Text = std::optional<std::string>;
    struct Case {
        const char *path;
        Text parent;
    };
    const Case CASES[] = {
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"", std::nullopt},
        {"/a", "/"},
        {"/a/", "/"},
        {"//a", "/"},
        {"/a/b/c", "/a/b"},
        {"/a//b//", "/a"},
        {"/a/b", "/a"},
        /* Relative paths: the leading components, or nothing for one. */
        {"a/b", "a"},
        {"ab/c", "ab"},
        {"a/b/c", "a/b"},
        {"a//b//", "a"},
        {"./x", "."},
        {"abc", std::nullopt},
        {"a", std::nullopt},
        {"a/", std::nullopt},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.parent, take(tessik_path_parent(c.path)));
    }
}

TEST_F(PathTest, PrefixIsADirectoryAbove)
{
    struct Case {
        const char *string;
        const char *prefix;
        bool above;
    };
    constexpr Case CASES[] = {
        {"/a/b", "/a", true},  {"/ab", "/a", false},     {"/a", "/a", false},
        {"/a", "/", false},    {"//a", "/", true},       {"/x", "", true},
        {"/", "", true},       {"", "", false},          {"x", "", false},
        {"a/b", "a", true},    {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false}, {"/b/c", "/a", false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message() << c.string << " under " << c.prefix);
        EXPECT_EQ(c.above, tessik_path_prefix(c.string, c.prefix));
    }

    EXPECT_EQ("tessik: 'string != NULL' not true at tessik_path_prefix\n",
              stderr_of([] { EXPECT_FALSE(tessik_path_prefix(nullptr, nullptr)); }));
    EXPECT_EQ("tessik: 'prefix != NULL' not true at tessik_path_prefix\n",
              stderr_of([] { EXPECT_FALSE(tessik_path_prefix("/a", nullptr)); }));
    EXPECT_EQ("tessik: 'path != NULL' not true at tessik_path_absolute\n",
              stderr_of([] { EXPECT_FALSE(tessik_path_absolute(nullptr)); }));
}

TEST_F(PathTest, CanonReplacesUnsafeCharactersInPlace)
{
    struct Case {
        const char *name;
        const char *canon;
    };
    constexpr Case CASES[] = {
        {"a b/c:d", "a_b_c_d"}, {"ok.-_Z9", "ok.-_Z9"}, {"", ""},
        {"\xc3\xa9", "__"},     {"~/$x\\", "___x_"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        tessik_path_canon(name.data());
        EXPECT_EQ(c.canon, name);
    }
    EXPECT_EQ("tessik: 'name != NULL' not true at tessik_path_canon\n",
              stderr_of([] { tessik_path_canon(nullptr); }));
}

TEST_F(PathTest, EncodeAndDecode)
{
    SavedEnv saved("TESSIK_URI_LOWERCASE");
    unsetenv("TESSIK_URI_LOWERCASE");
    struct Case {
        const char *path;
        const char *encoded;
    };
    constexpr Case CASES[] = {
        {"/a b", "/a%20b"},
        {"", ""},
        {"C:\\dir\\x.y-z_/Q9", "C%3A\\dir\\x.y-z_/Q9"},
        {"a~b%", "a%7Eb%25"},
        {"\xc3\xa9", "%C3%A9"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.encoded, take(tessik_path_encode(c.path)));
        EXPECT_EQ(c.path, take(tessik_path_decode(c.encoded)));
    }

    setenv("TESSIK_URI_LOWERCASE", "1", 1);
    EXPECT_EQ("%c3%a9", take(tessik_path_encode("\xc3\xa9")));

    EXPECT_EQ("a/b", take(tessik_path_decode("a%2fb")));
    EXPECT_EQ(std::nullopt, take(tessik_path_decode("/a%2")));
    EXPECT_EQ(std::nullopt, take(tessik_path_decode("/a%zz")));
}

} // namespace
