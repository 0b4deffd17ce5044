#include "url.h"

#include "buffer.h"
#include "compat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace std::string_literals;

namespace
{

// Runs `f` at once and returns what it wrote to stderr. Captures cannot nest, so `f` must not call
// this helper again.
template <class F> std::string stderr_of(F &&f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

class UrlTest : public testing::Test
{
  protected:
    // A value inherited from the caller's shell would turn the expected upper-case digits into
    // lower case.
    void SetUp() override { unsetenv("TESSIK_URI_LOWERCASE"); }
    void TearDown() override
    {
        unsetenv("TESSIK_URI_LOWERCASE");
        // A failure armed by a test that ended early would otherwise hit the next test.
        tessik_alloc_fail_after(-1);
    }

    /* Encodes `input` into a fresh buffer and returns what was appended. */
    static std::string encode(const std::string &input, const char *verbatim)
    {
        tessik_buffer buf;
        EXPECT_TRUE(tessik_buffer_init(&buf, 0));
        const auto *start = reinterpret_cast<const unsigned char *>(input.data());
        tessik_url_encode(start, start + input.size(), verbatim, &buf);
        EXPECT_TRUE(tessik_buffer_ok(&buf));
        // With nothing appended, `bytes` is not read at all.
        std::string out = buf.len ? std::string(static_cast<const char *>(buf.bytes), buf.len) : "";
        tessik_buffer_uninit(&buf);
        return out;
    }

    /* Decodes `input`; nullopt when decoding refused it. Checks the length
     * output and the terminating NUL on the way. */
    static std::optional<std::string> decode(const std::string &input, const char *skip)
    {
        // An arbitrary marker: a refused decode must leave the length output as it was.
        size_t length = 12345;
        unsigned char *out =
            tessik_url_decode(input.data(), input.data() + input.size(), skip, &length);
        if (out == nullptr) {
            EXPECT_EQ(12345u, length);
            return std::nullopt;
        }
        // The terminator lies just past the counted bytes, so decoded NULs within the length stay
        // distinguishable from it.
        EXPECT_EQ(0, out[length]);
        std::string result(reinterpret_cast<const char *>(out), length);
        free(out);
        return result;
    }
};

TEST_F(UrlTest, EncodeEscapesAllButTheVerbatimSet)
{
    struct Case {
        std::string input;
        const char *verbatim;
        std::string expected;
    };
    const Case CASES[] = {
        {"a b", LETTERS, "a%20b"},
        {"", LETTERS, ""},
        {"\xAB", LETTERS, "%AB"},
        {"\x0f\xf0/", "", "%0F%F0%2F"},
        /* A NUL is always escaped, even where the set's own terminator
         * would seem to let it through. */
        {"a\0b"s, LETTERS, "a%00b"},
        /* High bytes pass when the set holds them. */
        {"\x80\xff", "\x80", "\x80%FF"},
        {"x%y", "xy", "x%25y"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(c.expected, encode(c.input, c.verbatim));
    }
}

TEST_F(UrlTest, EncodeDigitCaseFollowsTheEnvironment)
{
    struct Case {
        const char *value; /* nullptr: unset */
        const char *expected;
    };
    constexpr Case CASES[] = {
        {nullptr, "%AB%CD"}, {"", "%AB%CD"}, {"1", "%ab%cd"}, {"0", "%ab%cd"}, {"yes", "%ab%cd"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TESSIK_URI_LOWERCASE", c.value, 1);
        else
            unsetenv("TESSIK_URI_LOWERCASE");
        EXPECT_EQ(c.expected, encode("\xAB\xCD", ""));
    }
}

TEST_F(UrlTest, EncodeAppendsAndLeavesAFailedBufferFailed)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init_null(&buf, 0));
    tessik_buffer_add(&buf, "x=", 2);
    const unsigned char range[] = {'a', ' '};
    tessik_url_encode(range, range + sizeof range, LETTERS, &buf);
    EXPECT_STREQ("x=a%20", static_cast<const char *>(buf.bytes));

    /* The buffer's failure tells the caller that the output is incomplete. */
    const unsigned char big[40] = {};
    tessik_alloc_fail_after(0);
    stderr_of([&] { tessik_url_encode(big, big + sizeof big, LETTERS, &buf); });
    EXPECT_FALSE(tessik_buffer_ok(&buf));
    tessik_buffer_uninit(&buf);
}

TEST_F(UrlTest, EncodeReportsNullArguments)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init(&buf, 0));
    const unsigned char range[] = {'a'};
    EXPECT_EQ("tessik: 'verbatim != NULL' not true at tessik_url_encode\n",
              stderr_of([&] { tessik_url_encode(range, range + 1, nullptr, &buf); }));
    EXPECT_EQ("tessik: 'buffer != NULL' not true at tessik_url_encode\n",
              stderr_of([&] { tessik_url_encode(range, range + 1, LETTERS, nullptr); }));
    EXPECT_EQ(0u, buf.len);
    tessik_buffer_uninit(&buf);
}

