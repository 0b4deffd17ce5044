/* User-facing messages: where they are printed, how they are cut, and the
 * stored last message. */
#include "message.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds the start of a debug line from the current process id, for example "(tessik:4711) " for
// process 4711.
std::string pid_prefix()
{
    return "(tessik:" + std::to_string(getpid()) + ") ";
}

// The print mode, the stored message and the debug flags outlive a test, so the fixture starts and
// leaves each one quiet and with nothing stored.
class Message : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The flags are saved but not set: a test that expects quiet messages to be printed relies
        // on the flags the test program starts with.
        saved_flags = tessik_debug_current_flags;
        tessik_message_quiet();
        tessik_message_clear();
    }
    void TearDown() override
    {
        tessik_message_quiet();
        tessik_message_clear();
        tessik_debug_current_flags = saved_flags;
    }
    int saved_flags = 0;
};

TEST_F(Message, QuietGoesToTheLibCategoryLoudToStandardError)
{
    EXPECT_FALSE(tessik_print_messages);
    // Reading the captured text ends the capture, so each message that is checked needs a new one.
    CaptureStderr();
    tessik_message("quiet %d", 1);
    EXPECT_EQ(pid_prefix() + "message: quiet 1\n", GetCapturedStderr());
    EXPECT_STREQ("quiet 1", tessik_message_last());

    tessik_message_loud();
    EXPECT_TRUE(tessik_print_messages);
    CaptureStderr();
    tessik_message("loud %s", "two");
    EXPECT_EQ("tessik: loud two\n", GetCapturedStderr());
    EXPECT_STREQ("loud two", tessik_message_last());

    /* Quiet with "lib" disabled: nothing printed, still stored. */
    tessik_message_quiet();
    tessik_debug_current_flags = TESSIK_DEBUG_TOOL;
    CaptureStderr();
    tessik_message("silent");
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_STREQ("silent", tessik_message_last());
}

TEST_F(Message, LongTextsAreCutTo510Characters)
{
    const std::string text(600, 'x');
    tessik_message_loud();
    CaptureStderr();
    tessik_message("%s", text.c_str());
    // The limit holds for the text alone: with the prefix and the newline the printed line has 8 +
    // 510 + 1 = 519 characters.
    EXPECT_EQ("tessik: " + text.substr(0, 510) + "\n", GetCapturedStderr());
    EXPECT_EQ(text.substr(0, 510), tessik_message_last());

    CaptureStderr();
    // The text already fills the limit, so nothing of the error number's part is left. The output
    // is captured just to keep it out of the test log.
    tessik_message_err(2, "%s", text.c_str());
    GetCapturedStderr();
    EXPECT_EQ(text.substr(0, 510), tessik_message_last());
}

TEST_F(Message, EmptyAndClearedMessagesAreNull)
{
    EXPECT_EQ(nullptr, tessik_message_last());
    // With no flag set the quiet messages below print nothing, but they are still stored.
    tessik_debug_current_flags = 0;
    tessik_message("something");
    ASSERT_NE(nullptr, tessik_message_last());
    // An empty text replaces the stored one, and the result is then null rather than "".
    tessik_message("%s", "");
    EXPECT_EQ(nullptr, tessik_message_last());
    tessik_message("again");
    tessik_message_clear();
    EXPECT_EQ(nullptr, tessik_message_last());
}

TEST_F(Message, ErrorsAreShownByNumber)
{
    CaptureStderr();
    tessik_message_err(2, "%s", "open");
    // The number itself is shown, not the system's description of error 2.
    EXPECT_EQ(pid_prefix() + "message: open: Unknown error 2\n", GetCapturedStderr());
    EXPECT_STREQ("open: Unknown error 2", tessik_message_last());

    tessik_message_loud();
    CaptureStderr();
    tessik_message_err(-7, "read %s", "file");
    EXPECT_EQ("tessik: read file: Unknown error -7\n", GetCapturedStderr());
}

TEST_F(Message, StoreCopiesAtMost511Bytes)
{
    tessik_message_store("abcdef", 3);
    EXPECT_STREQ("abc", tessik_message_last());

    const std::string text(600, 'y');
    tessik_message_store(text.c_str(), text.size());
    // One character more than a formatted message keeps: the store takes 511 bytes, the formatting
    // functions 510.
    EXPECT_EQ(text.substr(0, 511), tessik_message_last());

    /* The stored text is the library's: a later message replaces it. */
    const char *last = tessik_message_last();
    // The pointer taken before stays valid but shows the new text, so a caller that wants to keep
    // a message has to copy it.
    tessik_message_store("z", 1);
    EXPECT_STREQ("z", last);

    /* A store from the stored message itself: the ranges overlap (the
     * address sanitizer stops a plain memcpy here). */
    tessik_message_store("hello world", 11);
    // Bytes 2 to 6 move to 0 to 4, so bytes 2 to 4 are both read and written.
    tessik_message_store(tessik_message_last() + 2, 5);
    EXPECT_STREQ("llo w", tessik_message_last());
    // Source and destination are the same here; the text is just cut after 3 bytes.
    tessik_message_store(tessik_message_last(), 3);
    EXPECT_STREQ("llo", tessik_message_last());

    /* Nothing to copy: no text needed (the undefined-behaviour sanitizer
     * stops a memcpy from NULL). */
    tessik_message_store(nullptr, 0);
    EXPECT_EQ(nullptr, tessik_message_last());
}

} // namespace
