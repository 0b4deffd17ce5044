/* TESSIK_OBJECTS: token objects from a JSON file, read at every
 * C_Initialize. Malformed files with their exact error lines, the objects of
 * a good file under the token's rules, the handles they get, and the
 * privileged process that ignores the variable. */
#include <gtest/gtest.h>

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "attrs.h"
#include "mock_fixture.h"
#include "test.h"

using namespace mock_test;

namespace
{

struct Malformed {
    const char *json;
    const char *error; /* the line after "tessik: TESSIK_OBJECTS: <file>: " */
};

const Malformed MALFORMED[] = {
    /* not JSON: line and column of the byte where the parser stopped */
    {"", "line 1, column 1: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
    {"[{\"class\": \"data\"}, tru]",
     "line 1, column 24: syntax error while parsing value - invalid literal"},
    {"[\n  {\"class\": \"data\",\n   \"label\": }\n]",
     "line 3, column 13: syntax error while parsing value - unexpected '}'; expected '[', '{', "
     "or a literal"},
    {"[{\"class\": \"data\"}] []",
     "line 1, column 21: syntax error while parsing value - unexpected '['; expected end of "
     "input"},
    {"[{\"class\": \"data\", \"label\": \"\xff\"}]",
     "line 1, column 30: syntax error while parsing value - invalid string: ill-formed UTF-8 "
     "byte"},
    {"[{\"class\": \"data\", \"label\": \"a\nb\"}]",
     "line 1, column 31: syntax error while parsing value - invalid string: control character "
     "U+000A (LF) must be escaped to \\u000A or \\n"},
    {"[{\"class\": \"data\", \"value-len\": 1e999}]", "line 1, column 37: number overflow parsing "
                                                      "'1e999'"},
    /* the wrong shape */
    {"{\"class\": \"data\"}", "top level: expected an array of objects, found an object"},
    {"\"data\"", "top level: expected an array of objects, found a string"},
    {"[{\"class\": \"data\"}, [{\"class\": \"data\"}]]",
     "object 2: expected an object, found an array"},
    {"[{\"class\": \"data\"}, 7]", "object 2: expected an object, found a number"},
    /* names */
    {"[{\"class\": \"data\", \"lable\": \"x\"}]",
     "object 1, \"lable\": unknown attribute name (did you mean \"label\"?)"},
    {"[{\"class\": \"data\", \"Label\": \"x\"}]",
     "object 1, \"Label\": unknown attribute name (did you mean \"label\"?)"},
    {"[{\"class\": \"data\", \"CKA_label\": \"x\"}]",
     "object 1, \"CKA_label\": unknown attribute name (did you mean \"CKA_LABEL\"?)"},
    {"[{\"class\": \"data\", \"CKO_DATA\": \"x\"}]",
     "object 1, \"CKO_DATA\": unknown attribute name"},
    {"[{\"class\": \"data\", \"CKA_0x\": \"x\"}]", "object 1, \"CKA_0x\": unknown attribute name"},
    {"[{\"class\": \"data\", \"CKA_0x12g\": \"x\"}]",
     "object 1, \"CKA_0x12g\": unknown attribute name"},
    {"[{\"class\": \"data\", \"CKA_0X12\": \"x\"}]",
     "object 1, \"CKA_0X12\": unknown attribute name"},
    {"[{\"class\": \"data\", \"CKA_0x10000000000000000\": \"x\"}]",
     "object 1, \"CKA_0x10000000000000000\": unknown attribute name"},
    {"[{\"class\": \"data\", \"CKA_0xFFFFFFFFFFFFFFFF\": \"x\"}]",
     "object 1, \"CKA_0xFFFFFFFFFFFFFFFF\": the type CKA_0xFFFFFFFFFFFFFFFF is reserved"},
    {"[{\"class\": \"data\", \"la\\nb\\\"el\\u0000\": \"x\"}]",
     "object 1, \"la\\x0ab\\\"el\\x00\": unknown attribute name"},
    {"[{\"class\": \"data\", \"a\x7f"
     "b\": 1}]",
     "object 1, \"a\\x7fb\": unknown attribute name"},
    {"[{\"class\": \"data\", \"label\": \"a\", \"label\": \"b\"}]",
     "object 1, \"label\": attribute CKA_LABEL given twice"},
    {"[{\"class\": \"data\", \"label\": \"a\", \"CKA_0x3\": \"b\"}]",
     "object 1, \"CKA_0x3\": attribute CKA_LABEL given twice"},
    /* a name and its older name are one attribute */
    {"[{\"class\": \"public-key\", \"CKA_EC_PARAMS\": \"a\", \"CKA_ECDSA_PARAMS\": \"b\"}]",
     "object 1, \"CKA_ECDSA_PARAMS\": attribute CKA_EC_PARAMS given twice"},
    /* constants */
    {"[{\"class\": \"certifcate\"}]",
     "object 1, \"class\": unknown constant \"certifcate\" for an object class (did you mean "
     "\"certificate\"?)"},
    {"[{\"class\": \"cert\"}]",
     "object 1, \"class\": unknown constant \"cert\" for an object class (one of: data, "
     "certificate, public-key, private-key, secret-key, hw-feature, domain-parameters, mechanism, "
     "nss-crl, nss-smime, nss-trust, nss-builtin-root-list, nss-newslot, nss-delslot, "
     "x-trust-assertion, x-certificate-extension)"},
    {"[{\"class\": \"CKK_RSA\"}]",
     "object 1, \"class\": unknown constant \"CKK_RSA\" for an object class (one of: data, "
     "certificate, public-key, private-key, secret-key, hw-feature, domain-parameters, mechanism, "
     "nss-crl, nss-smime, nss-trust, nss-builtin-root-list, nss-newslot, nss-delslot, "
     "x-trust-assertion, x-certificate-extension)"},
    {"[{\"class\": \"CKO_data\"}]",
     "object 1, \"class\": unknown constant \"CKO_data\" for an object class (did you mean "
     "\"CKO_DATA\"?)"},
    {"[{\"class\": \"private-key\", \"key-type\": \"rsa2\"}]",
     "object 1, \"key-type\": unknown constant \"rsa2\" for a key type (did you mean \"rsa\"?)"},
    {"[{\"class\": \"private-key\", \"key-type\": \"elliptic\"}]",
     "object 1, \"key-type\": unknown constant \"elliptic\" for a key type"},
    {"[{\"class\": \"certificate\", \"certificate-type\": \"x509\"}]",
     "object 1, \"certificate-type\": unknown constant \"x509\" for a certificate type (did you "
     "mean \"x-509\"?)"},
    {"[{\"class\": \"certificate\", \"certificate-type\": \"pgp\"}]",
     "object 1, \"certificate-type\": unknown constant \"pgp\" for a certificate type (one of: "
     "x-509, x-509-attr-cert, wtls)"},
    {"[{\"class\": \"certificate\", \"certificate-category\": \"user\"}]",
     "object 1, \"certificate-category\": unknown constant \"user\" for a certificate category "
     "(one of: unspecified, token-user, authority, other-entry)"},
    {"[{\"class\": \"nss-trust\", \"trust-server-auth\": \"trusted\"}]",
     "object 1, \"trust-server-auth\": unknown constant \"trusted\" for a trust value (one of: "
     "nss-trusted, nss-trusted-delegator, nss-must-verify-trust, nss-trust-unknown, "
     "nss-not-trusted, nss-valid-delegator)"},
    {"[{\"class\": true}]",
     "object 1, \"class\": expected the name of an object class or a number, found true"},
    {"[{\"class\": {\"hex\": \"00\"}}]",
     "object 1, \"class\": expected the name of an object class or a number, found an object"},
    {"[{\"class\": -1}]",
     "object 1, \"class\": expected the name of an object class or a number, found a negative "
     "number"},
    /* kinds of values */
    {"[{\"class\": \"data\", \"label\": null}]",
     "object 1, \"label\": expected a string, a number, true, false, {\"hex\": \"...\"}, "
     "{\"file\": \"...\"} or {\"pem\": \"...\"}, found null"},
    {"[{\"class\": \"data\", \"label\": [\"a\"]}]",
     "object 1, \"label\": expected a string, a number, true, false, {\"hex\": \"...\"}, "
     "{\"file\": \"...\"} or {\"pem\": \"...\"}, found an array"},
    {"[{\"class\": \"data\", \"value-len\": 1.5}]",
     "object 1, \"value-len\": expected a string, a number, true, false, {\"hex\": \"...\"}, "
     "{\"file\": \"...\"} or {\"pem\": \"...\"}, found a number with a fraction or an exponent"},
    {"[{\"class\": \"data\", \"value-len\": 1e3}]",
     "object 1, \"value-len\": expected a string, a number, true, false, {\"hex\": \"...\"}, "
     "{\"file\": \"...\"} or {\"pem\": \"...\"}, found a number with a fraction or an exponent"},
    {"[{\"class\": \"data\", \"value-len\": -1}]",
     "object 1, \"value-len\": expected a string, a number, true, false, {\"hex\": \"...\"}, "
     "{\"file\": \"...\"} or {\"pem\": \"...\"}, found a negative number"},
    {"[{\"class\": \"data\", \"value-len\": -99999999999999999999}]",
     "object 1, \"value-len\": expected a string, a number, true, false, {\"hex\": \"...\"}, "
     "{\"file\": \"...\"} or {\"pem\": \"...\"}, found a negative number"},
    {"[{\"class\": \"data\", \"value-len\": 18446744073709551616}]",
     "object 1, \"value-len\": 18446744073709551616 does not fit a CK_ULONG"},
    {"[{\"class\": 18446744073709551616}]",
     "object 1, \"class\": 18446744073709551616 does not fit a CK_ULONG"},
    {"[{\"class\": \"data\", \"token\": false}]",
     "object 1, \"token\": CKA_TOKEN of a token object must be true, found false"},
    {"[{\"class\": \"data\", \"token\": 1}]",
     "object 1, \"token\": CKA_TOKEN of a token object must be true, found a number"},
    {"[{\"class\": \"data\", \"private\": \"yes\"}]",
     "object 1, \"private\": expected true or false, found a string"},
    /* hex and file values */
    {"[{\"class\": \"data\", \"id\": {\"hex\": \"abc\"}}]",
     "object 1, \"id\": bad hex: odd number of digits"},
    {"[{\"class\": \"data\", \"id\": {\"hex\": \"00fg\"}}]",
     "object 1, \"id\": bad hex: not a hex digit at offset 3"},
    {"[{\"class\": \"data\", \"id\": {\"hex\": \" 0\"}}]",
     "object 1, \"id\": bad hex: not a hex digit at offset 0"},
    {"[{\"class\": \"data\", \"id\": {\"hex\": 12}}]",
     "object 1, \"id\": \"hex\" takes a string, found a number"},
    {"[{\"class\": \"data\", \"id\": {\"file\": [\"a\"]}}]",
     "object 1, \"id\": \"file\" takes a string, found an array"},
    {"[{\"class\": \"data\", \"id\": {}}]",
     "object 1, \"id\": an object value must be {\"hex\": \"...\"}, {\"file\": \"...\"} or "
     "{\"pem\": \"...\"}"},
    {"[{\"class\": \"data\", \"id\": {\"hex\": \"00\", \"hex\": \"01\"}}]",
     "object 1, \"id\": an object value must be {\"hex\": \"...\"}, {\"file\": \"...\"} or "
     "{\"pem\": \"...\"}"},
    {"[{\"class\": \"data\", \"id\": {\"hex\": \"00\", \"file\": \"a\"}}]",
     "object 1, \"id\": an object value must be {\"hex\": \"...\"}, {\"file\": \"...\"} or "
     "{\"pem\": \"...\"}"},
    {"[{\"class\": \"data\", \"id\": {\"base64\": \"AA==\"}}]",
     "object 1, \"id\": an object value must be {\"hex\": \"...\"}, {\"file\": \"...\"} or "
     "{\"pem\": \"...\"}"},
    {"[{\"class\": \"data\", \"id\": {\"file\": \"a\\u0000b\"}}]",
     "object 1, \"id\": the file name \"a\\x00b\" holds a NUL byte"},
    /* the object as a whole; a good object before a bad one is not loaded
     * either */
    {"[{\"label\": \"no class\"}]", "object 1: no CKA_CLASS"},
    {"[{}]", "object 1: no CKA_CLASS"},
    {"[{\"class\": \"data\", \"label\": \"fine\"}, {\"label\": \"x\"}]", "object 2: no CKA_CLASS"},
    /* a value's problem is found before the missing class */
    {"[{\"id\": {\"hex\": \"0\"}}]", "object 1, \"id\": bad hex: odd number of digits"},
    /* long names are cut in the line */
    {"[{\"class\": \"data\", \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": 1}]",
     "object 1, \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\": unknown attribute name"},
};

