/* The misuse checks (TESSIK_CHECK) on the directly linked token, called
 * through its list: the value, the exact line of each finding and its
 * variants, the calls that must not get one, what the findings leave
 * unchanged, and the findings kept for mock_module_get_findings. The
 * consumer programs of tests/check/ try each finding through the loaded
 * module. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock-check.hpp"
#include "mock-trace-internal.hpp"
#include "mock_fixture.h"
#include "test.h"

using namespace mock_test;

namespace
{

TEST(CheckValue, EachFormHasItsMeaningOrItsRefusal)
{
    struct Case {
        const char *value;
        mock::CheckSink sink;
        const char *why;
    };
    const char *const NO_SETTING = " is no setting: 1 writes the findings to standard error, a "
                                   "path (with a \"/\" or a \".\", as ./findings.jsonl) to a file; "
                                   "unset or empty, no checks";
    const Case CASES[] = {
        {nullptr, mock::CheckSink::none, nullptr},
        {"", mock::CheckSink::none, nullptr},
        {"1", mock::CheckSink::standard_error, nullptr},
        {"/tmp/findings.jsonl", mock::CheckSink::file, nullptr},
        {"./findings", mock::CheckSink::file, nullptr},
        {"findings.jsonl", mock::CheckSink::file, nullptr},
        /* Words a user may take for a switch, and near misses of 1. */
        {"0", mock::CheckSink::none, "\"0\""},
        {"yes", mock::CheckSink::none, "\"yes\""},
        {"true", mock::CheckSink::none, "\"true\""},
        {"on", mock::CheckSink::none, "\"on\""},
        {"off", mock::CheckSink::none, "\"off\""},
        {"-", mock::CheckSink::none, "\"-\""},
        {"2", mock::CheckSink::none, "\"2\""},
        {"01", mock::CheckSink::none, "\"01\""},
        {" 1", mock::CheckSink::none, "\" 1\""},
        {"1\n", mock::CheckSink::none, "\"1\\x0a\""},
        {"findings", mock::CheckSink::none, "\"findings\""},
        {"\x1b[31m", mock::CheckSink::none, "\"\\x1b[31m\""},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", mock::CheckSink::none,
         "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\""},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
        mock::CheckSink sink = mock::CheckSink::none;
        char why[512] = "";
        const bool ok = mock::check_parse(c.value, &sink, why, sizeof why);
        EXPECT_EQ(c.why == nullptr, ok);
        if (c.why == nullptr)
            EXPECT_EQ(c.sink, sink);
        else
            EXPECT_EQ(std::string(c.why) + NO_SETTING, why);
    }
}

/* The token initialized through the list with TESSIK_CHECK=1, its
 * findings read with mock_module_get_findings; TearDown initializes once
 * more with the variable unset, which turns the checks off and takes the
 * generated entries out of the list. */
class CheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("TESSIK_TRACE");
        unsetenv("TESSIK_FAIL");
        setenv("TESSIK_CHECK", "1", 1);
        mock_module_init();
        mock_module_reset();
        ::testing::internal::CaptureStderr();
        capturing_ = true;
        base_ = mock::trace_last_seq();
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
    }

    void TearDown() override
    {
        stderr_text();
        unsetenv("TESSIK_CHECK");
        unsetenv("TESSIK_TRACE");
        ::testing::internal::CaptureStderr();
        mock_module_set_fail_rules(nullptr);
        mock_module_reset();
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        list()->C_Initialize(&args);
        mock_module_reset();
        ::testing::internal::GetCapturedStderr();
    }

    /* What went to standard error since SetUp (or the last call). */
    std::string stderr_text()
    {
        if (!capturing_) return "";
        capturing_ = false;
        return ::testing::internal::GetCapturedStderr();
    }

    /* The findings' lines, one string each. */
    static std::vector<std::string> findings()
    {
        CK_ULONG count = 0;
        char *text = nullptr;
        EXPECT_EQ(CKR_OK, mock_module_get_findings(&count, &text));
        std::vector<std::string> lines;
        for (const char *p = text; p != nullptr && *p != '\0';) {
            const char *end = strchr(p, '\n');
            lines.emplace_back(p, end - p);
            p = end + 1;
        }
        free(text);
        EXPECT_EQ(count, lines.size());
        return lines;
    }

    /* `line` with $N for the number of the Nth call after the
     * C_Initialize the test (or scenario) starts with, counted from 0, and
     * $a, $b, $c, $d for the handles given. */
    std::string expand(const std::string &line, std::vector<CK_ULONG> handles = {}) const
    {
        std::string out;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] != '$' || i + 1 == line.size()) {
                out += line[i];
                continue;
            }
            const char c = line[++i];
            if (c >= '0' && c <= '9') {
                size_t j = i;
                while (j < line.size() && line[j] >= '0' && line[j] <= '9')
                    j++;
                out += std::to_string(base_ + 2 + std::stoul(line.substr(i, j - i)));
                i = j - 1;
            } else {
                out += std::to_string(handles.at(static_cast<size_t>(c - 'a')));
            }
        }
        return out;
    }

    static CK_SESSION_HANDLE open(CK_FLAGS flags = 0)
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(CKR_OK, list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | flags,
                                                nullptr, nullptr, &session));
        return session;
    }

    static CK_RV login(CK_SESSION_HANDLE session)
    {
        return list()->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4);
    }

    static CK_OBJECT_HANDLE data_object(CK_SESSION_HANDLE session, bool token = false)
    {
        static CK_OBJECT_CLASS data = CKO_DATA;
        CK_BBOOL on_token = token ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &data, sizeof data},
                                {CKA_TOKEN, &on_token, sizeof on_token}};
        CK_OBJECT_HANDLE object = 0;
        EXPECT_EQ(CKR_OK, list()->C_CreateObject(session, templ, 2, &object));
        return object;
    }

    static CK_RV label(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
    {
        CK_ATTRIBUTE attr = {CKA_LABEL, nullptr, 0};
        return list()->C_GetAttributeValue(session, object, &attr, 1);
    }

    unsigned long long base_ = 0;
    bool capturing_ = false;
};

CK_MECHANISM count_digest = {CKM_MOCK_COUNT, nullptr, 0};
CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};

const std::string PREFIX = "tessik: check: ";
const std::string REUSED = ": a real token gives the number to a session it opens later, so "
                           "this call could act on another session";
const std::string ACTIVE = ": this token starts the new one, a real token answers "
                           "CKR_OPERATION_ACTIVE";
const std::string KEPT = ": a real token keeps it running, or answers CKR_OPERATION_ACTIVE";

/* Each scenario's calls, which give the handles the lines name, and its
 * lines. */
struct Scenario {
    const char *name;
    std::function<std::vector<CK_ULONG>()> run;
    std::vector<std::string> lines;
};

