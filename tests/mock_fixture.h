/* What the token's tests share: fixtures that initialize the directly
 * linked token before each test and reset it after, so that no test
 * depends on the order tests run in; small helpers over the function list;
 * and a loader for the built module, the road a consumer takes.
 *
 * One vocabulary for every token test: list() is the function list,
 * open_session() opens a session, login() and context_login() log in with
 * the default PIN, attribute() reads one attribute, and a SessionTest has
 * its open session in `session`. */
#ifndef TESSIK_TESTS_MOCK_FIXTURE_H
#define TESSIK_TESTS_MOCK_FIXTURE_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat.h"
#include "mock-private.h"
#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

namespace mock_test
{

inline CK_FUNCTION_LIST *list()
{
    return &mock_module;
}

/* The argument block the module insists on, text() and stderr_of(), as
 * the loaded module's tests have them. */
using module_test::os_locking_args;
using module_test::stderr_of;
using module_test::text;

inline std::string bytes(const CK_BYTE *data, CK_ULONG len)
{
    return std::string(reinterpret_cast<const char *>(data), len);
}

inline CK_BYTE_PTR ptr(std::string &s)
{
    return reinterpret_cast<CK_BYTE_PTR>(s.data());
}

/* The bytes of a CK_ULONG attribute value. */
inline std::string ulong_bytes(CK_ULONG value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

/* What attribute() gives for a failed read. */
inline std::string rv_text(CK_RV rv)
{
    return "rv " + std::to_string(rv);
}

/* The 20 bytes every default-prefix signature with key 5 or 6 starts with:
 * "fqxbfg-gvomwl:", a zero byte, and the key value "plumb". */
inline std::string default_prefix()
{
    return std::string("fqxbfg-gvomwl:\0plumb", 20);
}

/* An initialized token, as C_Initialize with the argument the module
 * insists on leaves it; no session is open. */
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

    /* The login that a key with CKA_ALWAYS_AUTHENTICATE asks for. */
    CK_RV context_login(CK_SESSION_HANDLE session)
    {
        return login(session, MOCK_DEFAULT_PIN, CKU_CONTEXT_SPECIFIC);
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

    /* The value of one attribute, or the failure code as rv_text(). */
    std::string attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE attr = {type, nullptr, 0};
        CK_RV rv = list()->C_GetAttributeValue(session, object, &attr, 1);
        if (rv != CKR_OK) return rv_text(rv);
        std::string value(attr.ulValueLen, '\0');
        attr.pValue = value.data();
        rv = list()->C_GetAttributeValue(session, object, &attr, 1);
        if (rv != CKR_OK) return rv_text(rv);
        return value;
    }

    /* Token objects plus the session's own. */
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

    /* The handle the next session or object will get. */
    static CK_ULONG upcoming_handle() { return peek_next_handle(); }
};

/* An initialized token with one open read-only session, not logged in. */
class SessionTest : public MockTest
{
  protected:
    CK_SESSION_HANDLE session = 0;

    void SetUp() override
    {
        MockTest::SetUp();
        session = open_session();
    }