/* Every malformed file fails the initialization with its line, leaves the
 * module not initialized, holds none of its objects and uses up no handle. */
TEST_F(ObjectsFileTest, MalformedFilesAreRefusedWithTheirLine)
{
    setenv("TESSIK_OBJECTS", path_.c_str(), 1);
    for (const auto &c : MALFORMED) {
        SCOPED_TRACE(c.json);
        write("objects.json", c.json);
        expect_refused(line(c.error));
    }
}

/* Problems of the files themselves: the JSON file or a file it names
 * cannot be read or is over its size limit. */
TEST_F(ObjectsFileTest, UnreadableAndOversizedFilesAreRefused)
{
    const std::string big(1048577, 'x');
    const std::string just(1048576, ' ');
    write("big.der", big);
    write("limit.der", just);
    ASSERT_EQ(0, mkdir((dir_ + "/folder").c_str(), 0700));

    struct Case {
        std::string path; /* TESSIK_OBJECTS */
        std::string json; /* written to objects.json first, unless empty */
        std::string error;
    };
    const std::string missing = dir_ + "/missing.json";
    const Case cases[] = {
        {missing, "",
         "tessik: TESSIK_OBJECTS: " + missing + ": cannot read: No such file or directory"},
        {dir_ + "/folder", "",
         "tessik: TESSIK_OBJECTS: " + dir_ + "/folder: cannot read: Is a directory"},
        {dir_ + "/big.der", "",
         "tessik: TESSIK_OBJECTS: " + dir_ + "/big.der: over the size limit of 1048576 bytes"},
        {path_, "[{\"class\": \"data\", \"value\": {\"file\": \"nothing.der\"}}]",
         line("object 1, \"value\": cannot read " + dir_ +
              "/nothing.der: No such file or directory")},
        {path_, "[{\"class\": \"data\", \"value\": {\"file\": \"folder\"}}]",
         line("object 1, \"value\": cannot read " + dir_ + "/folder: Is a directory")},
        {path_, "[{\"class\": \"data\", \"value\": {\"file\": \"\"}}]",
         line("object 1, \"value\": the file name is empty")},
        {path_, "[{\"class\": \"data\", \"value\": {\"file\": \"big.der\"}}]",
         line("object 1, \"value\": " + dir_ + "/big.der is over the size limit of 1048576 bytes")},
        {path_, "[{\"class\": \"data\", \"value\": {\"file\": \"/dev/zero\"}}]",
         line("object 1, \"value\": /dev/zero is over the size limit of 1048576 bytes")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        if (!c.json.empty()) write("objects.json", c.json);
        setenv("TESSIK_OBJECTS", c.path.c_str(), 1);
        expect_refused(c.error + (c.error.back() == '\n' ? "" : "\n"));
    }

    /* Sixteen objects of 1 MiB each are over the total of 16 MiB once the
     * JSON file is counted too; fifteen load. */
    std::string json = "[";
    for (int i = 0; i < 16; i++)
        json += std::string(i ? ", " : "") +
                "{\"class\": \"data\", \"value\": {\"file\": \"limit.der\"}}";
    json += "]";
    std::string err;
    EXPECT_EQ(CKR_GENERAL_ERROR, initialize_with(json, &err));
    EXPECT_EQ(line("object 16, \"value\": the files together are over the size limit of 16777216 "
                   "bytes"),
              err);
    EXPECT_EQ(DEFAULT_HANDLES, token_objects());
    json.replace(json.rfind(", {"), std::string::npos, "]");
    EXPECT_EQ(CKR_OK, initialize_with(json, &err));
    EXPECT_EQ("", err);
    EXPECT_EQ(20u, token_objects().size());
}

/* A good file's objects come after the default objects, in file order,
 * each under the next handle, with the values the format promises. */
TEST_F(ObjectsFileTest, GoodFileAddsTokenObjectsInFileOrder)
{
    const std::string der("0\x82\x01\x0a\x00\xff binary", 14);
    write("cert.der", der);
    ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0700));
    write("sub/inner.bin", "inner");
    const std::string json = R"([
        {"class": "certificate", "certificate-type": "CKC_X_509", "label": "Cert",
         "id": {"hex": "01aB"}, "value": {"file": "cert.der"}, "as-written": true},
        {"CKA_CLASS": "CKO_DATA", "CKA_LABEL": "Secret", "private": true,
         "application": "", "value": {"file": "sub/inner.bin"}, "CKA_TOKEN": true},
        {"class": 2, "key-type": "CKK_EC", "verify": false, "value-len": 18446744073709551615,
         "CKA_0x80001234": "vendor", "certificate-category": "authority",
         "trust-server-auth": "CKT_NSS_TRUSTED", "id": {"hex": ""}, "ec-params": "p",
         "label": "caf\u00e9 \u0000end"}
    ])";
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with(json, &err));
    EXPECT_EQ("", err);
    EXPECT_TRUE(mock_module_initialized());
    EXPECT_EQ(first + 3, peek_next_handle());

    std::vector<CK_OBJECT_HANDLE> expected = DEFAULT_HANDLES;
    expected.insert(expected.end(), {first, first + 1, first + 2});
    EXPECT_EQ(expected, token_objects());

    struct Want {
        CK_OBJECT_HANDLE handle;
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> attrs;
    };
    const std::string yes(1, CK_TRUE), no(1, CK_FALSE);
    const Want wants[] = {
        {first,
         {{CKA_CLASS, ulong_bytes(CKO_CERTIFICATE)},
          {CKA_CERTIFICATE_TYPE, ulong_bytes(CKC_X_509)},
          {CKA_LABEL, "Cert"},
          {CKA_ID, "\x01\xab"},
          {CKA_VALUE, der},
          {CKA_TOKEN, yes}}},
        {first + 1,
         {{CKA_CLASS, ulong_bytes(CKO_DATA)},
          {CKA_LABEL, "Secret"},
          {CKA_PRIVATE, yes},
          {CKA_APPLICATION, ""},
          {CKA_VALUE, "inner"},
          {CKA_TOKEN, yes}}},
        {first + 2,
         {{CKA_CLASS, ulong_bytes(CKO_PUBLIC_KEY)},
          {CKA_KEY_TYPE, ulong_bytes(CKK_EC)},
          {CKA_VERIFY, no},
          {CKA_VALUE_LEN, ulong_bytes(~0ul)},
          {0x80001234, "vendor"},
          {CKA_CERTIFICATE_CATEGORY, ulong_bytes(2)},
          {CKA_TRUST_SERVER_AUTH, ulong_bytes(CKT_NSS_TRUSTED)},
          {CKA_ID, ""},
          {CKA_EC_PARAMS, "p"},
          {CKA_LABEL, std::string("caf\xc3\xa9 \0end", 10)},
          {CKA_TOKEN, yes}}},
    };
    for (const auto &want : wants) {
        SCOPED_TRACE(want.handle);
        CK_ATTRIBUTE *attrs = the_objects->find(want.handle);
        ASSERT_NE(nullptr, attrs);
        ASSERT_EQ(want.attrs.size(), tessik_attrs_count(attrs));
        for (size_t i = 0; i < want.attrs.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(want.attrs[i].first, attrs[i].type);
            ASSERT_EQ(want.attrs[i].second.size(), attrs[i].ulValueLen);
            /* empty values are present, not missing */
            ASSERT_NE(nullptr, attrs[i].pValue);
            EXPECT_EQ(want.attrs[i].second,
                      std::string(static_cast<char *>(attrs[i].pValue), attrs[i].ulValueLen));
        }
    }

    /* The first session after the load takes the handle after the file's. */
    EXPECT_EQ(first + 3, open_session());
}

