/* The loadable module, the road a consumer takes: dlopen, the one exported
 * symbol, the list it hands out, the initialization argument check. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mock.h"
#include "pkcs11.h"

namespace
{

/* Everything a command writes on standard output, and its exit status. */
struct Output {
    std::string out;
    int status = -1;
};

Output run(const std::string &command)
{
    Output result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        result.out.append(buf, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class ModuleTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        handle = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
        get_function_list =
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        ASSERT_NE(nullptr, get_function_list);
        ASSERT_EQ(CKR_OK, get_function_list(&list));
    }

    void TearDown() override
    {
        if (list != nullptr) {
            /* Leaves the module finalized whatever the test did; a module
             * that is not initialized says so on standard error. */
            ::testing::internal::CaptureStderr();
            list->C_Finalize(nullptr);
            ::testing::internal::GetCapturedStderr();
        }
        if (handle != nullptr) dlclose(handle);
    }

    CK_RV initialize(const char *reserved)
    {
        CK_C_INITIALIZE_ARGS args = {};
        args.flags = CKF_OS_LOCKING_OK;
        args.pReserved = const_cast<char *>(reserved);
        return list->C_Initialize(&args);
    }

    void *handle = nullptr;
    CK_C_GetFunctionList get_function_list = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
};

TEST(ModuleSymbols, ExportsOnlyGetFunctionList)
{
    const Output nm = run(std::string("nm -D --defined-only '") + TESSIK_MODULE_PATH + "'");
    if (nm.status != 0) GTEST_SKIP() << "nm (binutils) is needed to read the module's symbols";
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find_last_of(' ');
        names.insert(line.substr(space + 1));
    }
    EXPECT_EQ(std::set<std::string>{"C_GetFunctionList"}, names);
}

TEST_F(ModuleTest, HandsOutOneListThatLeadsBackToItself)
{
    CK_FUNCTION_LIST_PTR again = nullptr;
    ASSERT_EQ(CKR_OK, get_function_list(&again));
    EXPECT_EQ(list, again);
    EXPECT_EQ(2, list->version.major);
    EXPECT_EQ(40, list->version.minor);
    EXPECT_EQ(get_function_list, list->C_GetFunctionList);
    /* Not the list of a program that links the token directly. */
    EXPECT_NE(&mock_module, list);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, get_function_list(nullptr));
    ASSERT_EQ(CKR_OK, list->C_GetFunctionList(&again));
    EXPECT_EQ(list, again);
}

/* The Overview's typical request, step by step, through the list. */
TEST_F(ModuleTest, TypicalRequest)
{
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(
        CKR_CRYPTOKI_NOT_INITIALIZED,
        list->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, initialize(MOCK_INITIALIZE_ARG));
    ASSERT_EQ(CKR_OK, list->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                          &session));
    ASSERT_EQ(CKR_OK,
              list->C_Login(session, CKU_USER,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>("tiwa")), 4));
    CK_OBJECT_CLASS klass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE templ = {CKA_CLASS, &klass, sizeof klass};
    ASSERT_EQ(CKR_OK, list->C_FindObjectsInit(session, &templ, 1));
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    ASSERT_EQ(CKR_OK, list->C_FindObjects(session, found, 4, &n));
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{4, 6}),
              std::vector<CK_OBJECT_HANDLE>(found, found + n));
    ASSERT_EQ(CKR_OK, list->C_FindObjectsFinal(session));

    CK_MECHANISM mech = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    ASSERT_EQ(CKR_OK, list->C_EncryptInit(session, &mech, 4));
    CK_BYTE data[] = {'a', 'b', 'c'};
    CK_BYTE out[8];
    CK_ULONG out_len = sizeof out;
    ASSERT_EQ(CKR_OK, list->C_Encrypt(session, data, 3, out, &out_len));
    EXPECT_EQ("ABC", std::string(reinterpret_cast<char *>(out), out_len));
    ASSERT_EQ(CKR_OK, list->C_CloseSession(session));
    EXPECT_EQ(CKR_OK, list->C_Finalize(nullptr));
}

/* With no harness test running (any real consumer), a wrong argument is
 * reported on standard error only, and initialization goes on. */
TEST_F(ModuleTest, WrongInitializeArgumentIsReportedOnStandardError)
{
    struct Case {
        const char *name;
        bool with_args;
        const char *reserved;
        const char *shown;
    };
    const Case cases[] = {
        {"other text", true, "initialize-args", "initialize-args"},
        {"no reserved text", true, nullptr, "(null)"},
        {"no argument block", false, nullptr, "(null)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CK_C_INITIALIZE_ARGS args = {};
        args.flags = CKF_OS_LOCKING_OK;
        args.pReserved = const_cast<char *>(c.reserved);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const CK_RV rv = list->C_Initialize(c.with_args ? &args : nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(CKR_OK, rv);
        EXPECT_EQ(std::string("# assertion failed (\"initialize-arg\" == args->pReserved): "
                              "(initialize-arg == ") +
                      c.shown + ")\n# in override_initialize() at mock-module-ep3.cpp:50\n",
                  err);
        EXPECT_EQ("", out);
        EXPECT_EQ(CKR_OK, list->C_Finalize(nullptr));
    }

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CKR_OK, initialize(MOCK_INITIALIZE_ARG));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

/* Inside a harness test the wrong argument fails that test with the
 * reporter's three lines. */
TEST(ModuleHarness, WrongInitializeArgumentFailsTheRunningTest)
{
    const Output result = run(std::string("'") + TOKEN_OVERRIDE_HARNESS + "' 2>/dev/null");
    EXPECT_EQ("1..3\n"
              "not ok 1 /initialize/wrong-argument\n"
              "# assertion failed (\"initialize-arg\" == args->pReserved): (initialize-arg == "
              "initialize-args)\n"
              "# in override_initialize() at mock-module-ep3.cpp:50\n"
              "not ok 2 /initialize/missing-argument\n"
              "# assertion failed (\"initialize-arg\" == args->pReserved): (initialize-arg == "
              "(null))\n"
              "# in override_initialize() at mock-module-ep3.cpp:50\n"
              "ok 3 /initialize/right-argument\n",
              result.out);
    EXPECT_EQ(2, result.status);
}

/* In a fresh process the first session gets handle 101. The death-test
 * machinery runs the statement in a process started from scratch. */
TEST(ModuleHandles, FirstSessionOfAFreshProcessIs101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void *module = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            auto get =
                module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                       : nullptr;
            CK_FUNCTION_LIST_PTR f = nullptr;
            CK_C_INITIALIZE_ARGS args = {};
            args.flags = CKF_OS_LOCKING_OK;
            args.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
            CK_SESSION_HANDLE session = 0;
            if (get == nullptr || get(&f) != CKR_OK || f->C_Initialize(&args) != CKR_OK ||
                f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                 &session) != CKR_OK)
                _exit(2);
            _exit(session == 101 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
