/* What the token's tests share: a fixture that initializes the directly
 * linked token before each test and resets it after, so that no test
 * depends on the order tests run in, and small helpers over the list. */
#ifndef TESSIK_TESTS_MOCK_FIXTURE_H
#define TESSIK_TESTS_MOCK_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat.h"
#include "mock-private.h"
#include "mock.h"
#include "pkcs11.h"

namespace mock_test
{

inline CK_FUNCTION_LIST *list()
{
    return &mock_module;
}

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

class MockTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        mock_module_init();
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
    }

    void TearDown() override
    {
        tessik_alloc_fail_after(-1);
        mock_module_reset();
    }

    CK_SESSION_HANDLE open_session(CK_FLAGS flags = CKF_SERIAL_SESSION)
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(CKR_OK,
                  list()->C_OpenSession(MOCK_SLOT_ONE_ID, flags, nullptr, nullptr, &session));
        return session;
    }

    CK_RV login(CK_SESSION_HANDLE session, const char *pin = MOCK_DEFAULT_PIN,
                CK_USER_TYPE user = CKU_USER)
    {
        return list()->C_Login(session, user, text(pin), strlen(pin));
    }

    /* Every handle a search with the template yields, in the order handed
     * out; the search must succeed. */
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, CK_ATTRIBUTE *templ,
                                       CK_ULONG count)
    {
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(CKR_OK, list()->C_FindObjectsInit(session, templ, count));
        CK_OBJECT_HANDLE batch[4];
        CK_ULONG n = 0;
        do {
            EXPECT_EQ(CKR_OK, list()->C_FindObjects(session, batch, 4, &n));
            found.insert(found.end(), batch, batch + n);
        } while (n != 0);
        EXPECT_EQ(CKR_OK, list()->C_FindObjectsFinal(session));
        return found;
    }

    /* The value of one attribute, or the failure code as text. */
    std::string attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE attr = {type, nullptr, 0};
        CK_RV rv = list()->C_GetAttributeValue(session, object, &attr, 1);
        if (rv != CKR_OK) return "rv " + std::to_string(rv);
        std::string value(attr.ulValueLen, '\0');
        attr.pValue = value.data();
        rv = list()->C_GetAttributeValue(session, object, &attr, 1);
        if (rv != CKR_OK) return "rv " + std::to_string(rv);
        return value;
    }

    /* The handle the next session or object will get. */
    static CK_ULONG upcoming_handle() { return peek_next_handle(); }
};

/* Runs `call` with standard error captured and hands back what it wrote. */
template <typename Call> std::string stderr_of(Call call)
{
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

inline std::string not_true(const char *expr, const char *func)
{
    return std::string("tessik: '") + expr + "' not true at " + func + "\n";
}

inline std::string not_reached(const char *func)
{
    return std::string("tessik: shouldn't be reached at ") + func + "\n";
}

} // namespace mock_test

#endif /* TESSIK_TESTS_MOCK_FIXTURE_H */