/* The lines name the files by the absolute paths they were read from, also
 * when TESSIK_OBJECTS is relative, as every line shows bytes from outside:
 * on one line, and a long path cut with its reason whole. */
TEST_F(ObjectsFileTest, LinesShowThePathsAsRead)
{
    ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0700));
    write("sub/objects.json", "[{\"class\": \"data\", \"value\": {\"file\": \"nothing.der\"}}]");
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, cwd);
    const std::string back = cwd;
    free(cwd);
    /* The scratch folder as the working folder names it. */
    ASSERT_EQ(0, chdir(dir_.c_str()));
    cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(back.c_str()));
    ASSERT_NE(nullptr, cwd);
    const std::string here = cwd;
    free(cwd);

    const std::string long_name(600, 'b');
    struct Case {
        std::string variable;
        std::string line; /* after "tessik: TESSIK_OBJECTS: " */
    };
    const Case cases[] = {
        {"sub/objects.json", here + "/sub/objects.json: object 1, \"value\": cannot read " + here +
                                 "/sub/nothing.der: No such file or directory"},
        {"missing.json", here + "/missing.json: cannot read: No such file or directory"},
        {"./sub/../missing.json",
         here + "/./sub/../missing.json: cannot read: No such file or directory"},
        {"new\nline.json", here + "/new\\x0aline.json: cannot read: No such file or directory"},
        {dir_ + "/" + long_name,
         (dir_ + "/" + long_name).substr(0, 512) + "...: cannot read: File name too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        ASSERT_EQ(0, chdir(dir_.c_str()));
        setenv("TESSIK_OBJECTS", c.variable.c_str(), 1);
        std::string err;
        const CK_RV rv = initialize(&err);
        ASSERT_EQ(0, chdir(back.c_str()));
        EXPECT_EQ(CKR_GENERAL_ERROR, rv);
        EXPECT_EQ("tessik: TESSIK_OBJECTS: " + c.line + "\n", err);
    }
}

