/* A harness test program that links the module's entry source: shows that
 * a wrong initialization argument fails the running test with the
 * reporter's three lines, and that the right one initializes. */
#include "mock.h"
#include "pkcs11.h"
#include "test.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) noexcept;

namespace
{

CK_RV initialize_with(const char *reserved)
{
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (C_GetFunctionList(&list) != CKR_OK) return CKR_GENERAL_ERROR;
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = const_cast<char *>(reserved);
    return list->C_Initialize(&args);
}

void teardown(void *)
{
    mock_module_reset();
}

void test_wrong_argument(void *)
{
    initialize_with("initialize-args");
    TESSIK_FAIL("not reached: the wrong argument fails the test first");
}

void test_missing_argument(void *)
{
    initialize_with(nullptr);
    TESSIK_FAIL("not reached: a missing argument fails the test first");
}

void test_right_argument(void *)
{
    TESSIK_CHECK_NUM(initialize_with("initialize-arg"), ==, CKR_OK);
    TESSIK_CHECK(mock_module_initialized());
}

} // namespace

int main(int argc, char *argv[])
{
    tessik_fixture(nullptr, teardown);
    tessik_test(test_wrong_argument, "/initialize/wrong-argument");
    tessik_test(test_missing_argument, "/initialize/missing-argument");
    tessik_test(test_right_argument, "/initialize/right-argument");
    return tessik_test_run(argc, argv);
}