    /* A new session data object; its handle shows where the module-wide
     * handle counter stands. */
    CK_OBJECT_HANDLE create_data_object()
    {
        CK_OBJECT_CLASS klass = CKO_DATA;
        CK_ATTRIBUTE attr = {CKA_CLASS, &klass, sizeof klass};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(CKR_OK, list()->C_CreateObject(session, &attr, 1, &h));
        return h;
    }
};

/* hex, unhex: bytes as lower-case hexadecimal text, and back. */
inline std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

/* The token initialized under the standard mechanism profile, with one
 * session and the user logged in; TearDown hands the profile back to the
 * environment. */
class StdTest : public SessionTest
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(CKR_OK, mock_module_set_mechanisms("standard"));
        SessionTest::SetUp();
        ASSERT_EQ(CKR_OK, login(session));
    }

    void TearDown() override
    {
        SessionTest::TearDown();
        mock_module_set_mechanisms(nullptr);
    }

    /* secret_key: a session secret key of `type` with `value`, made with
     * C_CreateObject, with the extra attributes after the four it always
     * has (class, key type, value, CKA_TOKEN false); readable
     * (CKA_SENSITIVE false, CKA_EXTRACTABLE true) unless the extra ones
     * say otherwise, for C_CreateObject gives a key the standard's
     * defaults, sensitive and unextractable. */
    CK_OBJECT_HANDLE secret_key(CK_KEY_TYPE type, const std::string &value,
                                std::vector<CK_ATTRIBUTE> extra = {})
    {
        static CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        static CK_BBOOL no = CK_FALSE;
        static CK_BBOOL yes = CK_TRUE;
        CK_KEY_TYPE key_type = type;
        std::string copy = value;
        std::vector<CK_ATTRIBUTE> templ = {
            {CKA_CLASS, &secret, sizeof secret},
            {CKA_KEY_TYPE, &key_type, sizeof key_type},
            {CKA_VALUE, copy.data(), copy.size()},
            {CKA_TOKEN, &no, 1},
        };
        templ.insert(templ.end(), extra.begin(), extra.end());
        for (CK_ATTRIBUTE guard :
             {CK_ATTRIBUTE{CKA_SENSITIVE, &no, 1}, CK_ATTRIBUTE{CKA_EXTRACTABLE, &yes, 1}}) {
            bool given = false;
            for (const CK_ATTRIBUTE &attr : extra)
                given = given || attr.type == guard.type;
            if (!given) templ.push_back(guard);
        }
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(CKR_OK, list()->C_CreateObject(session, templ.data(), templ.size(), &key));
        return key;
    }

    /* run: one single-part call after its initialization, with a fresh
     * operation, the length asked first: the output, or the failing code
     * as rv_text(). */
    using Init = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
    using Single = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
    std::string run(Init init, Single single, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                    std::string in)
    {
        CK_RV rv = init(session, &mechanism, key);
        if (rv != CKR_OK) return rv_text(rv);
        CK_ULONG len = 0;
        rv = single(session, ptr(in), in.size(), nullptr, &len);
        if (rv != CKR_OK) return rv_text(rv);
        std::string out(len, '\0');
        rv = single(session, ptr(in), in.size(), ptr(out), &len);
        if (rv != CKR_OK) return rv_text(rv);
        out.resize(len);
        return out;
    }

    /* crypt: run of the single-part C_Encrypt (encrypt true) or C_Decrypt
     * of `data`. */
    std::string crypt(bool encrypt, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                      const std::string &data)
    {
        return encrypt ? run(list()->C_EncryptInit, list()->C_Encrypt, mechanism, key, data)
                       : run(list()->C_DecryptInit, list()->C_Decrypt, mechanism, key, data);
    }

    /* mac: run of the single-part C_Sign of `data`. */
    std::string mac(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const std::string &data)
    {
        return run(list()->C_SignInit, list()->C_Sign, mechanism, key, data);
    }
};

/* The built module, loaded as a consumer loads it, and initialized through
 * its own list with the argument it insists on. */
class LoadedModule
{
  public:
    CK_FUNCTION_LIST *list = nullptr;

    void load()
    {
        ASSERT_STRNE("", TESSIK_MODULE_PATH) << "the module is not part of this build";
        CK_C_GetFunctionList get = nullptr;
        ASSERT_NO_FATAL_FAILURE(module_test::load_module(&handle_, &get, &list));
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, list->C_Initialize(&args));
    }

    ~LoadedModule()
    {
        if (list != nullptr) list->C_Finalize(nullptr);
        if (handle_ != nullptr) dlclose(handle_);
    }

  private:
    void *handle_ = nullptr;
};

/* The line a failed precondition writes. */
inline std::string not_true(const std::string &expr, const std::string &func)
{
    return "tessik: '" + expr + "' not true at " + func + "\n";
}

inline std::string not_reached(const std::string &func)
{
    return "tessik: shouldn't be reached at " + func + "\n";
}