/* A relative {"file": ...} is taken from the folder of the JSON file, also
 * when TESSIK_OBJECTS is itself relative; an absolute one as it is. */
TEST_F(ObjectsFileTest, NamedFilesAreFoundFromTheJsonFilesFolder)
{
    ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0700));
    write("sub/near.bin", "near");
    write("far.bin", "far");
    write("sub/objects.json", "[{\"class\": \"data\", \"value\": {\"file\": \"near.bin\"}}, "
                              "{\"class\": \"data\", \"value\": {\"file\": \"" +
                                  dir_ + "/far.bin\"}}]");
    // With a null buffer getcwd allocates the result, which is why it is freed below.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, cwd);
    const std::string back = cwd;
    free(cwd);
    struct Case {
        std::string cwd, variable;
    };
    // Three ways to name the same file: an absolute path, a relative path with a folder, and a
    // bare name with no folder part. In the second, "near.bin" must be looked up in "sub" and not
    // in the current folder, where it does not exist.
    const Case cases[] = {{back, dir_ + "/sub/objects.json"},
                          {dir_, "sub/objects.json"},
                          {dir_ + "/sub", "objects.json"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        ASSERT_EQ(0, chdir(c.cwd.c_str()));
        setenv("TESSIK_OBJECTS", c.variable.c_str(), 1);
        const CK_ULONG first = peek_next_handle();
        std::string err;
        const CK_RV rv = initialize(&err);
        // Goes back before the result is checked. A failing ASSERT returns from the test at once
        // and would leave the whole process in a folder that TearDown deletes.
        ASSERT_EQ(0, chdir(back.c_str()));
        ASSERT_EQ(CKR_OK, rv) << err;
        const CK_SESSION_HANDLE session = open_session();
        EXPECT_EQ("near", attribute(session, first, CKA_VALUE));
        EXPECT_EQ("far", attribute(session, first + 1, CKA_VALUE));
        // The token was initialized successfully, so it has to be torn down before the next round
        // can initialize it again.
        mock_module_reset();
    }
}