TEST_F(UrlTest, DecodeTurnsEscapesBackAndRefusesBrokenOnes)
{
    struct Case {
        std::string input;
        const char *skip;
        std::optional<std::string> expected;
    };
    const Case CASES[] = {
        {"%41%42", "", "AB"},
        {"a%20b", "", "a b"},
        {"%2f", "", "/"},
        {"%2F", "", "/"},
        {"%aB%Cd", "", "\xAB\xCD"},
        {"%00", "", "\0"s},
        {"", "", ""},
        {"plain", "", "plain"},
        {"%4", "", std::nullopt},
        {"%4\0"s, "", std::nullopt}, /* a NUL is not a digit, even inside the range */
        {"%\0"
         "4"s,
         "", std::nullopt},
        {"%zz", "", std::nullopt},
        {"%g0", "", std::nullopt},
        {"%0g", "", std::nullopt},
        {"%", "", std::nullopt},
        {"ok%2", "", std::nullopt},
        /* The skip set applies outside escapes only. */
        {"a b\tc%20d%09", " \t", "abc d\t"},
        {"a%", " ", std::nullopt},
        /* A NUL outside an escape is data: copied, whatever the skip set. */
        {"a\0b"s, "", "a\0b"s},
        {"a\0b"s, " ", "a\0b"s},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::PrintToString(c.input) + " skip " + testing::PrintToString(c.skip));
        EXPECT_EQ(c.expected, decode(c.input, c.skip));
    }
}

TEST_F(UrlTest, DecodeWithoutLengthOutput)
{
    const char text[] = "x%79z";
    // The range ends before the literal's own NUL, so the terminator that the comparison relies on
    // must come from the decoder; %79 is 'y'.
    unsigned char *out = tessik_url_decode(text, text + 5, "", nullptr);
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("xyz", reinterpret_cast<const char *>(out));
    free(out);
}

TEST_F(UrlTest, DecodeEncodeRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const std::string encoded = encode(all, LETTERS);
    EXPECT_EQ(all, decode(encoded, ""));
}

TEST_F(UrlTest, DecodeReportsAFailedAllocation)
{
    const char text[] = "abc";
    tessik_alloc_fail_after(0);
    std::string err;
    err = stderr_of([&] { EXPECT_EQ(nullptr, tessik_url_decode(text, text + 3, "", nullptr)); });
    EXPECT_EQ("tessik: 'result != NULL' not true at tessik_url_decode\n", err);
}

using UrlDeathTest = UrlTest;

TEST_F(UrlDeathTest, ContractViolationsStopTheProcess)
{
    // This style re-executes the test binary for each death assertion instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char text[] = "abc";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    // Zeroed and never initialized: the range assertion fires before the buffer matters.
    tessik_buffer buf = {};
    EXPECT_DEATH(tessik_url_encode(bytes + 2, bytes, "", &buf), "Assertion `start <= end' failed");
    EXPECT_DEATH(tessik_url_decode(text + 2, text, "", nullptr), "Assertion `start <= end' failed");
    EXPECT_DEATH(tessik_url_decode(text, text + 3, nullptr, nullptr),
                 "Assertion `skip != NULL' failed");
}

} // namespace
