/* The settings of the environment (TESSIK_FAIL, TESSIK_TRACE,
 * TESSIK_OBJECTS, TESSIK_MECHANISMS, TESSIK_QUIET) as a consumer meets
 * them: through the loaded module, each test with a module loaded
 * afresh. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

namespace
{

using namespace module_test;

/* LoadedTest, with the trace file read back. */
class LoadedControlsTest : public LoadedTest
{
  protected:
    LoadedControlsTest() : LoadedTest("module-controls") {}

    CK_RV initialize()
    {
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        return f_->C_Initialize(&args);
    }

    void write(const std::string &name, const std::string &contents)
    {
        tessik_test_file_write(dir_.c_str(), name.c_str(), contents.data(), contents.size());
    }

    /* The trace lines of the file, parsed; a line that is not JSON fails
     * the test. */
    std::vector<nlohmann::json> trace(const std::string &name)
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(path(name));
        for (std::string line; std::getline(in, line);) {
            nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            EXPECT_FALSE(parsed.is_discarded()) << line;
            lines.push_back(std::move(parsed));
        }
        return lines;
    }

    /* The "fn" of each trace line. */
    std::vector<std::string> traced_functions(const std::string &name)
    {
        std::vector<std::string> fns;
        for (const auto &line : trace(name))
            fns.push_back(line.value("fn", ""));
        return fns;
    }
};

/* --- A refused C_Initialize ---------------------------------------------- */

/* A C_Initialize refused while the module is not initialized, whatever
 * refused it, leaves the module as it was: every call that needs a session
 * answers CKR_CRYPTOKI_NOT_INITIALIZED (so does C_Finalize), and the next
 * good C_Initialize hands out the handles a module that never met the
 * refusal hands out. At the first load, and after a C_Finalize. */