/* The file's objects follow every rule that other token objects follow. */
TEST_F(ObjectsFileTest, FileObjectsFollowTheTokenRules)
{
    const std::string json = R"([
        {"class": "data", "label": "Public", "application": "app"},
        {"class": "data", "label": "Hidden", "private": true, "value": "secret"}
    ])";
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with(json, &err));
    const CK_OBJECT_HANDLE pub = first, hidden = first + 1;
    const CK_SESSION_HANDLE session = open_session();

    /* search and the private rule */
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{2, 4, 6, pub}), find(session, nullptr, 0));
    EXPECT_EQ("rv " + std::to_string(CKR_USER_NOT_LOGGED_IN),
              attribute(session, hidden, CKA_VALUE));
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1};
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{pub}), find(session, &token, 1));
    ASSERT_EQ(CKR_OK, login(session));
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{2, 3, 4, 5, 6, pub, hidden}),
              find(session, nullptr, 0));
    EXPECT_EQ("secret", attribute(session, hidden, CKA_VALUE));
    char label[] = "Hidden";
    CK_ATTRIBUTE by_label = {CKA_LABEL, label, 6};
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{hidden}), find(session, &by_label, 1));

    /* copy, set and destroy */
    char copied[] = "Copied";
    CK_ATTRIBUTE relabel = {CKA_LABEL, copied, 6};
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(CKR_OK, list()->C_CopyObject(session, pub, &relabel, 1, &copy));
    EXPECT_EQ("Copied", attribute(session, copy, CKA_LABEL));
    EXPECT_EQ("app", attribute(session, copy, CKA_APPLICATION));
    char renamed[] = "Renamed";
    CK_ATTRIBUTE rename = {CKA_LABEL, renamed, 7};
    ASSERT_EQ(CKR_OK, list()->C_SetAttributeValue(session, pub, &rename, 1));
    EXPECT_EQ("Renamed", attribute(session, pub, CKA_LABEL));
    ASSERT_EQ(CKR_OK, list()->C_DestroyObject(session, hidden));
    EXPECT_EQ("rv " + std::to_string(CKR_OBJECT_HANDLE_INVALID),
              attribute(session, hidden, CKA_LABEL));

    /* A new initialization loads the file afresh: the changes are gone and
     * the objects take the next handles, after those used so far. */
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    const CK_ULONG again = peek_next_handle();
    ASSERT_EQ(CKR_OK, initialize(&err));
    EXPECT_EQ("", err);
    std::vector<CK_OBJECT_HANDLE> expected = DEFAULT_HANDLES;
    expected.insert(expected.end(), {again, again + 1});
    EXPECT_EQ(expected, token_objects());
    const CK_SESSION_HANDLE fresh = open_session();
    EXPECT_EQ(again + 2, fresh);
    EXPECT_EQ("Public", attribute(fresh, again, CKA_LABEL));
    ASSERT_EQ(CKR_OK, login(fresh));
    EXPECT_EQ("Hidden", attribute(fresh, again + 1, CKA_LABEL));
}