TEST_F(CheckTest, EachFindingHasItsLine)
{
    const Scenario SCENARIOS[] = {
        {"left open at C_Finalize",
         [] {
             CK_SESSION_HANDLE s = open(), t = open();
             EXPECT_EQ(CKR_OK, list()->C_FindObjectsInit(s, nullptr, 0));
             EXPECT_EQ(CKR_OK, list()->C_DigestInit(t, &count_digest));
             EXPECT_EQ(CKR_OK, list()->C_Finalize(nullptr));
             return std::vector<CK_ULONG>{s, t};
         },
         {"session-leak: C_Finalize (seq $4): session $a, opened by C_OpenSession (seq $0), was "
          "never closed: a program that leaves its sessions open runs out of them on a real "
          "token (CKR_SESSION_COUNT)",
          "search-leak: C_Finalize (seq $4): session $a still runs the search begun by "
          "C_FindObjectsInit (seq $2): C_FindObjectsFinal was never called, and a real token "
          "keeps the search's state",
          "session-leak: C_Finalize (seq $4): session $b, opened by C_OpenSession (seq $1), was "
          "never closed: a program that leaves its sessions open runs out of them on a real "
          "token (CKR_SESSION_COUNT)",
          "operation-leak: C_Finalize (seq $4): session $b still runs a digest begun by "
          "C_DigestInit (seq $3): a real token holds it, and what it uses, until the session "
          "closes"}},
        {"a closed session",
         [] {
             CK_SESSION_HANDLE s = open();
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s};
         },
         {"stale-handle: C_CloseSession (seq $2): session $a was closed by C_CloseSession "
          "(seq $1)" +
          REUSED}},
        {"sessions closed all at once",
         [] {
             CK_SESSION_HANDLE s = open();
             EXPECT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
             EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_Logout(s));
             return std::vector<CK_ULONG>{s};
         },
         {"stale-handle: C_Logout (seq $2): session $a was closed by C_CloseAllSessions (seq "
          "$1)" +
          REUSED}},
        {"a destroyed object, and one that went with its session",
         [] {
             CK_SESSION_HANDLE s = open(), t = open();
             CK_OBJECT_HANDLE one = data_object(s), two = data_object(t);
             EXPECT_EQ(CKR_OK, list()->C_DestroyObject(s, one));
             EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, label(s, one));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(t));
             EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, label(s, two));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s, t, one, two};
         },
         {"stale-handle: C_GetAttributeValue (seq $5): object $c was destroyed by "
          "C_DestroyObject (seq $4): a real token gives the number to an object it makes "
          "later, so this call could act on another object",
          "stale-handle: C_GetAttributeValue (seq $7): object $d went with its session $b, "
          "closed by C_CloseSession (seq $6): a real token gives the number to an object it "
          "makes later"}},
        {"handles never handed out, or of another kind or session",
         [] {
             CK_SESSION_HANDLE s = open(), t = open();
             CK_OBJECT_HANDLE theirs = data_object(t);
             CK_SESSION_INFO info;
             EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(99, &info));
             EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(0, &info));
             EXPECT_EQ(CKR_SESSION_HANDLE_INVALID,
                       list()->C_GetSessionInfo(MOCK_LABELLED_DATA, &info));
             EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, label(s, t));
             EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, label(s, theirs));
             EXPECT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
             return std::vector<CK_ULONG>{s, t, theirs};
         },
         {"unknown-handle: C_GetSessionInfo (seq $3): hSession 99 was never handed out by this "
          "token: a real token answers with its invalid-handle code, or acts on whatever has "
          "that number there",
          "unknown-handle: C_GetSessionInfo (seq $4): hSession is 0, CK_INVALID_HANDLE, which "
          "names nothing: a real token answers with its invalid-handle code",
          "unknown-handle: C_GetSessionInfo (seq $5): hSession 2 is an object's handle, not a "
          "session's: on a real token, where the two are numbered apart, it names another "
          "session or none",
          "unknown-handle: C_GetAttributeValue (seq $6): hObject $b is a session's handle, not "
          "an object's: on a real token, where the two are numbered apart, it names another "
          "object or none",
          "unknown-handle: C_GetAttributeValue (seq $7): object $c is a session object of "
          "session $b, which no other session sees: a real token answers "
          "CKR_OBJECT_HANDLE_INVALID"}},
        {"an operation or a search started twice",
         [] {
             CK_SESSION_HANDLE s = open();
             CK_ULONG n = 0;
             EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
             /* A length query leaves the digest running. */
             EXPECT_EQ(CKR_OK, list()->C_DigestFinal(s, nullptr, &n));
             EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
             EXPECT_EQ(CKR_OK, list()->C_FindObjectsInit(s, nullptr, 0));
             EXPECT_EQ(CKR_OK, list()->C_FindObjectsInit(s, nullptr, 0));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s};
         },
         {"operation-active: C_DigestInit (seq $3): session $a already runs a digest begun by "
          "C_DigestInit (seq $1)" +
              ACTIVE,
          "operation-replaced: C_FindObjectsInit (seq $4): this call ended a digest begun by "
          "C_DigestInit (seq $3) in session $a, as this token ends every operation of a "
          "session when a search starts" +
              KEPT,
          "search-active: C_FindObjectsInit (seq $5): session $a already runs the search begun "
          "by C_FindObjectsInit (seq $4)" +
              ACTIVE}},
        {"operations this token ends",
         [] {
             CK_SESSION_HANDLE s = open();
             CK_BYTE signature[] = "x";
             EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
             EXPECT_EQ(CKR_OK, list()->C_VerifyInit(s, &prefix, MOCK_PUBLIC_KEY_PREFIX));
             EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, list()->C_Verify(s, signature, 1, signature, 1));
             EXPECT_EQ(CKR_OK, list()->C_FindObjectsInit(s, nullptr, 0));
             EXPECT_EQ(CKR_OK, list()->C_EncryptInit(s, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s};
         },
         {"operation-replaced: C_VerifyInit (seq $2): this call ended a digest begun by "
          "C_DigestInit (seq $1) in session $a, as this token runs one cipher and one digest "
          "or signature operation at a time in a session" +
              KEPT,
          "operation-replaced: C_EncryptInit (seq $5): this call ended a search begun by "
          "C_FindObjectsInit (seq $4) in session $a, as this token ends a search when another "
          "operation starts" +
              KEPT}},
        {"a second login",
         [] {
             CK_SESSION_HANDLE s = open(), t = open();
             EXPECT_EQ(CKR_OK, login(s));
             EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, login(t));
             EXPECT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
             return std::vector<CK_ULONG>{s, t};
         },
         {"login-active: C_Login (seq $3): a user is logged in already, by C_Login (seq $2), "
          "for every session of the token: a real token answers CKR_USER_ALREADY_LOGGED_IN"}},
        {"attributes of a fixed type with another length",
         [] {
             CK_SESSION_HANDLE s = open();
             unsigned int klass = CKO_DATA;
             unsigned int yes = CK_TRUE;
             CK_BYTE date[6] = {'2', '0', '2', '6', '0', '1'};
             CK_ATTRIBUTE templ[] = {{CKA_CLASS, &klass, sizeof klass},
                                     {CKA_PRIVATE, &yes, sizeof yes},
                                     {CKA_START_DATE, date, sizeof date},
                                     {CKA_END_DATE, nullptr, 0}};
             CK_OBJECT_HANDLE object = 0;
             EXPECT_EQ(CKR_OK, list()->C_CreateObject(s, templ, 4, &object));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s};
         },
         {"attribute-length: C_CreateObject (seq $1): CKA_CLASS in pTemplate is a CK_ULONG of "
          "8 bytes, given with 4: a real token answers CKR_ATTRIBUTE_VALUE_INVALID, or reads "
          "bytes that are not there",
          "attribute-length: C_CreateObject (seq $1): CKA_PRIVATE in pTemplate is a CK_BBOOL "
          "of 1 byte, given with 4: a real token answers CKR_ATTRIBUTE_VALUE_INVALID, or "
          "reads bytes that are not there",
          "attribute-length: C_CreateObject (seq $1): CKA_START_DATE in pTemplate is a CK_DATE "
          "of 8 bytes, given with 6: a real token answers CKR_ATTRIBUTE_VALUE_INVALID, or "
          "reads bytes that are not there"}},
        {"a retry that ignores the length told",
         [] {
             CK_SESSION_HANDLE s = open();
             CK_BYTE data[16] = {}, out[8];
             CK_ULONG n = 1;
             EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
             EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_Digest(s, data, 16, out, &n));
             n = 1;
             EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_Digest(s, data, 16, out, &n));
             EXPECT_EQ(CKR_OK, list()->C_Digest(s, data, 16, out, &n));
             CK_SLOT_ID slots[2];
             n = 0;
             EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_GetSlotList(CK_FALSE, slots, &n));
             n = 1;
             EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_GetSlotList(CK_FALSE, slots, &n));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s};
         },
         {"length-ignored: C_Digest (seq $3): C_Digest answered CKR_BUFFER_TOO_SMALL with a "
          "length of 2 (seq $2), and is called again with room for 1: a real token answers "
          "CKR_BUFFER_TOO_SMALL again, and a loop that ignores the length never ends",
          "length-ignored: C_GetSlotList (seq $6): C_GetSlotList answered CKR_BUFFER_TOO_SMALL "
          "with a length of 2 (seq $5), and is called again with room for 1: a real token "
          "answers CKR_BUFFER_TOO_SMALL again, and a loop that ignores the length never ends"}},
        {"a label not padded, and empty PINs",
         [] {
             CK_SESSION_HANDLE s = open();
             EXPECT_EQ(CKR_OK, list()->C_InitToken(MOCK_SLOT_ONE_ID, text(MOCK_SPECIFIC_PIN), 8,
                                                   text(MOCK_TOKEN_LABEL)));
             EXPECT_EQ(CKR_PIN_INCORRECT, list()->C_SetPIN(s, nullptr, 0, nullptr, 0));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             return std::vector<CK_ULONG>{s};
         },
         {"label-not-padded: C_InitToken (seq $1): pLabel ends with a NUL after 10 bytes: the "
          "label is a 32-byte field padded with blanks, and a real token takes all 32 bytes, "
          "the NUL and what follows it included",
          "pin-empty: C_SetPIN (seq $2): ulOldLen is 0, an empty PIN: a real token without a "
          "protected authentication path, as this one is, answers CKR_PIN_LEN_RANGE or "
          "CKR_PIN_INCORRECT",
          "pin-empty: C_SetPIN (seq $2): ulNewLen is 0, an empty PIN: a real token without a "
          "protected authentication path, as this one is, answers CKR_PIN_LEN_RANGE or "
          "CKR_PIN_INCORRECT"}},
        {"token objects changed from a read-only session",
         [] {
             CK_SESSION_HANDLE ro = open(), rw = open(CKF_RW_SESSION);
             CK_OBJECT_HANDLE made = data_object(ro, true);
             CK_OBJECT_HANDLE copy = 0;
             EXPECT_EQ(CKR_OK, list()->C_CopyObject(ro, made, nullptr, 0, &copy));
             EXPECT_EQ(CKR_OK, list()->C_DestroyObject(ro, copy));
             /* A session object is the session's own business. */
             data_object(ro, false);
             EXPECT_EQ(CKR_OK, list()->C_DestroyObject(rw, made));
             EXPECT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
             return std::vector<CK_ULONG>{ro};
         },
         {"session-read-only: C_CreateObject (seq $2): session $a is read-only (opened without "
          "CKF_RW_SESSION) and this call changes a token object: a real token answers "
          "CKR_SESSION_READ_ONLY",
          "session-read-only: C_CopyObject (seq $3): session $a is read-only (opened without "
          "CKF_RW_SESSION) and this call changes a token object: a real token answers "
          "CKR_SESSION_READ_ONLY",
          "session-read-only: C_DestroyObject (seq $4): session $a is read-only (opened "
          "without CKF_RW_SESSION) and this call changes a token object: a real token answers "
          "CKR_SESSION_READ_ONLY"}},
        {"a private object without a login",
         [] {
             CK_SESSION_HANDLE s = open();
             CK_BYTE out[4];
             CK_ULONG n = sizeof out;
             EXPECT_EQ(CKR_OK, list()->C_DecryptInit(s, &capitalize, MOCK_PRIVATE_KEY_CAPITALIZE));
             EXPECT_EQ(CKR_OK, list()->C_DecryptFinal(s, out, &n));
             EXPECT_EQ(CKR_OK, login(s));
             EXPECT_EQ(CKR_OK, list()->C_Logout(s));
             EXPECT_EQ(CKR_OK, list()->C_DecryptInit(s, &capitalize, MOCK_PRIVATE_KEY_CAPITALIZE));
             EXPECT_EQ(CKR_OK, list()->C_DecryptFinal(s, out, &n));
             EXPECT_EQ(CKR_OK, login(s));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));
             /* This token keeps the login when the last session closes. */
             CK_SESSION_HANDLE t = open();
             EXPECT_EQ(CKR_OK, label(t, MOCK_PRIVATE_KEY_CAPITALIZE));
             EXPECT_EQ(CKR_OK, list()->C_CloseSession(t));
             return std::vector<CK_ULONG>{s, t};
         },
         {"not-logged-in: C_DecryptInit (seq $1): object 3 is private, and no user has logged "
          "in: this token let the call use it, a real token answers CKR_USER_NOT_LOGGED_IN",
          "not-logged-in: C_DecryptInit (seq $5): object 3 is private, and the user logged out "
          "(C_Logout, seq $4): a real token answers CKR_USER_NOT_LOGGED_IN",
          "not-logged-in: C_GetAttributeValue (seq $10): object 3 is private, and the login "
          "ended when the last session was closed (seq $8): this token kept it, a real token "
          "answers CKR_USER_NOT_LOGGED_IN"}},
    };
    for (const Scenario &scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        mock_module_reset();
        base_ = mock::trace_last_seq();
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
        const std::vector<CK_ULONG> handles = scenario.run();
        std::vector<std::string> want;
        for (const std::string &line : scenario.lines)
            want.push_back(PREFIX + expand(line, handles));
        EXPECT_EQ(want, findings());
    }
}