TEST_F(LoadedControlsTest, RefusedInitializeLeavesTheModuleNotInitialized)
{
    write("malformed.json", "[{\"class\": \"data\"}, {\"label\": \"no class\"}]");
    CK_C_INITIALIZE_ARGS one_mutex = os_locking_args();
    one_mutex.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
    CK_C_INITIALIZE_ARGS no_os_locking = os_locking_args();
    no_os_locking.flags = 0;

    struct Refusal {
        const char *what;
        const char *variable; /* set to `value` for the refused call, or null */
        std::string value;
        CK_C_INITIALIZE_ARGS *args;
        CK_RV rv;
        std::string line; /* what the refused call writes */
    };
    const Refusal refusals[] = {
        {"one mutex function", nullptr, "", &one_mutex, CKR_ARGUMENTS_BAD,
         "tessik: invalid set of mutex calls supplied\n"},
        {"no OS locking", nullptr, "", &no_os_locking, CKR_CANT_LOCK,
         "tessik: can't do without os locking\n"},
        {"TESSIK_FAIL", "TESSIK_FAIL", "C_Login", nullptr, CKR_GENERAL_ERROR,
         "tessik: TESSIK_FAIL: rule \"C_Login\": missing \"=\"\n"},
        {"TESSIK_TRACE", "TESSIK_TRACE", path("missing/trace"), nullptr, CKR_GENERAL_ERROR,
         "tessik: TESSIK_TRACE: cannot open \"" + path("missing/trace") +
             "\": No such file or directory\n"},
        {"TESSIK_OBJECTS malformed", "TESSIK_OBJECTS", path("malformed.json"), nullptr,
         CKR_GENERAL_ERROR,
         "tessik: TESSIK_OBJECTS: " + path("malformed.json") + ": object 2: no CKA_CLASS\n"},
        {"TESSIK_OBJECTS missing", "TESSIK_OBJECTS", path("missing.json"), nullptr,
         CKR_GENERAL_ERROR,
         "tessik: TESSIK_OBJECTS: " + path("missing.json") +
             ": cannot read: No such file or directory\n"},
        {"TESSIK_MECHANISMS", "TESSIK_MECHANISMS", "everything", nullptr, CKR_GENERAL_ERROR,
         "tessik: TESSIK_MECHANISMS: \"everything\": unknown profile; the accepted values are "
         "\"standard\" and "
         "the empty text (the vendor mechanisms only)\n"},
    };

    /* The calls that need a session or the token's tables, each on the
     * handle the first session of a fresh module gets. */
    const CK_SESSION_HANDLE s = 101;
    CK_SESSION_INFO info;
    CK_OBJECT_CLASS klass = CKO_DATA;
    CK_ATTRIBUTE templ = {CKA_CLASS, &klass, sizeof klass};
    char label[64];
    CK_ATTRIBUTE ask = {CKA_LABEL, label, sizeof label};
    CK_OBJECT_HANDLE object = 0;
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    CK_SESSION_HANDLE opened = 0;
    struct Call {
        const char *name;
        std::function<CK_RV(CK_FUNCTION_LIST_PTR)> call;
    };
    const Call calls[] = {
        {"C_Finalize", [&](CK_FUNCTION_LIST_PTR f) { return f->C_Finalize(nullptr); }},
        {"C_OpenSession",
         [&](CK_FUNCTION_LIST_PTR f) {
             return f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                     &opened);
         }},
        {"C_GetSessionInfo", [&](CK_FUNCTION_LIST_PTR f) { return f->C_GetSessionInfo(s, &info); }},
        {"C_CloseAllSessions",
         [&](CK_FUNCTION_LIST_PTR f) { return f->C_CloseAllSessions(MOCK_SLOT_ONE_ID); }},
        {"C_Login",
         [&](CK_FUNCTION_LIST_PTR f) {
             return f->C_Login(s, CKU_USER, text(MOCK_DEFAULT_PIN), 4);
         }},
        {"C_GetAttributeValue",
         [&](CK_FUNCTION_LIST_PTR f) {
             return f->C_GetAttributeValue(s, MOCK_LABELLED_DATA, &ask, 1);
         }},
        {"C_FindObjectsInit",
         [&](CK_FUNCTION_LIST_PTR f) { return f->C_FindObjectsInit(s, &templ, 1); }},
        {"C_CreateObject",
         [&](CK_FUNCTION_LIST_PTR f) { return f->C_CreateObject(s, &templ, 1, &object); }},
        {"C_EncryptInit",
         [&](CK_FUNCTION_LIST_PTR f) {
             return f->C_EncryptInit(s, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE);
         }},
    };

    const std::string finalize_report =
        "tessik: 'pkcs11_initialized' not true at mock_C_Finalize\n";
    for (const bool after_finalize : {false, true}) {
        for (const auto &r : refusals) {
            SCOPED_TRACE(std::string(r.what) + (after_finalize ? ", after C_Finalize" : ""));
            ASSERT_NO_FATAL_FAILURE(load());
            CK_SESSION_HANDLE first = 0;
            if (after_finalize) {
                ASSERT_EQ(CKR_OK, initialize());
                ASSERT_EQ(CKR_OK, open_session(&first));
                ASSERT_EQ(101u, first);
                ASSERT_EQ(CKR_OK, f_->C_Finalize(nullptr));
            }
            if (r.variable != nullptr) setenv(r.variable, r.value.c_str(), 1);
            CK_C_INITIALIZE_ARGS args = os_locking_args();
            CK_RV rv = CKR_OK;
            const std::string line =
                stderr_of([&] { rv = f_->C_Initialize(r.args != nullptr ? r.args : &args); });
            EXPECT_EQ(r.rv, rv);
            EXPECT_EQ(r.line, line);
            for (const auto &c : calls) {
                SCOPED_TRACE(c.name);
                CK_RV got = CKR_OK;
                const std::string report = stderr_of([&] { got = c.call(f_); });
                EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, got);
                EXPECT_EQ(&c == &calls[0] ? finalize_report : std::string(), report);
            }
            /* The library and slot queries work as in any state. */
            CK_INFO library;
            EXPECT_EQ(CKR_OK, f_->C_GetInfo(&library));
            CK_ULONG slots = 0;
            EXPECT_EQ(CKR_OK, f_->C_GetSlotList(CK_TRUE, nullptr, &slots));
            EXPECT_EQ(1u, slots);
            if (r.variable != nullptr) unsetenv(r.variable);
            ASSERT_EQ(CKR_OK, initialize());
            CK_SESSION_HANDLE session = 0;
            EXPECT_EQ(CKR_OK, open_session(&session));
            EXPECT_EQ(after_finalize ? 102u : 101u, session);
            unload();
        }
    }
}

/* --- Return codes by name ------------------------------------------------ */