/* A refused initialization uses up no handle: the handles of the next
 * load and session are those they would have had without it. */
TEST_F(ObjectsFileTest, RefusedInitializeUsesNoHandle)
{
    const CK_ULONG first = peek_next_handle();
    std::string err;
    // The third object has no class, so the refusal comes after two good ones. If those had
    // already taken handles, the object of the next load would get first + 2 instead of first.
    ASSERT_EQ(CKR_GENERAL_ERROR,
              initialize_with("[{\"class\": \"data\"}, {\"class\": \"data\"}, {}]", &err));
    ASSERT_EQ(CKR_OK, initialize_with("[{\"class\": \"data\", \"label\": \"one\"}]", &err));
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{2, 3, 4, 5, 6, first}), token_objects());
    EXPECT_EQ(first + 1, open_session());
}

/* Without the variable, or with it empty, nothing changes; an empty array
 * loads nothing. */
TEST_F(ObjectsFileTest, NoVariableOrNoObjectsChangesNothing)
{
    const char *values[] = {nullptr, "", "[]", " [ ]\n"};
    for (const char *value : values) {
        SCOPED_TRACE(value ? value : "(unset)");
        const CK_ULONG next = peek_next_handle();
        std::string err;
        if (value == nullptr) {
            unsetenv("TESSIK_OBJECTS");
            ASSERT_EQ(CKR_OK, initialize(&err));
        } else if (*value == '\0') {
            setenv("TESSIK_OBJECTS", "", 1);
            ASSERT_EQ(CKR_OK, initialize(&err));
        } else {
            ASSERT_EQ(CKR_OK, initialize_with(value, &err));
        }
        EXPECT_EQ("", err);
        EXPECT_EQ(DEFAULT_HANDLES, token_objects());
        EXPECT_EQ(next, peek_next_handle());
        mock_module_reset();
    }
}

