/* The loadable module, the road a consumer takes: dlopen, the one exported
 * symbol, the list it hands out, the initialization argument check. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
    void SetUp() override { load(); }

    /* Loads the module and asks it for its list. */
    void load()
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

/* The libraries the module needs at run time, exactly. In every build: the
 * C library; the C++ runtime, shared as in any C++ module (libstdc++, and
 * the compiler's support library for unwinding), so that a C++ host and
 * the module use one runtime; OpenSSL's libcrypto, for certificates, keys
 * and cryptography. Then by build:
 *   - with a sanitizer (asan-ubsan, tsan): the sanitizers' runtimes, as
 *     GCC 12 names them;
 *   - without optimization (dev, asan-ubsan, tsan): libm, for the ldexp
 *     that nlohmann-json calls and an optimizing build computes inline.
 * Nothing else, not even the dynamic loader, which a module with
 * thread-local data would need (for __tls_get_addr): a new dependency is a
 * decision that shows here. */
TEST(ModuleSymbols, NeedsExactlyItsLibrariesAtRunTime)
{
    struct Runtime {
        std::string sanitizer;
        const char *library;
    };
    const Runtime runtimes[] = {
        {"address", "libasan.so.8"}, {"undefined", "libubsan.so.1"}, {"thread", "libtsan.so.2"}};
    std::set<std::string> expected = {"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                                      "libcrypto.so.3"};
    std::istringstream sanitizers(TESSIK_SANITIZE_LIST);
    std::string sanitizer;
    while (std::getline(sanitizers, sanitizer, ',')) {
        const Runtime *found = nullptr;
        for (const auto &runtime : runtimes)
            found = runtime.sanitizer == sanitizer ? &runtime : found;
        ASSERT_NE(nullptr, found) << "no runtime known for the sanitizer " << sanitizer;
        expected.insert(found->library);
    }
#ifndef __OPTIMIZE__
    expected.insert("libm.so.6");
#endif

    const Output readelf = run(std::string("readelf -d '") + TESSIK_MODULE_PATH + "'");
    if (readelf.status != 0)
        GTEST_SKIP() << "readelf (binutils) is needed to read the module's dependencies";
    std::set<std::string> needed;
    std::istringstream lines(readelf.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const auto open = line.find('[');
        const auto close = line.find(']', open);
        ASSERT_NE(std::string::npos, close) << line;
        needed.insert(line.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(expected, needed) << readelf.out;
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
    ASSERT_EQ(CKR_OK, list->C_EncryptInit(session, &mech, MOCK_PUBLIC_KEY_CAPITALIZE));
    CK_BYTE data[] = {'a', 'b', 'c'};
    CK_BYTE out[8];
    CK_ULONG out_len = sizeof out;
    ASSERT_EQ(CKR_OK, list->C_Encrypt(session, data, 3, out, &out_len));
    EXPECT_EQ("ABC", std::string(reinterpret_cast<char *>(out), out_len));
    ASSERT_EQ(CKR_OK, list->C_CloseSession(session));
    EXPECT_EQ(CKR_OK, list->C_Finalize(nullptr));
}

/* Searching and reading agree on which objects a user who is not logged
 * in sees, whatever the length of CKA_PRIVATE: only a one-byte CK_BBOOL
 * that is true hides an object. Token and session objects alike. */
TEST_F(ModuleTest, SearchAndReadAgreeOnPrivateObjects)
{
    ASSERT_EQ(CKR_OK, initialize(MOCK_INITIALIZE_ARG));
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, list->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                          nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK,
              list->C_Login(session, CKU_USER,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>("tiwa")), 4));
    struct Case {
        const char *label;
        std::string value; /* of CKA_PRIVATE */
        bool hidden;
    };
    const CK_ULONG one = 1;
    const Case cases[] = {
        {"one byte, true", std::string(1, CK_TRUE), true},
        {"one byte, false", std::string(1, CK_FALSE), false},
        {"a CK_ULONG of 1", std::string(reinterpret_cast<const char *>(&one), sizeof one), false},
        {"two bytes", std::string("\x01\x01", 2), false},
        {"empty", "", false},
    };
    struct Made {
        std::string label;
        CK_OBJECT_HANDLE handle;
        bool hidden;
    };
    std::vector<Made> made;
    for (const auto &c : cases) {
        for (const CK_BBOOL token : {CK_TRUE, CK_FALSE}) {
            const std::string label = std::string(c.label) + (token ? " token" : " session");
            CK_OBJECT_CLASS klass = CKO_DATA;
            std::string value = c.value;
            CK_BBOOL on_token = token;
            CK_ATTRIBUTE templ[] = {
                {CKA_CLASS, &klass, sizeof klass},
                {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                {CKA_PRIVATE, value.empty() ? nullptr : value.data(), value.size()},
                {CKA_TOKEN, &on_token, 1}};
            CK_OBJECT_HANDLE object = 0;
            ASSERT_EQ(CKR_OK, list->C_CreateObject(session, templ, 4, &object)) << label;
            made.push_back({label, object, c.hidden});
        }
    }
    ASSERT_EQ(CKR_OK, list->C_Logout(session));
    for (const auto &m : made) {
        SCOPED_TRACE(m.label);
        char buf[64];
        CK_ATTRIBUTE ask = {CKA_LABEL, buf, sizeof buf};
        EXPECT_EQ(m.hidden ? CKR_USER_NOT_LOGGED_IN : CKR_OK,
                  list->C_GetAttributeValue(session, m.handle, &ask, 1));
        CK_ATTRIBUTE by_label = {CKA_LABEL, const_cast<char *>(m.label.data()), m.label.size()};
        ASSERT_EQ(CKR_OK, list->C_FindObjectsInit(session, &by_label, 1));
        CK_OBJECT_HANDLE found[2];
        CK_ULONG n = 0;
        ASSERT_EQ(CKR_OK, list->C_FindObjects(session, found, 2, &n));
        ASSERT_EQ(CKR_OK, list->C_FindObjectsFinal(session));
        EXPECT_EQ(m.hidden ? std::vector<CK_OBJECT_HANDLE>{}
                           : std::vector<CK_OBJECT_HANDLE>{m.handle},
                  std::vector<CK_OBJECT_HANDLE>(found, found + n));
    }
}

/* What a consumer in a process of its own sees on standard error: the
 * driver loads the module, runs the steps and marks each with its result.
 * TESSIK_QUIET and TESSIK_STRICT come only from `env`. */
std::string driver_stderr(const std::vector<std::string> &steps, const std::string &env = "")
{
    std::string command = "env -u TESSIK_QUIET -u TESSIK_STRICT " + env + " '" +
                          TOKEN_NOTICE_DRIVER + "' '" + TESSIK_MODULE_PATH + "'";
    for (const auto &step : steps)
        command += " '" + step + "'";
    const Output result = run(command + " 2>&1 >/dev/null");
    EXPECT_EQ(0, result.status) << command;
    return result.out;
}

std::string notice(const std::string &shown)
{
    return "tessik: C_Initialize was not given the pReserved text \"initialize-arg\" (got " +
           shown + "); initialization goes on (TESSIK_QUIET=1 silences this)\n";
}

/* With no harness test running (any real consumer), a wrong argument gets
 * one calm line on standard error, and initialization goes on. */
TEST(ModuleNotice, ShowsWhatC_InitializeGot)
{
    struct Case {
        std::string step;
        std::string line;
    };
    const Case cases[] = {
        {"init:initialize-args", notice("\"initialize-args\"")},
        {"init:", notice("\"\"")},
        {"init-null", notice("(null)")},
        {"init-none", notice("(null)")},
        /* Kept on one line whatever the bytes. */
        {"init-control", notice("\"a\\\"b\\\\c\\x0ad\\x7f\"")},
        {"init-long", notice("\"" + std::string(100, 'x') + "...\"")},
        /* 100 bytes are shown whole, uncut */
        {"init:" + std::string(100, 'y'), notice("\"" + std::string(100, 'y') + "\"")},
        {"init:" + std::string(101, 'y'), notice("\"" + std::string(100, 'y') + "...\"")},
        {"init-ok", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(c.line + c.step + " = 0x0\nfin = 0x0\n", driver_stderr({c.step, "fin"}));
    }
}

TEST(ModuleNotice, OncePerProcessAlsoAcrossUnloading)
{
    EXPECT_EQ(notice("(null)") + "init-none = 0x0\nfin = 0x0\n"
                                 "init:other = 0x0\nfin = 0x0\n"
                                 "reload = 0x0\n"
                                 "init-null = 0x0\nfin = 0x0\n"
                                 "reload = 0x0\nreload = 0x0\n"
                                 "init-none = 0x0\nfin = 0x0\n",
              driver_stderr({"init-none", "fin", "init:other", "fin", "reload", "init-null", "fin",
                             "reload", "reload", "init-none", "fin"}));
}

/* A child is another process: after fork (which copies the parent's memory)
 * and after exec, it writes its own line, once, and its parent writes none
 * again, also after reloading. */
TEST(ModuleNotice, EveryProcessWritesItsOwnLine)
{
    EXPECT_EQ(notice("(null)") + "init-none = 0x0\nfin = 0x0\n" + notice("(null)") +
                  "init-none = 0x0\nfin = 0x0\ninit-none = 0x0\nfin = 0x0\n" +
                  "fork:init-none fin init-none fin = 0x0\n" + notice("(null)") +
                  "init-none = 0x0\nfin = 0x0\n" +
                  "exec:init-none fin = 0x0\n"
                  "reload = 0x0\ninit-none = 0x0\nfin = 0x0\n",
              driver_stderr({"init-none", "fin", "fork:init-none fin init-none fin",
                             "exec:init-none fin", "reload", "init-none", "fin"}));
    /* A child that writes first leaves its parent's line to the parent. */
    EXPECT_EQ(notice("(null)") + "init-none = 0x0\nfin = 0x0\n" + "fork:init-none fin = 0x0\n" +
                  notice("(null)") + "init-none = 0x0\nfin = 0x0\n",
              driver_stderr({"fork:init-none fin", "init-none", "fin"}));
}

/* TESSIK_QUIET=1 silences every line the module writes on its own, in
 * children too, and changes no result. */
TEST(ModuleQuiet, SilencesEveryLineTheModuleWritesOnItsOwn)
{
    const std::vector<std::string> steps = {
        "init-none", "fin",     "slots-null", "slots-short", "init-mutex",
        "init-ok",   "init-ok", "fin",        "fin",         "exec:init-none fin"};
    const std::string results[] = {
        "init-none = 0x0\n",  "fin = 0x0\n",
        "slots-null = 0x7\n", "slots-short = 0x150\n",
        "init-mutex = 0x7\n", "init-ok = 0x0\n",
        "init-ok = 0x191\n",  "fin = 0x0\n",
        "fin = 0x190\n",      "",
    };
    const std::string lines[] = {
        notice("(null)"),
        "",
        "tessik: 'count' not true at mock_C_GetSlotList\n",
        "tessik: shouldn't be reached at mock_C_GetSlotList\n",
        "tessik: invalid set of mutex calls supplied\n",
        "",
        "tessik: C_Initialize called twice for same process\n",
        "",
        "tessik: 'pkcs11_initialized' not true at mock_C_Finalize\n",
        notice("(null)") + "init-none = 0x0\nfin = 0x0\nexec:init-none fin = 0x0\n",
    };
    std::string quiet, loud;
    for (size_t i = 0; i < steps.size(); i++) {
        loud += lines[i] + results[i];
        quiet += results[i];
    }
    quiet += "init-none = 0x0\nfin = 0x0\nexec:init-none fin = 0x0\n";

    struct Case {
        const char *env;
        bool silenced;
    };
    /* Only the text 1 silences: a misspelt setting shows itself. */
    const Case cases[] = {
        {"TESSIK_QUIET=1", true},    {"", false},
        {"TESSIK_QUIET=", false},    {"TESSIK_QUIET=0", false},
        {"TESSIK_QUIET=yes", false}, {"TESSIK_QUIET=' 1'", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        EXPECT_EQ(c.silenced ? quiet : loud, driver_stderr(steps, c.env));
    }
}

/* Inside a harness test the wrong argument fails that test with the
 * reporter's three lines. */
TEST(ModuleHarness, WrongInitializeArgumentFailsTheRunningTest)
{
    /* The same with a fault rule active, where the generated C_Initialize
     * stands in front of the checking one and passes the call on. */
    for (const char *env : {"", "TESSIK_FAIL=C_GetInfo=CKR_DEVICE_ERROR "}) {
        SCOPED_TRACE(env);
        const Output result =
            run(std::string(env) + "'" + TOKEN_OVERRIDE_HARNESS + "' 2>/dev/null");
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
    /* No notice besides the failed tests. */
    EXPECT_EQ("", run(std::string("'") + TOKEN_OVERRIDE_HARNESS + "' 2>&1 >/dev/null").out);
}

/* The loaded module with TESSIK_FAIL set: read at C_GetFunctionList and
 * at C_Initialize. The generated entries stand in front of the checking
 * C_Initialize and of the exported C_GetFunctionList in the list. */
class ModuleControlsTest : public ModuleTest
{
  protected:
    /* Each test sets its variables first, then loads. */
    void SetUp() override {}

    void TearDown() override
    {
        unsetenv("TESSIK_FAIL");
        unsetenv("TESSIK_TRACE");
        ModuleTest::TearDown();
    }
};

TEST_F(ModuleControlsTest, RulesApplyToTheListHandedOut)
{
    setenv("TESSIK_FAIL", "C_Login=CKR_PIN_LOCKED C_GetFunctionList=CKR_DEVICE_ERROR", 1);
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_NE(get_function_list, list->C_GetFunctionList);
    ASSERT_EQ(CKR_OK, initialize(MOCK_INITIALIZE_ARG));
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, list->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                          &session));
    EXPECT_EQ(CKR_PIN_LOCKED,
              list->C_Login(session, CKU_USER,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>("tiwa")), 4));
    /* Through the list's slot the rule answers; the exported function
     * always works. */
    CK_FUNCTION_LIST_PTR again = nullptr;
    EXPECT_EQ(CKR_DEVICE_ERROR, list->C_GetFunctionList(&again));
    EXPECT_EQ(nullptr, again);
    EXPECT_EQ(CKR_OK, get_function_list(&again));
    EXPECT_EQ(list, again);
}

TEST_F(ModuleControlsTest, MalformedRulesFailInitialization)
{
    setenv("TESSIK_FAIL", "C_Login=CKR_PIN_LOCKED,C_OpenSession@0=CKR_OK", 1);
    ASSERT_NO_FATAL_FAILURE(load());
    CK_RV rv = CKR_OK;
    ::testing::internal::CaptureStderr();
    rv = initialize(MOCK_INITIALIZE_ARG);
    EXPECT_EQ("tessik: TESSIK_FAIL: rule \"C_OpenSession@0=CKR_OK\": count 0: calls are counted "
              "from 1\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(CKR_GENERAL_ERROR, rv);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, list->C_Finalize(nullptr));
    ::testing::internal::GetCapturedStderr();
    /* Set right, the next C_Initialize reads it. */
    setenv("TESSIK_FAIL", "C_Login=CKR_PIN_LOCKED", 1);
    EXPECT_EQ(CKR_OK, initialize(MOCK_INITIALIZE_ARG));
}

/* Set at C_GetFunctionList, the trace takes the calls before C_Initialize
 * too. A path that cannot be opened there fails nothing yet: its line is
 * written once, and the C_Initialize that reads it fails. */
TEST_F(ModuleControlsTest, TraceStartsAtGetFunctionList)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/module-trace.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    const std::string trace = dir + "/trace";
    setenv("TESSIK_TRACE", trace.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(load());
    CK_INFO info;
    EXPECT_EQ(CKR_OK, list->C_GetInfo(&info));
    EXPECT_EQ(CKR_OK, initialize(MOCK_INITIALIZE_ARG));
    EXPECT_EQ(CKR_OK, list->C_Finalize(nullptr));
    std::vector<std::string> fns;
    {
        FILE *in = fopen(trace.c_str(), "r");
        ASSERT_NE(nullptr, in);
        char line[512];
        while (fgets(line, sizeof line, in) != nullptr) {
            const std::string text = line;
            const size_t at = text.find("\"fn\":\"");
            fns.push_back(at == std::string::npos
                              ? text
                              : text.substr(at + 6, text.find('"', at + 6) - at - 6));
        }
        fclose(in);
    }
    EXPECT_EQ((std::vector<std::string>{"C_GetInfo", "C_Initialize", "C_Finalize"}), fns);
    unlink(trace.c_str());
    dlclose(handle);
    handle = nullptr;
    list = nullptr;

    const std::string missing = dir + "/missing/trace";
    const std::string refusal =
        "tessik: TESSIK_TRACE: cannot open \"" + missing + "\": No such file or directory\n";
    setenv("TESSIK_TRACE", missing.c_str(), 1);
    ::testing::internal::CaptureStderr();
    load();
    EXPECT_EQ(refusal, ::testing::internal::GetCapturedStderr());
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(CKR_OK, list->C_GetInfo(&info));
    /* Asked for the list again, and initialized: the value is refused
     * without a second line. A later C_Initialize says it again. */
    CK_FUNCTION_LIST_PTR again = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CKR_OK, get_function_list(&again));
    EXPECT_EQ(CKR_GENERAL_ERROR, initialize(MOCK_INITIALIZE_ARG));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CKR_GENERAL_ERROR, initialize(MOCK_INITIALIZE_ARG));
    EXPECT_EQ(refusal, ::testing::internal::GetCapturedStderr());
    rmdir(dir.c_str());
}

/* A set-user-ID consumer ignores both variables: the module reads them
 * through secure_getenv. The same program run plainly is the control. */
TEST(ModulePrivilege, SetUserIdConsumersIgnoreTheControls)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a program another owner";
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/module-setuid.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    /* Writable for the child's owner, so that only the module's refusal
     * keeps the trace away. */
    ASSERT_EQ(0, chmod(dir.c_str(), 0777));
    const std::string copy = dir + "/child";
    const std::string trace = dir + "/trace";
    const std::string cp = std::string("cp '") + MODULE_CONTROLS_CHILD + "' '" + copy + "'";
    bool installed = system(cp.c_str()) == 0 && chown(copy.c_str(), 65534, 65534) == 0 &&
                     chmod(copy.c_str(), 04755) == 0;
    setenv("TESSIK_FAIL", "C_GetInfo=CKR_DEVICE_ERROR", 1);
    setenv("TESSIK_TRACE", trace.c_str(), 1);
    const std::string args = std::string(" '") + TESSIK_MODULE_PATH + "' 2>/dev/null";
    const Output privileged = installed ? run("'" + copy + "'" + args) : Output();
    const bool traced_privileged = access(trace.c_str(), F_OK) == 0;
    const Output plain = run(std::string("'") + MODULE_CONTROLS_CHILD + "'" + args);
    const bool traced_plain = access(trace.c_str(), F_OK) == 0;
    unsetenv("TESSIK_FAIL");
    unsetenv("TESSIK_TRACE");
    unlink(trace.c_str());
    unlink(copy.c_str());
    rmdir(dir.c_str());
    ASSERT_TRUE(installed) << "could not install a set-user-ID copy";
    if (privileged.out.rfind("privileged", 0) != 0)
        GTEST_SKIP() << "set-user-ID programs do not run privileged here: " << privileged.out;
    EXPECT_EQ("privileged 0 0\n", privileged.out);
    EXPECT_FALSE(traced_privileged);
    EXPECT_EQ("plain 0 48\n", plain.out);
    EXPECT_TRUE(traced_plain);
}

/* Unloading drops everything the module held: loaded again, it starts as
 * in a fresh process (consumers that load it per test rely on that). A
 * module the loader could not unload would go on counting handles. */
TEST(ModuleHandles, UnloadingDropsEverything)
{
    CK_SESSION_HANDLE first[2] = {0, 0};
    for (CK_SESSION_HANDLE &session : first) {
        SCOPED_TRACE(&session - first);
        void *module = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, module) << dlerror();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR f = nullptr;
        ASSERT_NE(nullptr, get);
        ASSERT_EQ(CKR_OK, get(&f));
        CK_C_INITIALIZE_ARGS args = {};
        args.flags = CKF_OS_LOCKING_OK;
        args.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
        ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
        ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                           &session));
        ASSERT_EQ(CKR_OK, f->C_Finalize(nullptr));
        ASSERT_EQ(0, dlclose(module));
    }
    EXPECT_EQ(first[0], first[1]);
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