/* The codes of our header that the fault rules once refused by name: each
 * is taken by its name, answered, and traced by its name. */
TEST_F(LoadedControlsTest, EveryReturnCodeOfTheHeaderIsKnownByName)
{
    struct Code {
        const char *name;
        CK_RV rv;
    };
    const Code codes[] = {
        {"CKR_ACTION_PROHIBITED", CKR_ACTION_PROHIBITED},
        {"CKR_CURVE_NOT_SUPPORTED", CKR_CURVE_NOT_SUPPORTED},
        {"CKR_NEW_PIN_MODE", CKR_NEW_PIN_MODE},
        {"CKR_NEXT_OTP", CKR_NEXT_OTP},
        {"CKR_EXCEEDED_MAX_ITERATIONS", CKR_EXCEEDED_MAX_ITERATIONS},
        {"CKR_FIPS_SELF_TEST_FAILED", CKR_FIPS_SELF_TEST_FAILED},
        {"CKR_LIBRARY_LOAD_FAILED", CKR_LIBRARY_LOAD_FAILED},
        {"CKR_PIN_TOO_WEAK", CKR_PIN_TOO_WEAK},
        {"CKR_PUBLIC_KEY_INVALID", CKR_PUBLIC_KEY_INVALID},
        {"CKR_VENDOR_DEFINED", CKR_VENDOR_DEFINED},
    };
    std::string rules;
    for (size_t i = 0; i < std::size(codes); i++)
        rules += "C_GetInfo@" + std::to_string(i + 1) + "=" + codes[i].name + " ";
    setenv("TESSIK_FAIL", rules.c_str(), 1);
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_EQ(CKR_OK, initialize());
    for (const auto &c : codes) {
        SCOPED_TRACE(c.name);
        CK_INFO info;
        EXPECT_EQ(c.rv, f_->C_GetInfo(&info));
    }
    const std::vector<nlohmann::json> lines = trace("trace");
    ASSERT_EQ(1 + std::size(codes), lines.size());
    for (size_t i = 0; i < std::size(codes); i++) {
        SCOPED_TRACE(codes[i].name);
        EXPECT_EQ(codes[i].name, lines[i + 1].value("rv", ""));
        EXPECT_TRUE(lines[i + 1].value("injected", false));
    }
}

} // namespace

/* --- The trace ----------------------------------------------------------- */

/* A call that answers CKR_BUFFER_TOO_SMALL hands back the lengths it
 * needs, and C_GetAttributeValue the template it filled: the trace shows
 * them in "out". */
TEST_F(LoadedControlsTest, TraceShowsWhatATooSmallBufferGot)
{
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_EQ(CKR_OK, initialize());
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f_->C_GetSlotList(CK_FALSE, &slot, &count));
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, open_session(&session));
    char label[4];
    CK_ATTRIBUTE ask = {CKA_LABEL, label, sizeof label};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f_->C_GetAttributeValue(session, MOCK_LABELLED_DATA, &ask, 1));
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    ASSERT_EQ(CKR_OK, f_->C_EncryptInit(session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    CK_BYTE data[] = "abcdef";
    CK_BYTE out[2];
    CK_ULONG out_len = sizeof out;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f_->C_Encrypt(session, data, 6, out, &out_len));

    const std::vector<nlohmann::json> lines = trace("trace");
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(R"({"pulCount":2})", lines[1]["out"].dump());
    EXPECT_EQ("CKR_BUFFER_TOO_SMALL", lines[1]["rv"]);
    EXPECT_EQ(R"({"pTemplate":"(1) [ { CKA_LABEL = (-1) INVALID } ]"})", lines[3]["out"].dump());
    EXPECT_EQ(R"({"pulEncryptedDataLen":6})", lines[5]["out"].dump());
}

/* Only a C_Finalize that ran closes the trace: one that a rule answered
 * leaves the module initialized, and its later calls traced. */
TEST_F(LoadedControlsTest, AnsweredFinalizeKeepsTheTraceOpen)
{
    setenv("TESSIK_FAIL", "C_Finalize@1=CKR_OK", 1);
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(CKR_OK, f_->C_Finalize(nullptr));
    CK_INFO info;
    EXPECT_EQ(CKR_OK, f_->C_GetInfo(&info));
    EXPECT_EQ(CKR_OK, f_->C_Finalize(nullptr));
    EXPECT_EQ(CKR_OK, f_->C_GetInfo(&info));
    EXPECT_EQ((std::vector<std::string>{"C_Initialize", "C_Finalize", "C_GetInfo", "C_Finalize"}),
              traced_functions("trace"));
}

