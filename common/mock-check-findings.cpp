/* mock-check-findings: where the misuse checks write their findings
 * (TESSIK_CHECK: its value, its file), how a finding reads (its text line,
 * its JSON line, the hint of its code), and the findings kept for programs
 * that link the token (mock_module_get_findings). */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "buffer.h"
#include "mock-check-internal.hpp"
#include "mock-check.hpp"
#include "mock-private.h"
#include "mock-trace-internal.hpp"
#include "mock.h"

namespace
{

using mock::CheckSink;
using mock::check::Code;
using mock::check::Finding;

/* The codes as findings name them, and the one-line hint of the usual fix
 * that the first finding of each code carries. WARNING: the codes are a
 * contract: consumers' tests match them, and docs/checks.md lists them. */
struct CodeText {
    const char *name;
    const char *hint;
};

constexpr CodeText CODE_TEXTS[] = {
    {"session-leak", "close every session you open with C_CloseSession once you are done with it"},
    {"operation-leak", "finish every operation you start: its final or single-part call with a "
                       "buffer ends it, a length query or CKR_BUFFER_TOO_SMALL does not"},
    {"search-leak", "end every search with C_FindObjectsFinal, also when C_FindObjects already "
                    "found what you wanted"},
    {"finalize-missed", "call C_Finalize before the module is unloaded"},
    {"stale-handle", "forget a handle when you close or destroy what it names (set it to "
                     "CK_INVALID_HANDLE)"},
    {"unknown-handle", "use only the handles the token handed out (C_OpenSession, C_FindObjects, "
                       "the calls that make objects), each in the session that got it"},
    {"operation-active", "finish the running operation (its final or single-part call with a "
                         "buffer) before starting another of its kind in the same session"},
    {"search-active", "end each search with C_FindObjectsFinal before starting the next one"},
    {"operation-replaced", "finish one operation before starting one of another kind in the same "
                           "session, or run the second one in a session of its own"},
    {"login-active", "log in once for the token, not once per session: the login holds for every "
                     "session, and C_GetSessionInfo tells whether it is in place"},
    {"attribute-length", "give each attribute the size of its type: sizeof(CK_ULONG), "
                         "sizeof(CK_BBOOL) or sizeof(CK_DATE), never that of a 4-byte int"},
    {"length-ignored", "after CKR_BUFFER_TOO_SMALL, call again with a buffer of at least the "
                       "length the call handed back"},
    {"concurrent-calls", "pass CK_C_INITIALIZE_ARGS with CKF_OS_LOCKING_OK to C_Initialize when "
                         "more than one thread calls the module"},
    {"fork-uninitialized", "call C_Initialize in a forked child before any other call, or leave "
                           "the token to the parent"},
    {"label-not-padded", "pass the label as its 32 bytes, padded with blanks, without a NUL"},
    {"pin-empty", "pass the PIN and its length in bytes"},
    {"session-read-only", "open the session with CKF_SERIAL_SESSION | CKF_RW_SESSION to create, "
                          "change or destroy token objects"},
    {"not-logged-in", "log in with C_Login before using private objects, and again after the last "
                      "session was closed"},
};
static_assert(sizeof CODE_TEXTS / sizeof CODE_TEXTS[0] == mock::check::CODES,
              "a text for every code");

/* The sink: where the findings go. The flag is atomic as the generated
 * entries read it before they take the module lock; everything else is
 * guarded by the lock. `sink_value` is the path open, so that a
 * C_Initialize that reads the same value goes on appending (a value longer
 * than the room is never taken for the same). */
constinit std::atomic<bool> checks_on{false};
constinit CheckSink sink = CheckSink::none;
constinit int sink_fd = -1;
constinit bool sink_pipe = false;
constinit char sink_value[4096] = {};

/* The value a C_GetFunctionList before C_Initialize could not open, whose
 * line it wrote: until a C_Initialize has read the variable, the same value
 * is refused again without a second line (as the trace's). */
constinit char refused_value[4096] = {};

/* The codes found since the module was loaded (or the last
 * mock_module_reset): only the first finding of a code carries its hint. */
constinit bool hinted[mock::check::CODES] = {};

/* The text lines kept for mock_module_get_findings, each ending in a line
 * feed, and how many findings there were; at most KEPT_BYTES of text are
 * kept, later findings are only counted. */
constexpr size_t KEPT_BYTES = size_t{1} << 20;
constinit tessik_buffer kept = {};
constinit bool kept_made = false;
constinit CK_ULONG found = 0;

void close_sink() noexcept
{
    if (sink_fd >= 0) close(sink_fd);
    sink_fd = -1;
    sink_pipe = false;
    sink_value[0] = '\0';
}

void turn_off() noexcept
{
    close_sink();
    sink = CheckSink::none;
    checks_on.store(false, std::memory_order_relaxed);
}

/* Appends `format` to `out` at `*n`, never past `room`. */
void put(char *out, size_t room, size_t *n, const char *format, ...) TESSIK_PRINTF(4, 5);

void put(char *out, size_t room, size_t *n, const char *format, ...)
{
    if (*n >= room) return;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(out + *n, room - *n, format, args);
    va_end(args);
    if (written > 0)
        *n +=
            static_cast<size_t>(written) < room - *n ? static_cast<size_t>(written) : room - *n - 1;
}

/* The message of a finding: one sentence of what a real token does, or of
 * what was left behind. WARNING: the texts are part of the findings that
 * consumers' tests compare; they hold no quote or backslash, so that the
 * JSON line carries them as they are. */
void message(const Finding &f, char *out, size_t room) noexcept
{
    size_t n = 0;
    out[0] = '\0';
    const CK_ULONG h = f.n_handles > 0 ? f.handles[0] : 0;
    switch (f.code) {
    case Code::session_leak:
        put(out, room, &n,
            "session %lu, opened by C_OpenSession (seq %llu), was never closed: a program that "
            "leaves its sessions open runs out of them on a real token (CKR_SESSION_COUNT)",
            h, f.when);
        break;
    case Code::operation_leak:
        put(out, room, &n,
            "session %lu still runs %s begun by %s (seq %llu): a real token holds it, and what "
            "it uses, until the session closes",
            h, f.what, f.what2, f.when);
        break;
    case Code::search_leak:
        put(out, room, &n,
            "session %lu still runs the search begun by C_FindObjectsInit (seq %llu): "
            "C_FindObjectsFinal was never called, and a real token keeps the search's state",
            h, f.when);
        break;
    case Code::finalize_missed:
        put(out, room, &n,
            "the module is unloaded while initialized by C_Initialize (seq %llu), without "
            "C_Finalize: a real token's library never learns that the program is done and keeps "
            "its sessions and state",
            f.when);
        break;
    case Code::stale_handle:
        switch (f.variant) {
        case mock::check::SESSION_CLOSED:
            put(out, room, &n,
                "session %lu was closed by %s (seq %llu): a real token gives the number to a "
                "session it opens later, so this call could act on another session",
                h, f.what, f.when);
            break;
        case mock::check::OBJECT_DESTROYED:
            put(out, room, &n,
                "object %lu was destroyed by %s (seq %llu): a real token gives the number to an "
                "object it makes later, so this call could act on another object",
                h, f.what, f.when);
            break;
        case mock::check::OBJECT_WENT_WITH_SESSION:
            put(out, room, &n,
                "object %lu went with its session %lu, closed by %s (seq %llu): a real token "
                "gives the number to an object it makes later",
                h, f.a, f.what, f.when);
            break;
        default:
            put(out, room, &n,
                "handle %lu was handed out earlier and has since been closed or destroyed: a "
                "real token may have given the number to something else",
                h);
            break;
        }
        break;
    case Code::unknown_handle:
        switch (f.variant) {
        case mock::check::INVALID_HANDLE:
            put(out, room, &n,
                "%s is 0, CK_INVALID_HANDLE, which names nothing: a real token answers with its "
                "invalid-handle code",
                f.keys[0]);
            break;
        case mock::check::SESSION_NOT_OBJECT:
            put(out, room, &n,
                "%s %lu is a session's handle, not an object's: on a real token, where the two "
                "are numbered apart, it names another object or none",
                f.keys[0], h);
            break;
        case mock::check::OBJECT_NOT_SESSION:
            put(out, room, &n,
                "hSession %lu is an object's handle, not a session's: on a real token, where the "
                "two are numbered apart, it names another session or none",
                h);
            break;
        case mock::check::OTHER_SESSIONS_OBJECT:
            put(out, room, &n,
                "object %lu is a session object of session %lu, which no other session sees: a "
                "real token answers CKR_OBJECT_HANDLE_INVALID",
                h, f.a);
            break;
        default:
            put(out, room, &n,
                "%s %lu was never handed out by this token: a real token answers with its "
                "invalid-handle code, or acts on whatever has that number there",
                f.keys[0], h);
            break;
        }
        break;
    case Code::operation_active:
        put(out, room, &n,
            "session %lu already runs %s begun by %s (seq %llu): this token starts the new one, "
            "a real token answers CKR_OPERATION_ACTIVE",
            h, f.what, f.what2, f.when);
        break;
    case Code::search_active:
        put(out, room, &n,
            "session %lu already runs the search begun by C_FindObjectsInit (seq %llu): this "
            "token starts the new one, a real token answers CKR_OPERATION_ACTIVE",
            h, f.when);
        break;
    case Code::operation_replaced:
        put(out, room, &n,
            "this call ended %s begun by %s (seq %llu) in session %lu, as this token ", f.what,
            f.what2, f.when, h);
        if (f.variant == mock::check::SEARCH_REPLACED)
            put(out, room, &n, "ends a search when another operation starts");
        else if (f.variant == mock::check::REPLACED_BY_SEARCH)
            put(out, room, &n, "ends every operation of a session when a search starts");
        else
            put(out, room, &n,
                "runs one cipher and one digest or signature operation at a time in a session");
        put(out, room, &n, ": a real token keeps it running, or answers CKR_OPERATION_ACTIVE");
        break;
    case Code::login_active:
        put(out, room, &n,
            "a user is logged in already, by C_Login (seq %llu), for every session of the "
            "token: a real token answers CKR_USER_ALREADY_LOGGED_IN",
            f.when);
        break;
    case Code::attribute_length:
        put(out, room, &n,
            "%s in %s is a %s of %lu byte%s, given with %lu: a real token answers "
            "CKR_ATTRIBUTE_VALUE_INVALID, or reads bytes that are not there",
            f.what, f.param != nullptr ? f.param : "the template", f.what2, f.a,
            f.a == 1 ? "" : "s", f.b);
        break;
    case Code::length_ignored:
        put(out, room, &n,
            "%s answered CKR_BUFFER_TOO_SMALL with a length of %lu (seq %llu), and is called "
            "again with room for %lu: a real token answers CKR_BUFFER_TOO_SMALL again, and a "
            "loop that ignores the length never ends",
            f.what, f.a, f.when, f.b);
        break;
    case Code::concurrent_calls:
        put(out, room, &n,
            "another thread is inside the module, after a C_Initialize (seq %llu) with null "
            "arguments, which promise one thread at a time: a real token's library may then "
            "take no locks at all (reported once for each C_Initialize)",
            f.when);
        break;
    case Code::fork_uninitialized:
        put(out, room, &n,
            "this process is a child forked after the parent's C_Initialize and has not called "
            "C_Initialize itself: a real token answers CKR_CRYPTOKI_NOT_INITIALIZED, and the "
            "parent's sessions and login do not pass to the child (reported once)");
        break;
    case Code::label_not_padded:
        put(out, room, &n,
            "pLabel ends with a NUL after %lu bytes: the label is a 32-byte field padded with "
            "blanks, and a real token takes all 32 bytes, the NUL and what follows it included",
            f.a);
        break;
    case Code::pin_empty:
        put(out, room, &n,
            "%s is 0, an empty PIN: a real token without a protected authentication path, as "
            "this one is, answers CKR_PIN_LEN_RANGE or CKR_PIN_INCORRECT",
            f.what);
        break;
    case Code::session_read_only:
        put(out, room, &n,
            "session %lu is read-only (opened without CKF_RW_SESSION) and this call changes a "
            "token object: a real token answers CKR_SESSION_READ_ONLY",
            h);
        break;
    case Code::not_logged_in:
        switch (f.variant) {
        case mock::check::LOGIN_ENDED_WITH_SESSIONS:
            put(out, room, &n,
                "object %lu is private, and the login ended when the last session was closed "
                "(seq %llu): this token kept it, a real token answers CKR_USER_NOT_LOGGED_IN",
                f.handles[f.n_handles - 1], f.when);
            break;
        case mock::check::LOGGED_OUT:
            put(out, room, &n,
                "object %lu is private, and the user logged out (C_Logout, seq %llu): a real "
                "token answers CKR_USER_NOT_LOGGED_IN",
                f.handles[f.n_handles - 1], f.when);
            break;
        default:
            put(out, room, &n,
                "object %lu is private, and no user has logged in: this token let the call use "
                "it, a real token answers CKR_USER_NOT_LOGGED_IN",
                f.handles[f.n_handles - 1]);
            break;
        }
        break;
    case Code::count:
        break;
    }
}

/* Keeps the text line of a finding for mock_module_get_findings. */
void keep(const char *line, size_t length) noexcept
{
    found++;
    if (!kept_made) {
        if (!tessik_buffer_init_null(&kept, 1024)) {
            tessik_buffer_uninit(&kept);
            return;
        }
        kept_made = true;
    }
    if (kept.len + length > KEPT_BYTES || !tessik_buffer_ok(&kept)) return;
    tessik_buffer_add(&kept, line, length);
}

} // namespace

