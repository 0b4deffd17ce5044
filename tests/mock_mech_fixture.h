/* What the mechanism tests share: a fixture with an initialized token and
 * one open session, reached through the token's function list as a program
 * that links the token directly reaches it, and a loader for the built
 * module, the road a consumer takes. */
#ifndef TESSIK_TESTS_MOCK_MECH_FIXTURE_H
#define TESSIK_TESTS_MOCK_MECH_FIXTURE_H

#include "mock.h"
#include "pkcs11.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>

namespace mech_test {

/* The 20 bytes every default-prefix signature with key 5 or 6 starts with:
 * "fqxbfg-gvomwl:", a zero byte, and the key value "plumb". */
inline std::string default_prefix()
{
    return std::string("fqxbfg-gvomwl:\0plumb", 20);
}

inline std::string bytes(const CK_BYTE *data, CK_ULONG len)
{
    return std::string(reinterpret_cast<const char *>(data), len);
}

inline CK_BYTE_PTR ptr(std::string &s)
{
    return reinterpret_cast<CK_BYTE_PTR>(s.data());
}

/* stderr_of: what `body` writes to standard error. */
inline std::string stderr_of(const std::function<void()> &body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

/* The line a failed precondition writes. */
inline std::string not_true(const std::string &expr, const std::string &function)
{
    return "tessik: '" + expr + "' not true at " + function + "\n";
}

class MechTest : public testing::Test
{
  protected:
    CK_FUNCTION_LIST *m = &mock_module;
    CK_SESSION_HANDLE s = 0;

    void SetUp() override
    {
        mock_module_init();
        ASSERT_EQ(CKR_OK, mock_C_Initialize(nullptr));
        s = open();
    }

    void TearDown() override { mock_module_reset(); }

    CK_SESSION_HANDLE open()
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(CKR_OK, m->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr,
                                           nullptr, &h));
        return h;
    }

    CK_RV login()
    {
        return m->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)MOCK_DEFAULT_PIN, 4);
    }

    CK_RV context_login(CK_SESSION_HANDLE on = 0)
    {
        return m->C_Login(on ? on : s, CKU_CONTEXT_SPECIFIC, (CK_UTF8CHAR_PTR)MOCK_DEFAULT_PIN,
                          4);
    }

    /* value_of: one attribute of an object as bytes; "<rv>" on failure. */
    std::string value_of(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_SESSION_HANDLE on = 0)
    {
        CK_BYTE buf[256];
        CK_ATTRIBUTE attr = {type, buf, sizeof buf};
        CK_RV rv = m->C_GetAttributeValue(on ? on : s, object, &attr, 1);
        if (rv != CKR_OK)
            return "<" + std::to_string(rv) + ">";
        return bytes(buf, attr.ulValueLen);
    }

    /* object_count: token objects plus the session's own. */
    static size_t object_count(CK_SESSION_HANDLE session)
    {
        size_t n = 0;
        mock_module_enumerate_objects(
            session,
            [](CK_OBJECT_HANDLE, CK_ATTRIBUTE *, void *data) {
                ++*static_cast<size_t *>(data);
                return true;
            },
            &n);
        return n;
    }

    /* create_data_object: a new session data object; its handle shows
     * where the module-wide handle counter stands. */
    CK_OBJECT_HANDLE create_data_object()
    {
        CK_OBJECT_CLASS klass = CKO_DATA;
        CK_ATTRIBUTE attr = {CKA_CLASS, &klass, sizeof klass};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(CKR_OK, m->C_CreateObject(s, &attr, 1, &h));
        return h;
    }
};

/* LoadedModule: the built module, loaded as a consumer loads it, and
 * initialized through its own list with the argument it insists on. */
class LoadedModule
{
  public:
    CK_FUNCTION_LIST *list = nullptr;

    void load()
    {
        ASSERT_STRNE("", TESSIK_MODULE_PATH) << "the module is not part of this build";
        handle_ = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle_) << dlerror();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
        ASSERT_NE(nullptr, get);
        ASSERT_EQ(CKR_OK, get(&list));
        CK_C_INITIALIZE_ARGS args = {};
        args.flags = CKF_OS_LOCKING_OK;
        args.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
        ASSERT_EQ(CKR_OK, list->C_Initialize(&args));
    }

    ~LoadedModule()
    {
        if (list != nullptr)
            list->C_Finalize(nullptr);
        if (handle_ != nullptr)
            dlclose(handle_);
    }

  private:
    void *handle_ = nullptr;
};

} // namespace mech_test

#endif /* TESSIK_TESTS_MOCK_MECH_FIXTURE_H */