/* TESSIK_TRACE is read again at C_GetFunctionList only while the module
 * is not initialized: an initialized module goes on with the trace its
 * C_Initialize opened, whatever the variable says now. */
TEST_F(LoadedControlsTest, GetFunctionListWhileInitializedKeepsTheTrace)
{
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_EQ(CKR_OK, initialize());
    CK_FUNCTION_LIST_PTR again = nullptr;
    CK_INFO info;
    setenv("TESSIK_TRACE", path("other").c_str(), 1);
    ASSERT_EQ(CKR_OK, get_(&again));
    EXPECT_EQ(CKR_OK, f_->C_GetInfo(&info));
    unsetenv("TESSIK_TRACE");
    ASSERT_EQ(CKR_OK, get_(&again));
    EXPECT_EQ(CKR_OK, f_->C_GetInfo(&info));
    EXPECT_EQ((std::vector<std::string>{"C_Initialize", "C_GetInfo", "C_GetInfo"}),
              traced_functions("trace"));
    EXPECT_EQ(-1, access(path("other").c_str(), F_OK));
}

/* C_GetFunctionList with a null pointer still puts the exported function
 * into the list's slot, but not in front of the controls: calls through
 * the slot stay traced and answered by their rules. */
TEST_F(LoadedControlsTest, NullGetFunctionListKeepsTheControlsInFront)
{
    setenv("TESSIK_FAIL", "C_GetFunctionList@2=CKR_DEVICE_ERROR", 1);
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(CKR_ARGUMENTS_BAD, get_(nullptr));
    CK_FUNCTION_LIST_PTR again = nullptr;
    EXPECT_EQ(CKR_OK, f_->C_GetFunctionList(&again));
    EXPECT_EQ(f_, again);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, get_(nullptr));
    EXPECT_EQ(CKR_DEVICE_ERROR, f_->C_GetFunctionList(&again));
    const std::vector<nlohmann::json> lines = trace("trace");
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("C_GetFunctionList", lines[1].value("fn", ""));
    EXPECT_EQ("CKR_OK", lines[1].value("rv", ""));
    EXPECT_EQ("C_GetFunctionList", lines[2].value("fn", ""));
    EXPECT_TRUE(lines[2].value("injected", false));
}

/* --- TESSIK_FAIL --------------------------------------------------------- */

/* A malformed value refuses C_Initialize and leaves no rule in force: none
 * of the value, and none that an earlier C_Initialize read. After a
 * C_Finalize, and while initialized. */
TEST_F(LoadedControlsTest, MalformedRulesLeaveNoEarlierRule)
{
    for (const bool finalize_first : {true, false}) {
        SCOPED_TRACE(finalize_first ? "after C_Finalize" : "while initialized");
        setenv("TESSIK_FAIL", "C_GetInfo=CKR_DEVICE_ERROR C_OpenSession=CKR_SESSION_COUNT", 1);
        ASSERT_NO_FATAL_FAILURE(load());
        ASSERT_EQ(CKR_OK, initialize());
        CK_INFO info;
        ASSERT_EQ(CKR_DEVICE_ERROR, f_->C_GetInfo(&info));
        if (finalize_first) {
            ASSERT_EQ(CKR_OK, f_->C_Finalize(nullptr));
        }
        setenv("TESSIK_FAIL", "C_Login=CKR_PIN_LOCKED C_Logout", 1);
        CK_RV rv = CKR_OK;
        EXPECT_EQ("tessik: TESSIK_FAIL: rule \"C_Logout\": missing \"=\"\n",
                  stderr_of([&] { rv = initialize(); }));
        EXPECT_EQ(CKR_GENERAL_ERROR, rv);
        EXPECT_EQ(CKR_OK, f_->C_GetInfo(&info));
        unsetenv("TESSIK_FAIL");
        ASSERT_EQ(CKR_OK, initialize());
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(CKR_OK, open_session(&session));
        EXPECT_EQ(CKR_OK, f_->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4));
        unload();
    }
}