/* When memory runs out during a load, the initialization fails with
 * CKR_HOST_MEMORY, holds none of the file's objects and uses up no handle;
 * the next one loads them all. */
TEST_F(ObjectsFileTest, LoadWithoutMemoryLoadsNothing)
{
    write("objects.json", R"([{"class": "data", "label": "a"}, {"class": "data", "id": "b"},
                              {"class": "data", "value": {"hex": "00"}}])");
    setenv("TESSIK_OBJECTS", path_.c_str(), 1);
    const CK_ULONG first = peek_next_handle();
    int failures = 0;
    ASSERT_NO_FATAL_FAILURE(initialize_without_memory(200, &failures));
    EXPECT_GT(failures, 8);
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{2, 3, 4, 5, 6, first, first + 1, first + 2}),
              token_objects());
}

#ifdef MODULE_CONTROLS_CHILD
/* Runs `command` through the shell and hands back what it wrote to
 * standard output and standard error. */
std::string run(const std::string &command)
{
    FILE *out = popen((command + " 2>&1").c_str(), "r");
    if (out == nullptr) return "popen failed";
    std::string text;
    char chunk[256];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, out)) > 0)
        text.append(chunk, got);
    pclose(out);
    return text;
}

/* A privileged process ignores the variable, so that it never reads a
 * file its caller's environment names: a set-group-ID copy of a consumer
 * initializes the module silently despite a malformed file, which the same
 * consumer run plainly is refused for. */
