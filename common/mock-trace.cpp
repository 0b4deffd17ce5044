/* mock-trace: the call trace of TESSIK_TRACE: its descriptor, and the JSON
 * line of each call. */
#include "mock-trace-internal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "attrs.h"
#include "constants.h"
#include "mock-private.h"

namespace
{

using Json = nlohmann::ordered_json;

/* The open trace: its descriptor (-1 when none), whether the module opened
 * it (standard error is borrowed, never closed), whether it may be a pipe
 * (anything but a regular file: standard error always), and the value it
 * was opened from, so that a C_Initialize that reads the same value goes on
 * appending. A value longer than the room is never taken for the same. All
 * of it guarded by the module lock. */
constinit int trace_fd = -1;
constinit bool trace_owned = false;
constinit bool trace_pipe = false;
constinit char trace_value[4096] = {};

/* The value a C_GetFunctionList before C_Initialize could not open, whose
 * line it wrote: until a C_Initialize has read the variable, the same value
 * is refused again without a second line. Empty when none waits. */
constinit char refused_value[4096] = {};

/* `seq` counts the lines of this process in the process mark
 * (process_mark_next_seq); these count them per load where the process has
 * no mark. A child after fork starts again at 1, as its pid says it is
 * another process. */
constinit unsigned long long trace_seq = 0;
constinit pid_t trace_seq_pid = 0;
/* The number this load took last, and in which process. */
constinit unsigned long long last_seq = 0;
constinit pid_t last_seq_pid = 0;

/* The name of a constant, or its number as "0x%08lX" text when the table
 * does not know it (vendor codes and mechanisms). */
std::string constant_text(const tessik_constant *table, CK_ULONG value)
{
    const char *name = tessik_constant_name(table, value);
    if (name != nullptr) return name;
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

/* Writes the whole text, going on after a partial write or a signal, and
 * waiting for a full pipe (one the module opened without blocking) at most
 * MOCK_PIPE_SECONDS. True when all of it is written; false with errno set
 * (ETIMEDOUT: the pipe's reader took nothing for that long). */
bool write_all(int fd, const char *text, size_t length)
{
    int64_t deadline = 0;
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            if (deadline == 0) deadline = pipe_deadline();
            if (!pipe_wait(fd, POLLOUT, deadline)) return false;
            continue;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

/* SigpipeGuard: keeps a write of this thread from raising SIGPIPE, which
 * would kill a host that has not set it aside: blocks the signal for its
 * scope, and take_back consumes the one that a write to a pipe without a
 * reader left pending, unless one was pending before (the host's, which is
 * left to it). The signal of such a write goes to the writing thread, so it
 * is this thread's to take. */
class SigpipeGuard
{
  public:
    SigpipeGuard() noexcept
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

    void take_back() noexcept
    {
        if (was_pending_) return;
        const struct timespec now = {0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

/* Stops the trace after a write that failed with `error`, with one line
 * that says why. */
void stop_trace(int error)
{
    char shown[SHOWN_ROOM(SHOWN_PATH)];
    show_bytes(shown, sizeof shown, trace_value, strlen(trace_value), SHOWN_PATH);
    if (error == EPIPE)
        config_error("TESSIK_TRACE", "\"%s\": the pipe has no reader any more; the trace stops",
                     shown);
    else if (error == ETIMEDOUT)
        config_error("TESSIK_TRACE",
                     "\"%s\": the pipe's reader took nothing for %d seconds; the trace stops",
                     shown, MOCK_PIPE_SECONDS);
    else
        config_error("TESSIK_TRACE", "\"%s\": cannot write: %s; the trace stops", shown,
                     strerror(error));
    mock::trace_close();
}

/* Appends one line to the trace, or stops the trace when it cannot. The
 * caller's errno is kept: tracing a call must not change what the consumer
 * sees after it. */
void emit(const char *text, size_t length) noexcept
{
    const int saved = errno;
    if (!trace_pipe) {
        if (!write_all(trace_fd, text, length)) stop_trace(errno);
    } else {
        /* The line that stops a trace on standard error goes there too. */
        SigpipeGuard guard;
        if (!write_all(trace_fd, text, length)) {
            stop_trace(errno);
            guard.take_back();
        }
    }
    errno = saved;
}

/* The formatter's text of a template, or null when it cannot be shown
 * without reading past what the caller handed in. */
Json template_text(const CK_ATTRIBUTE *attrs, CK_ULONG count, bool values)
{
    if (attrs == nullptr && count != 0) return nullptr;
    if (count > 0x7fffffff) return nullptr;
    std::vector<CK_ATTRIBUTE> blank;
    if (!values && count > 0) {
        blank.assign(attrs, attrs + count);
        for (CK_ATTRIBUTE &attr : blank)
            attr.pValue = nullptr;
        attrs = blank.data();
    }
    char *text = tessik_attrs_to_string(attrs, static_cast<int>(count));
    if (text == nullptr) return nullptr;
    Json result = std::string(text);
    free(text);
    return result;
}

} // namespace

namespace mock
{

bool trace_active() noexcept
{
    return trace_fd >= 0;
}

void trace_close() noexcept
{
    if (trace_fd >= 0 && trace_owned) close(trace_fd);
    trace_fd = -1;
    trace_owned = false;
    trace_pipe = false;
    trace_value[0] = '\0';
}

bool trace_read(const char *value, TraceReader reader, TraceSetting *setting) noexcept
{
    *setting = TraceSetting{};
    /* The line of a refused value waits for its C_Initialize: a value
     * C_GetFunctionList refused before is refused again without a line. */
    const bool told =
        value != nullptr && refused_value[0] != '\0' && strcmp(value, refused_value) == 0;
    refused_value[0] = '\0';
    if (value == nullptr || value[0] == '\0') return true;
    const size_t length = strlen(value);
    setting->value = value;
    if (trace_fd >= 0 && length < sizeof trace_value && strcmp(value, trace_value) == 0) {
        setting->keep = true;
        return true;
    }
    int fd = STDERR_FILENO;
    bool owned = false;
    if (strcmp(value, "-") != 0) {
        /* O_APPEND makes each line's one write land whole at the end, also
         * beside the lines of other threads and of forked children that
         * share the file; O_CLOEXEC keeps the descriptor out of programs
         * the consumer runs. */
        /* O_NONBLOCK: opening a FIFO that no process reads would wait for
         * a reader; without blocking it fails at once (ENXIO). Writes to a
         * full pipe then wait in write_all, with a limit. */
        fd = open(value, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            const int error = errno;
            if (!told) {
                char shown[SHOWN_ROOM(SHOWN_PATH)];
                show_bytes(shown, sizeof shown, value, length, SHOWN_PATH);
                struct stat sb;
                if (error == ENXIO && stat(value, &sb) == 0 && S_ISFIFO(sb.st_mode))
                    config_error("TESSIK_TRACE", "cannot open \"%s\": the pipe has no reader",
                                 shown);
                else
                    config_error("TESSIK_TRACE", "cannot open \"%s\": %s", shown, strerror(error));
            }
            if (reader == TraceReader::hand_out && length < sizeof refused_value)
                memcpy(refused_value, value, length + 1);
            setting->accepted = false;
            setting->value = nullptr;
            return false;
        }
        owned = true;
    }
    struct stat sb;
    setting->pipe = !owned || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode);
    setting->fd = fd;
    setting->owned = owned;
    return true;
}

void trace_apply(TraceSetting *setting) noexcept
{
    if (setting->keep) return;
    trace_close();
    if (setting->fd < 0) return;
    trace_fd = std::exchange(setting->fd, -1);
    trace_owned = setting->owned;
    trace_pipe = setting->pipe;
    const size_t length = strlen(setting->value);
    if (length < sizeof trace_value) memcpy(trace_value, setting->value, length + 1);
}

bool trace_configure(const char *value, TraceReader reader) noexcept
{
    TraceSetting setting;
    const bool accepted = trace_read(value, reader, &setting);
    trace_apply(&setting);
    return accepted;
}

TraceLine::TraceLine(const char *function) noexcept : function_(function) {}

void TraceLine::number(const char *key, CK_ULONG value) noexcept
{
    try {
        target()[key] = value;
    } catch (...) {
    }
}

void TraceLine::boolean(const char *key, CK_BBOOL value) noexcept
{
    try {
        target()[key] = value != CK_FALSE;
    } catch (...) {
    }
}

void TraceLine::user(const char *key, CK_USER_TYPE value) noexcept
{
    try {
        const char *name = tessik_constant_name(tessik_constant_users, value);
        if (name != nullptr)
            target()[key] = name;
        else
            target()[key] = value;
    } catch (...) {
    }
}

void TraceLine::mechanism(const char *key, const CK_MECHANISM *mechanism) noexcept
{
    try {
        if (mechanism == nullptr) {
            target()[key] = nullptr;
            return;
        }
        Json value = Json::object();
        value["mechanism"] = constant_text(tessik_constant_mechanisms, mechanism->mechanism);
        value["ulParameterLen"] = mechanism->ulParameterLen;
        target()[key] = std::move(value);
    } catch (...) {
    }
}

void TraceLine::mechanism_type(const char *key, CK_MECHANISM_TYPE type) noexcept
{
    try {
        target()[key] = constant_text(tessik_constant_mechanisms, type);
    } catch (...) {
    }
}

void TraceLine::attributes(const char *key, const CK_ATTRIBUTE *attrs, CK_ULONG count,
                           bool values) noexcept
{
    try {
        target()[key] = template_text(attrs, count, values);
    } catch (...) {
    }
}

void TraceLine::number_at(const char *key, const CK_ULONG *value) noexcept
{
    try {
        if (value == nullptr)
            target()[key] = nullptr;
        else
            target()[key] = *value;
    } catch (...) {
    }
}

void TraceLine::text(const char *key, const CK_UTF8CHAR *value, size_t max) noexcept
{
    try {
        if (value == nullptr) {
            target()[key] = nullptr;
            return;
        }
        const char *chars = reinterpret_cast<const char *>(value);
        /* Kept as the bytes are: the line's writer replaces what is not
         * UTF-8, and escapes quotes, backslashes and control characters. */
        target()[key] = std::string(chars, strnlen(chars, max));
    } catch (...) {
    }
}

void TraceLine::numbers(const char *key, const CK_ULONG *values, CK_ULONG count) noexcept
{
    try {
        if (values == nullptr) {
            target()[key] = nullptr;
            return;
        }
        Json list = Json::array();
        for (CK_ULONG i = 0; i < count; i++)
            list.push_back(values[i]);
        target()[key] = std::move(list);
    } catch (...) {
    }
}

void TraceLine::mechanisms(const char *key, const CK_MECHANISM_TYPE *types, CK_ULONG count) noexcept
{
    try {
        if (types == nullptr) {
            target()[key] = nullptr;
            return;
        }
        Json list = Json::array();
        for (CK_ULONG i = 0; i < count; i++)
            list.push_back(constant_text(tessik_constant_mechanisms, types[i]));
        target()[key] = std::move(list);
    } catch (...) {
    }
}

void TraceLine::init_args(const void *args) noexcept
{
    try {
        if (args == nullptr) {
            target()["pInitArgs"] = nullptr;
            return;
        }
        Json value = Json::object();
        value["flags"] = static_cast<const CK_C_INITIALIZE_ARGS *>(args)->flags;
        target()["pInitArgs"] = std::move(value);
    } catch (...) {
    }
}

void TraceLine::begin_out() noexcept
{
    in_out_ = true;
}

unsigned long long trace_next_seq() noexcept
{
    const pid_t pid = getpid();
    unsigned long long seq = process_mark_next_seq();
    if (seq == 0) {
        if (pid != trace_seq_pid) {
            trace_seq_pid = pid;
            trace_seq = 0;
        }
        seq = ++trace_seq;
    }
    last_seq = seq;
    last_seq_pid = pid;
    return seq;
}

unsigned long long trace_last_seq() noexcept
{
    return last_seq_pid == getpid() ? last_seq : 0;
}

bool write_line(int fd, bool pipe, const char *text, size_t length) noexcept
{
    if (!pipe) return write_all(fd, text, length);
    SigpipeGuard guard;
    if (write_all(fd, text, length)) return true;
    const int error = errno;
    guard.take_back();
    errno = error;
    return false;
}

void trace_append(const char *text, size_t length) noexcept
{
    if (trace_fd >= 0) emit(text, length);
}

unsigned long long TraceLine::write(CK_RV rv, bool injected) noexcept
{
    if (trace_fd < 0) return 0;
    const pid_t pid = getpid();
    const unsigned long long seq = trace_next_seq();
    try {
        Json line = Json::object();
        line["seq"] = seq;
        line["pid"] = pid;
        line["fn"] = function_;
        line["args"] = args_.is_null() ? Json::object() : std::move(args_);
        line["out"] = out_.is_null() ? Json::object() : std::move(out_);
        line["rv"] = constant_text(tessik_constant_returns, rv);
        line["injected"] = injected;
        /* Bytes that are not UTF-8 (a token label) become U+FFFD, so that
         * every line stays readable JSON. */
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        text += '\n';
        emit(text.data(), text.size());
        return seq;
    } catch (...) {
    }
    /* Out of memory: the line without what needed memory. The function
     * and result names are constants and need no escaping. */
    const char *name = tessik_constant_name(tessik_constant_returns, rv);
    char fallback[256];
    int n;
    if (name != nullptr)
        n = snprintf(fallback, sizeof fallback,
                     "{\"seq\":%llu,\"pid\":%d,\"fn\":\"%s\",\"args\":{},\"out\":{},"
                     "\"rv\":\"%s\",\"injected\":%s}\n",
                     seq, static_cast<int>(pid), function_, name, injected ? "true" : "false");
    else
        n = snprintf(fallback, sizeof fallback,
                     "{\"seq\":%llu,\"pid\":%d,\"fn\":\"%s\",\"args\":{},\"out\":{},"
                     "\"rv\":\"0x%08lX\",\"injected\":%s}\n",
                     seq, static_cast<int>(pid), function_, rv, injected ? "true" : "false");
    if (n > 0 && static_cast<size_t>(n) < sizeof fallback) emit(fallback, static_cast<size_t>(n));
    return seq;
}

} // namespace mock