/* Consumers that keep the rules get nothing: operations that end as the
 * answers say (a failure, a delivered result, a verification whatever its
 * answer, a rule's answer as much as the token's), a retry with the length
 * told, a new login after the last session closed, a context login while
 * logged in, the markers C_SetOperationState takes, an empty CK_DATE. */
TEST_F(CheckTest, KeepingTheRulesGetsNoFinding)
{
    CK_SESSION_HANDLE s = open(CKF_RW_SESSION);
    CK_BYTE data[16] = {}, out[16];
    CK_ULONG n = 1;
    EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_Digest(s, data, 16, out, &n));
    EXPECT_EQ(CKR_OK, list()->C_Digest(s, data, 16, out, &n));
    EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_SignUpdate(s, data, 1));
    EXPECT_EQ(CKR_OK, list()->C_DigestUpdate(s, data, 1));
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_DigestFinal=CKR_DEVICE_ERROR"));
    n = sizeof out;
    EXPECT_EQ(CKR_DEVICE_ERROR, list()->C_DigestFinal(s, out, &n));
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(nullptr));
    /* The token's digest is still running; the consumer was told it ended. */
    EXPECT_EQ(CKR_OK, list()->C_DigestInit(s, &count_digest));
    EXPECT_EQ(CKR_OK, list()->C_DigestFinal(s, out, &n));
    EXPECT_EQ(CKR_OK, list()->C_VerifyInit(s, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, list()->C_Verify(s, data, 1, data, 1));
    EXPECT_EQ(CKR_OK, list()->C_VerifyInit(s, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_NE(CKR_OK, list()->C_VerifyFinal(s, data, 1));

    CK_OBJECT_CLASS klass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &klass, sizeof klass},
                            {CKA_TOKEN, &yes, sizeof yes},
                            {CKA_START_DATE, nullptr, 0}};
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(CKR_OK, list()->C_CreateObject(s, templ, 3, &object));
    EXPECT_EQ(CKR_OK, list()->C_DestroyObject(s, object));

    EXPECT_EQ(CKR_OK, login(s));
    EXPECT_EQ(CKR_OK, list()->C_SignInit(s, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    EXPECT_EQ(CKR_OK, list()->C_Login(s, CKU_CONTEXT_SPECIFIC, text(MOCK_DEFAULT_PIN), 4));
    n = 0;
    EXPECT_EQ(CKR_OK, list()->C_Sign(s, data, 3, nullptr, &n));
    std::vector<CK_BYTE> signature(n);
    EXPECT_EQ(CKR_OK, list()->C_Sign(s, data, 3, signature.data(), &n));
    EXPECT_EQ(CKR_OK, list()->C_CloseSession(s));

    /* This token keeps the login; a consumer that logs in again is right. */
    CK_SESSION_HANDLE t = open();
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, login(t));
    EXPECT_EQ(CKR_OK, label(t, MOCK_PRIVATE_KEY_CAPITALIZE));
    CK_BYTE state[8];
    n = sizeof state;
    EXPECT_EQ(CKR_OK, list()->C_GetOperationState(t, state, &n));
    list()->C_SetOperationState(t, state, n, 355, 455);
    EXPECT_EQ(CKR_OK, list()->C_CloseSession(t));
    EXPECT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    EXPECT_EQ(std::vector<std::string>{}, findings());
}

/* On standard error each finding is one line, and the first of each code
 * has the hint line after it. */
TEST_F(CheckTest, TheFirstFindingOfACodeCarriesItsHint)
{
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(7, &info));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(8, &info));
    const std::string never = ": a real token answers with its invalid-handle code, or acts on "
                              "whatever has that number there\n";
    EXPECT_EQ(expand("tessik: check: unknown-handle: C_GetSessionInfo (seq $0): hSession 7 was "
                     "never handed out by this token" +
                     never +
                     "tessik: check: hint: use only the handles the token handed out "
                     "(C_OpenSession, C_FindObjects, the calls that make objects), each in the "
                     "session that got it\n"
                     "tessik: check: unknown-handle: C_GetSessionInfo (seq $1): hSession 8 was "
                     "never handed out by this token" +
                     never),
              stderr_text());
}

