/* TESSIK_CHECK as a consumer that loads the module meets it: the values
 * refused, each with its one line and a module left not initialized; the
 * JSON line of a finding in the findings file; and a findings FIFO that
 * no process reads, or whose reader goes away. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

namespace
{

using namespace module_test;

class LoadedCheckTest : public LoadedTest
{
  protected:
    LoadedCheckTest() : LoadedTest("module-check") {}

    /* Loads the module; what C_GetFunctionList wrote on standard error. */
    std::string load()
    {
        return stderr_of([&] { LoadedTest::load(); });
    }

    /* C_Initialize's answer, and what it wrote on standard error. */
    CK_RV initialize(std::string *err)
    {
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ::testing::internal::CaptureStderr();
        const CK_RV rv = f_->C_Initialize(&args);
        *err = ::testing::internal::GetCapturedStderr();
        return rv;
    }
};

/* Each refused value: its line, written once by the C_GetFunctionList that
 * reads it first, a C_Initialize that fails with CKR_GENERAL_ERROR without
 * a second line, and a module that stays not initialized; after a good
 * C_Initialize and C_Finalize, the next C_Initialize that reads the value
 * writes the line again and fails the same way. */
TEST_F(LoadedCheckTest, RefusedValuesFailInitializeWithTheirLine)
{
    const std::string no_setting = " is no setting: 1 writes the findings to standard error, a "
                                   "path (with a \"/\" or a \".\", as ./findings.jsonl) to a "
                                   "file; unset or empty, no checks\n";
    ASSERT_EQ(0, mkdir(path("folder").c_str(), 0700));
    struct Case {
        std::string value;
        std::string line;
    };
    const Case CASES[] = {
        {"0", "tessik: TESSIK_CHECK: \"0\"" + no_setting},
        {"yes", "tessik: TESSIK_CHECK: \"yes\"" + no_setting},
        {"true", "tessik: TESSIK_CHECK: \"true\"" + no_setting},
        {"-", "tessik: TESSIK_CHECK: \"-\"" + no_setting},
        {"1 ", "tessik: TESSIK_CHECK: \"1 \"" + no_setting},
        {"\t\"", "tessik: TESSIK_CHECK: \"\\x09\\\"\"" + no_setting},
        {path("missing/findings.jsonl"), "tessik: TESSIK_CHECK: cannot open \"" +
                                             path("missing/findings.jsonl") +
                                             "\": No such file or directory\n"},
        {path("folder"),
         "tessik: TESSIK_CHECK: cannot open \"" + path("folder") + "\": Is a directory\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.value);
        setenv("TESSIK_CHECK", c.value.c_str(), 1);
        EXPECT_EQ(c.line, load());
        std::string err;
        EXPECT_EQ(CKR_GENERAL_ERROR, initialize(&err));
        EXPECT_EQ("", err);
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, open_session(&session));

        unsetenv("TESSIK_CHECK");
        EXPECT_EQ(CKR_OK, initialize(&err));
        EXPECT_EQ(CKR_OK, f_->C_Finalize(nullptr));
        setenv("TESSIK_CHECK", c.value.c_str(), 1);
        EXPECT_EQ(CKR_GENERAL_ERROR, initialize(&err));
        EXPECT_EQ(c.line, err);
        EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, open_session(&session));
        unload();
    }
}

/* The findings file gets one JSON line a finding, appended; the first of
 * a code carries the hint. */
TEST_F(LoadedCheckTest, TheFileHoldsOneJsonLineAFinding)
{
    const std::string file = path("findings.jsonl");
    {
        std::ofstream(file) << "kept\n";
    }
    setenv("TESSIK_CHECK", file.c_str(), 1);
    load();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize(&err));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f_->C_GetSessionInfo(99, &info));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f_->C_GetSessionInfo(98, &info));
    unload();
    const std::string pid = std::to_string(getpid());
    const std::string never = "was never handed out by this token: a real token answers with "
                              "its invalid-handle code, or acts on whatever has that number there";
    EXPECT_EQ("kept\n"
              "{\"finding\":\"unknown-handle\",\"seq\":2,\"pid\":" +
                  pid +
                  ",\"fn\":\"C_GetSessionInfo\",\"handles\":{\"hSession\":99},\"message\":"
                  "\"hSession 99 " +
                  never +
                  "\",\"hint\":\"use only the handles the token handed out (C_OpenSession, "
                  "C_FindObjects, the calls that make objects), each in the session that got "
                  "it\"}\n"
                  "{\"finding\":\"unknown-handle\",\"seq\":3,\"pid\":" +
                  pid +
                  ",\"fn\":\"C_GetSessionInfo\",\"handles\":{\"hSession\":98},\"message\":"
                  "\"hSession 98 " +
                  never + "\"}\n",
              read_all(file));
}

/* A findings FIFO that no process reads is refused at once; one whose
 * reader goes away stops the findings with one line, and the consumer
 * lives on with its answers unchanged. */
TEST_F(LoadedCheckTest, AFifoNeverHoldsTheConsumer)
{
    const std::string fifo = path("findings");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    setenv("TESSIK_CHECK", fifo.c_str(), 1);
    EXPECT_EQ("tessik: TESSIK_CHECK: cannot open \"" + fifo + "\": the pipe has no reader\n",
              load());
    std::string err;
    EXPECT_EQ(CKR_GENERAL_ERROR, initialize(&err));
    unload();

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    load();
    ASSERT_EQ(CKR_OK, initialize(&err));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f_->C_GetSessionInfo(99, &info));
    char line[1024];
    EXPECT_GT(read(reader, line, sizeof line), 0);
    close(reader);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f_->C_GetSessionInfo(98, &info));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f_->C_GetSessionInfo(97, &info));
    EXPECT_EQ("tessik: TESSIK_CHECK: \"" + fifo +
                  "\": the pipe has no reader any more; the findings stop\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(CKR_OK, f_->C_Finalize(nullptr));
}

} // namespace