/* The pReserved notice comes from a C_Initialize that goes on: one that a
 * refused setting or a rule answers looks at no argument, however the
 * settings changed since C_GetFunctionList. The notice is written once per
 * process, so its case comes last. */
TEST_F(LoadedControlsTest, NoticeOnlyForAnInitializeThatGoesOn)
{
    struct Case {
        const char *variable;
        const char *value;
        CK_RV rv;
        const char *line;
    };
    const Case cases[] = {
        {"TESSIK_FAIL", "C_Initialize=CKR_DEVICE_ERROR", CKR_DEVICE_ERROR, ""},
        {"TESSIK_MECHANISMS", "vendor", CKR_GENERAL_ERROR,
         "tessik: TESSIK_MECHANISMS: \"vendor\": unknown profile; the accepted values are "
         "\"standard\" and the empty text (the vendor mechanisms only)\n"},
        {"TESSIK_FAIL", "C_GetInfo=CKR_DEVICE_ERROR", CKR_OK,
         "tessik: C_Initialize was not given the pReserved text \"initialize-arg\" (got (null)); "
         "initialization goes on (TESSIK_QUIET=1 silences this)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_NO_FATAL_FAILURE(load());
        setenv(c.variable, c.value, 1);
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.line, stderr_of([&] { rv = f_->C_Initialize(&args); }));
        EXPECT_EQ(c.rv, rv);
        unsetenv(c.variable);
        unload();
    }
}

/* `seq` numbers the lines of the process: on across unloading and loading
 * again, and across two copies of the module loaded at once under two
 * paths, which share no state of their own. */
TEST_F(LoadedControlsTest, SeqNumbersTheLinesOfTheProcess)
{
    const std::string copy = path("copy.so");
    {
        std::ifstream in(TESSIK_MODULE_PATH, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    const auto open_copy = [](const std::string &file, CK_FUNCTION_LIST_PTR *f) {
        void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, module) << dlerror();
        if (module == nullptr) return module;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        EXPECT_EQ(CKR_OK, get != nullptr ? get(f) : CKR_GENERAL_ERROR);
        return module;
    };
    CK_FUNCTION_LIST_PTR one = nullptr, two = nullptr;
    void *first = open_copy(TESSIK_MODULE_PATH, &one);
    void *second = open_copy(copy, &two);
    ASSERT_TRUE(first != nullptr && second != nullptr && one != nullptr && two != nullptr);
    ASSERT_NE(one, two) << "the copy is not a module of its own";
    CK_INFO info;
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, one->C_GetInfo(&info));
    EXPECT_EQ(CKR_OK, two->C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(CKR_OK, one->C_GetSlotList(CK_FALSE, nullptr, &count));
    dlclose(first);
    first = open_copy(TESSIK_MODULE_PATH, &one);
    ASSERT_TRUE(first != nullptr && one != nullptr);
    EXPECT_EQ(CKR_OK, one->C_GetInfo(&info));
    EXPECT_EQ(CKR_OK, two->C_GetInfo(&info));
    dlclose(first);
    dlclose(second);

    const std::vector<nlohmann::json> lines = trace("trace");
    ASSERT_EQ(5u, lines.size());
    const unsigned long start = lines[0].value("seq", 0ul);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(start + i, lines[i].value("seq", 0ul));
        EXPECT_EQ(getpid(), lines[i].value("pid", 0));
    }
    EXPECT_EQ((std::vector<std::string>{"C_GetInfo", "C_GetSlotList", "C_GetSlotList", "C_GetInfo",
                                        "C_GetInfo"}),
              traced_functions("trace"));
}

/* --- TESSIK_QUIET -------------------------------------------------------- */

/* Read once per load, the first time a line would be written: setting or
 * unsetting it later changes nothing until the module is loaded again. */
TEST_F(LoadedControlsTest, QuietIsReadOncePerLoad)
{
    const std::string line = "tessik: 'pkcs11_initialized' not true at mock_C_Finalize\n";
    const auto finalize = [&] { return stderr_of([&] { f_->C_Finalize(nullptr); }); };
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_EQ(line, finalize());
    setenv("TESSIK_QUIET", "1", 1);
    EXPECT_EQ(line, finalize());
    unload();
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_EQ("", finalize());
    unsetenv("TESSIK_QUIET");
    EXPECT_EQ("", finalize());
}