TEST_F(CheckTest, FindingsAreKeptUntilReset)
{
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(7, &info));
    CK_ULONG count = 5;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, mock_module_get_findings(nullptr, nullptr));
    EXPECT_EQ(CKR_OK, mock_module_get_findings(&count, nullptr));
    EXPECT_EQ(1u, count);
    /* A new C_Initialize keeps them; a reset drops them. */
    list()->C_Finalize(nullptr);
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
    EXPECT_EQ(1u, findings().size());
    mock_module_reset();
    EXPECT_EQ(std::vector<std::string>{}, findings());
}

/* The answers of `run`, in a forked child that starts from the test's
 * state: two children make the same calls, get the same handles and count
 * the same seq, with the checks on or off. */
std::string in_child(const std::string &dir, bool checks, std::string (*run)())
{
    const std::string answers = dir + (checks ? "/checked.txt" : "/unchecked.txt");
    const pid_t child = fork();
    if (child == 0) {
        if (checks)
            setenv("TESSIK_CHECK", "1", 1);
        else
            unsetenv("TESSIK_CHECK");
        setenv("TESSIK_TRACE", (dir + (checks ? "/checked.jsonl" : "/unchecked.jsonl")).c_str(), 1);
        const std::string seen = run();
        std::ofstream(answers) << seen;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(answers);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* The trace's lines, parsed, without the pid. */
std::vector<nlohmann::json> trace_lines(const std::string &path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json parsed = nlohmann::json::parse(line);
        parsed.erase("pid");
        lines.push_back(std::move(parsed));
    }
    return lines;
}

/* A run full of mistakes; its answers and outputs, as text. */
std::string mistaken_run()
{
    std::string seen;
    const auto note = [&](CK_RV rv) { seen += std::to_string(rv) + " "; };
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    note(list()->C_Initialize(&args));
    CK_SESSION_HANDLE s = 0, t = 0;
    note(list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &s));
    note(list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &t));
    note(list()->C_CloseSession(t));
    CK_SESSION_INFO info{};
    note(list()->C_GetSessionInfo(t, &info));
    note(list()->C_DigestInit(s, &count_digest));
    note(list()->C_DigestInit(s, &count_digest));
    CK_BYTE data[16] = {}, out[8] = {};
    CK_ULONG n = 1;
    note(list()->C_Digest(s, data, 16, out, &n));
    n = 1;
    note(list()->C_Digest(s, data, 16, out, &n));
    seen += std::to_string(n) + " ";
    note(list()->C_Login(s, CKU_USER, text(MOCK_DEFAULT_PIN), 0));
    note(list()->C_DecryptInit(s, &capitalize, MOCK_PRIVATE_KEY_CAPITALIZE));
    note(list()->C_FindObjectsInit(s, nullptr, 0));
    note(list()->C_Finalize(nullptr));
    return seen;
}