/* ObjectsFileTest: a scratch folder for a TESSIK_OBJECTS file and the
 * files it names, the variable pointing at objects.json in it, and a token
 * torn down before and after each test: each test initializes it with the
 * file it writes. */
class ObjectsFileTest : public MockTest
{
  protected:
    void SetUp() override
    {
        dir_ = module_test::scratch_folder("objects-file");
        path_ = dir_ + "/objects.json";
        mock_module_init();
        mock_module_reset();
    }

    void TearDown() override
    {
        unsetenv("TESSIK_OBJECTS");
        MockTest::TearDown();
        tessik_test_directory_delete(dir_.c_str());
    }

    void write(const std::string &name, const std::string &contents)
    {
        tessik_test_file_write(dir_.c_str(), name.c_str(), contents.data(), contents.size());
    }

    /* Writes objects.json, names it in the variable and initializes; what
     * standard error got lands in `err`. */
    CK_RV initialize_with(const std::string &json, std::string *err)
    {
        write("objects.json", json);
        setenv("TESSIK_OBJECTS", path_.c_str(), 1);
        return initialize(err);
    }

    CK_RV initialize(std::string *err)
    {
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        CK_RV rv = CKR_OK;
        *err = stderr_of([&] { rv = list()->C_Initialize(&args); });
        return rv;
    }

    /* The error line for the objects file. */
    std::string line(const std::string &rest) const
    {
        return "tessik: TESSIK_OBJECTS: " + path_ + ": " + rest + "\n";
    }

    /* The handles of the default token objects. */
    static inline const std::vector<CK_OBJECT_HANDLE> DEFAULT_HANDLES = {2, 3, 4, 5, 6};

    /* Initializes with the file the variable names, which must be refused:
     * CKR_GENERAL_ERROR, standard error holding `expected` alone, the token
     * not initialized, with the default objects only, and no handle used
     * up. */
    void expect_refused(const std::string &expected)
    {
        const CK_ULONG next = peek_next_handle();
        std::string err;
        EXPECT_EQ(CKR_GENERAL_ERROR, initialize(&err));
        EXPECT_EQ(expected, err);
        EXPECT_FALSE(mock_module_initialized());
        EXPECT_EQ(DEFAULT_HANDLES, token_objects());
        EXPECT_EQ(next, peek_next_handle());
    }

    /* Initializes with the file the variable names while each allocation
     * in turn fails, until one initialization succeeds (before the
     * `most`-th try): each that fails answers CKR_HOST_MEMORY, leaves the
     * token not initialized, uses up no handle and holds none of the
     * file's objects. `*failures` gets how many failed. Call it inside
     * ASSERT_NO_FATAL_FAILURE. */
    void initialize_without_memory(long most, int *failures)
    {
        const CK_ULONG first = peek_next_handle();
        *failures = 0;
        for (long n = 0;; n++) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, most);
            tessik_alloc_fail_after(n);
            std::string err;
            const CK_RV rv = initialize(&err);
            tessik_alloc_fail_after(-1);
            if (rv == CKR_OK) break;
            ++*failures;
            EXPECT_EQ(CKR_HOST_MEMORY, rv);
            EXPECT_FALSE(mock_module_initialized());
            EXPECT_EQ(first, peek_next_handle());
            if (the_objects != nullptr) {
                for (CK_OBJECT_HANDLE handle : token_objects())
                    EXPECT_LT(handle, first);
            }
        }
    }

    /* The handles of the token objects, ascending. */
    static std::vector<CK_OBJECT_HANDLE> token_objects()
    {
        std::vector<CK_OBJECT_HANDLE> handles;
        mock_module_enumerate_objects(
            0,
            [](CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *, void *data) {
                static_cast<std::vector<CK_OBJECT_HANDLE> *>(data)->push_back(handle);
                return true;
            },
            &handles);
        std::sort(handles.begin(), handles.end());
        return handles;
    }

    std::string dir_;
    std::string path_;
};

} // namespace mock_test

#endif /* TESSIK_TESTS_MOCK_FIXTURE_H */