namespace mock
{

bool check_parse(const char *value, CheckSink *result, char *why, size_t room) noexcept
{
    if (value == nullptr || value[0] == '\0') {
        *result = CheckSink::none;
        return true;
    }
    if (strcmp(value, "1") == 0) {
        *result = CheckSink::standard_error;
        return true;
    }
    /* A path has a "/" or a "." in it; anything else is a word that a user
     * may take for a switch ("0", "yes", "true", "on"), which must not
     * quietly become a file of that name. */
    if (strchr(value, '/') != nullptr || strchr(value, '.') != nullptr) {
        *result = CheckSink::file;
        return true;
    }
    char shown[SHOWN_ROOM(SHOWN_NAME)];
    show_bytes(shown, sizeof shown, value, strlen(value), SHOWN_NAME);
    snprintf(why, room,
             "\"%s\" is no setting: 1 writes the findings to standard error, a path (with a "
             "\"/\" or a \".\", as ./findings.jsonl) to a file; unset or empty, no checks",
             shown);
    return false;
}

bool check_configure(const char *value, TraceReader reader) noexcept
{
    /* The line of a refused value waits for its C_Initialize: a value that
     * C_GetFunctionList refused before is refused again without a line. */
    const bool told =
        value != nullptr && refused_value[0] != '\0' && strcmp(value, refused_value) == 0;
    refused_value[0] = '\0';
    CheckSink wanted = CheckSink::none;
    char why[512];
    const size_t length = value != nullptr ? strlen(value) : 0;
    if (!check_parse(value, &wanted, why, sizeof why)) {
        turn_off();
        if (!told) config_error("TESSIK_CHECK", "%s", why);
    } else if (wanted != CheckSink::file) {
        close_sink();
        sink = wanted;
        checks_on.store(wanted != CheckSink::none, std::memory_order_relaxed);
        return true;
    } else if (sink == CheckSink::file && sink_fd >= 0 && length < sizeof sink_value &&
               strcmp(value, sink_value) == 0) {
        return true;
    } else {
        bool pipe = false;
        const int fd = open_for_lines("TESSIK_CHECK", value, told, &pipe);
        if (fd >= 0) {
            close_sink();
            sink_pipe = pipe;
            sink_fd = fd;
            if (length < sizeof sink_value) memcpy(sink_value, value, length + 1);
            sink = CheckSink::file;
            checks_on.store(true, std::memory_order_relaxed);
            return true;
        }
        turn_off();
    }
    if (reader == TraceReader::hand_out && length < sizeof refused_value)
        memcpy(refused_value, value, length + 1);
    return false;
}

bool check_active() noexcept
{
    return checks_on.load(std::memory_order_relaxed);
}

void check_close() noexcept
{
    if (sink != CheckSink::file) return;
    close_sink();
}

} // namespace mock

