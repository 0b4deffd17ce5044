/* What the tests of the loaded module share: a consumer's view of the
 * built module, loaded as a consumer loads it, and for the tests of its
 * settings a fixture that loads it afresh for each test beside a scratch
 * folder, with none of the module's variables set unless the test sets
 * them. The small helpers here (the argument block, text(), stderr_of())
 * serve the linked token's tests too (mock_fixture.h). */
#ifndef TESSIK_TESTS_MODULE_FIXTURE_H
#define TESSIK_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mock.h"
#include "pkcs11.h"
#include "test.h"

namespace module_test
{

/* The argument block the module insists on. */
inline CK_C_INITIALIZE_ARGS os_locking_args()
{
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
    return args;
}

/* Bytes of a text without its NUL, as PINs and labels are passed. */
inline CK_UTF8CHAR_PTR text(const char *s)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s));
}

/* The whole file at `path`; empty when it cannot be read. */
inline std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* scratch_folder: a new scratch folder under $TMPDIR (or /tmp): `prefix`,
 * a dot and six random characters (tessik_test_directory); remove it with
 * tessik_test_directory_delete. */
inline std::string scratch_folder(const char *prefix)
{
    char *made = tessik_test_directory(prefix);
    const std::string dir = made;
    free(made);
    return dir;
}

/* load_module: loads the built module with dlopen, as a consumer does, and
 * takes its C_GetFunctionList and the list that hands out; a failed step
 * fails the test (wrap the call in ASSERT_NO_FATAL_FAILURE). Unload with
 * dlclose(*module). */
inline void load_module(void **module, CK_C_GetFunctionList *get, CK_FUNCTION_LIST_PTR *list)
{
    *module = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, *module) << dlerror();
    *get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(*module, "C_GetFunctionList"));
    ASSERT_NE(nullptr, *get);
    ASSERT_EQ(CKR_OK, (*get)(list));
}

/* Runs `call` with standard error captured and hands back what it wrote. */
template <typename Call> std::string stderr_of(Call call)
{
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

/* LoadedTest: a scratch folder (named after `folder`), none of the
 * module's variables set before or after each test, and the built module,
 * which load() loads and takes the list of, and which the test's end
 * finalizes (quietly) and unloads when the test left it loaded. */
class LoadedTest : public ::testing::Test
{
  protected:
    explicit LoadedTest(const char *folder) : folder_(folder) {}

    void SetUp() override
    {
        unset_variables();
        dir_ = scratch_folder(folder_);
    }

    void TearDown() override
    {
        unload();
        unset_variables();
        tessik_test_directory_delete(dir_.c_str());
    }

    /* Loads the module and takes its list; nothing is initialized. */
    void load()
    {
        ASSERT_EQ(nullptr, module_);
        load_module(&module_, &get_, &f_);
    }

    /* Finalizes whatever state the test left and unloads, quietly. */
    void unload()
    {
        if (module_ == nullptr) return;
        stderr_of([&] {
            f_->C_Finalize(nullptr);
            dlclose(module_);
        });
        module_ = nullptr;
        get_ = nullptr;
        f_ = nullptr;
    }

    CK_RV open_session(CK_SESSION_HANDLE *session)
    {
        return f_->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, session);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
    void *module_ = nullptr;
    CK_C_GetFunctionList get_ = nullptr;
    CK_FUNCTION_LIST_PTR f_ = nullptr;

  private:
    static void unset_variables()
    {
        for (const char *variable : {"TESSIK_CHECK", "TESSIK_FAIL", "TESSIK_TRACE",
                                     "TESSIK_OBJECTS", "TESSIK_MECHANISMS", "TESSIK_QUIET"})
            unsetenv(variable);
    }

    const char *folder_;
};

} // namespace module_test

#endif /* TESSIK_TESTS_MODULE_FIXTURE_H */