TEST_F(ObjectsFileTest, PrivilegedProcessIgnoresTheVariable)
{
    // A set-group-ID program gains privilege only when its group differs from the caller's. Root
    // may add such a group to its own list: with group 0 the list becomes 0 and 4242. Other users
    // may not call setgroups and must do with the groups they have. The change lasts for the rest
    // of the process.
    if (geteuid() == 0) {
        gid_t groups[] = {getgid(), getgid() + 4242};
        ASSERT_EQ(0, setgroups(2, groups)) << strerror(errno);
    }
    char *copy = nullptr;
    // Captures what the helper says about a failure, so that the skip message can give the reason.
    const std::string why =
        stderr_of([&] { copy = tessik_test_copy_setgid(MODULE_CONTROLS_CHILD, dir_.c_str()); });
    // Skips before any variable is set, so nothing is left behind.
    if (copy == nullptr) GTEST_SKIP() << "no set-group-ID copy here: " << why;
    const std::string privileged = copy;
    free(copy);

    write("objects.json", "[{\"label\": \"no class\"}]");
    setenv("TESSIK_OBJECTS", path_.c_str(), 1);
    // Both children inherit this. TearDown clears TESSIK_OBJECTS but not this variable, so the
    // test removes it itself once both have run.
    setenv("TESSIK_QUIET", "1", 1);
    // Single quotes keep spaces in the path from splitting the argument. A path that itself holds
    // a single quote would break the command.
    const std::string module = std::string(" '") + TESSIK_MODULE_PATH + "'";
    const std::string plain = run(std::string("'") + MODULE_CONTROLS_CHILD + "'" + module);
    const std::string ignored = run("'" + privileged + "'" + module);
    unsetenv("TESSIK_QUIET");
    // Both runs get the same environment, file and module, so the set-group-ID copy is the one
    // difference between them. The plain run shows that the file really is refused; without it,
    // silence from the privileged run would prove nothing.
    EXPECT_EQ(line("object 1: no CKA_CLASS") + "plain 5 0\n", plain);
    EXPECT_EQ("privileged 0 0\n", ignored);
}
#endif

} // namespace