namespace mock::check
{

void emit(const Finding &f) noexcept
{
    const CodeText &code = CODE_TEXTS[static_cast<size_t>(f.code)];
    const bool first = !hinted[static_cast<size_t>(f.code)];
    hinted[static_cast<size_t>(f.code)] = true;

    char said[768];
    message(f, said, sizeof said);

    char text[1024];
    size_t text_n = 0;
    put(text, sizeof text, &text_n, "tessik: check: %s: ", code.name);
    if (f.fn != nullptr)
        put(text, sizeof text, &text_n, "%s (seq %llu)", f.fn, f.seq);
    else
        put(text, sizeof text, &text_n, "unload (after seq %llu)", f.seq);
    put(text, sizeof text, &text_n, ": %s\n", said);
    keep(text, text_n);

    char json[1536];
    size_t n = 0;
    put(json, sizeof json, &n, "{\"finding\":\"%s\",\"seq\":%llu,\"pid\":%d,\"fn\":", code.name,
        f.seq, static_cast<int>(current_pid()));
    if (f.fn != nullptr)
        put(json, sizeof json, &n, "\"%s\"", f.fn);
    else
        put(json, sizeof json, &n, "null");
    put(json, sizeof json, &n, ",\"handles\":{");
    for (int i = 0; i < f.n_handles; i++)
        put(json, sizeof json, &n, "%s\"%s\":%lu", i > 0 ? "," : "", f.keys[i], f.handles[i]);
    put(json, sizeof json, &n, "},\"message\":\"%s\"", said);
    if (first) put(json, sizeof json, &n, ",\"hint\":\"%s\"", code.hint);
    put(json, sizeof json, &n, "}\n");

    const int saved = errno;
    if (sink == CheckSink::standard_error) {
        /* Standard error that no longer takes a line (a pipe whose reader
         * has gone) has nobody to tell: the lines stop there, the kept
         * findings go on. */
        bool ok = mock::write_line(STDERR_FILENO, true, text, text_n);
        if (ok && first) {
            char hint[512];
            const int hint_length =
                snprintf(hint, sizeof hint, "tessik: check: hint: %s\n", code.hint);
            if (hint_length > 0 && static_cast<size_t>(hint_length) < sizeof hint)
                ok = mock::write_line(STDERR_FILENO, true, hint, static_cast<size_t>(hint_length));
        }
        if (!ok) sink = CheckSink::none;
    } else if (sink == CheckSink::file && sink_fd >= 0) {
        if (!mock::write_line(sink_fd, sink_pipe, json, n)) {
            lines_stopped("TESSIK_CHECK", sink_value, errno, "the findings stop");
            close_sink();
            sink = CheckSink::none;
        }
    }
    errno = saved;
    if (mock::trace_active()) mock::trace_append(json, n);
}

void forget_findings() noexcept
{
    if (kept_made) tessik_buffer_reset(&kept, 0);
    found = 0;
    memset(hinted, 0, sizeof hinted);
}

void release_findings() noexcept
{
    if (kept_made) tessik_buffer_uninit(&kept);
    kept_made = false;
    found = 0;
    turn_off();
}

} // namespace mock::check

extern "C" CK_RV mock_module_get_findings(CK_ULONG *count, char **lines) MOCK_NOEXCEPT
{
    const mock::ModuleLock guard;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    if (lines != nullptr) {
        const size_t length = kept_made ? kept.len : 0;
        auto *copy = static_cast<char *>(malloc(length + 1));
        if (copy == nullptr) return CKR_HOST_MEMORY;
        if (length > 0) memcpy(copy, kept.bytes, length);
        copy[length] = '\0';
        *lines = copy;
    }
    *count = found;
    return CKR_OK;
}