/* The same calls with and without the checks give the same answers and
 * the same trace, but for the findings' lines, each of which follows its
 * call's line and carries its seq. */
TEST_F(CheckTest, FindingsChangeNoAnswerAndJoinTheTrace)
{
    EXPECT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    char *made = tessik_test_directory("mock-check");
    const std::string dir = made;
    free(made);
    EXPECT_EQ(in_child(dir, false, mistaken_run), in_child(dir, true, mistaken_run));

    std::vector<nlohmann::json> calls;
    std::vector<std::string> codes;
    for (const nlohmann::json &line : trace_lines(dir + "/checked.jsonl")) {
        if (!line.contains("finding")) {
            calls.push_back(line);
            continue;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back()["seq"], line["seq"]) << line;
        EXPECT_EQ(calls.back()["fn"], line["fn"]) << line;
        codes.push_back(line["finding"].get<std::string>() + " " + line["fn"].get<std::string>());
    }
    EXPECT_EQ(trace_lines(dir + "/unchecked.jsonl"), calls);
    const std::vector<std::string> CODES = {"stale-handle C_GetSessionInfo",
                                            "operation-active C_DigestInit",
                                            "length-ignored C_Digest",
                                            "pin-empty C_Login",
                                            "not-logged-in C_DecryptInit",
                                            "operation-replaced C_FindObjectsInit",
                                            "operation-replaced C_FindObjectsInit",
                                            "session-leak C_Finalize",
                                            "search-leak C_Finalize"};
    EXPECT_EQ(CODES, codes);
    tessik_test_directory_delete(dir.c_str());
}

} // namespace
