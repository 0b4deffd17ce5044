/* mock-trace: the call trace of TESSIK_TRACE: its descriptor, and the JSON
 * line of each call, written piece by piece into a buffer (buffer.h) rather
 * than built as a document: a flat line needs no tree, and a traced call
 * then costs little beyond its one write. */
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

#include <nlohmann/json.hpp>

#include "attrs.h"
#include "buffer.h"
#include "compat.h"
#include "constants.h"
#include "mock-private.h"

namespace
{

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
    lines_stopped("TESSIK_TRACE", trace_value, error, "the trace stops");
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

/* The line of the call being traced, built in one block that every line
 * reuses while the trace is open (trace_close frees it, or the line that is
 * being built when the trace closes), grown as a line needs. Its first
 * LEAD bytes wait for the line's head, {"seq":..,"pid":..,"fn":"..",
 * which is written in front of the rest once the line has its number: the
 * line leaves in one write from wherever its head starts. `building`: a
 * TraceLine is using the blocks. The attribute formatter writes its text
 * of a template into `formatted` first, to be escaped into the line. */
constinit tessik_buffer line_block = {};
constinit tessik_buffer formatted = {};
constinit bool building = false;
constexpr size_t LEAD = 96;
constexpr size_t RESERVE = 512;

/* Makes `buffer` an empty one, allocated on its first use. */
void begin_block(tessik_buffer *buffer)
{
    if (buffer->frealloc == nullptr)
        tessik_buffer_init(buffer, RESERVE);
    else
        tessik_buffer_reset(buffer, 0);
}

void release_blocks()
{
    if (line_block.frealloc != nullptr) tessik_buffer_uninit(&line_block);
    if (formatted.frealloc != nullptr) tessik_buffer_uninit(&formatted);
}

bool block_failed(const tessik_buffer *buffer)
{
    return (buffer->flags & TESSIK_BUFFER_FAILED) != 0;
}

} // namespace

/* The pieces of a line, appended to `line_block` unless it has failed: a
 * failed line goes out in its short form (TraceLine::write), so nothing
 * after the failure is worth appending, or reporting again. */
namespace
{

void put(const char *text, size_t length)
{
    /* Into the room the block has, most of the time; the buffer grows it
     * when a line needs more. */
    if (line_block.len + length <= line_block.size) {
        memcpy(static_cast<char *>(line_block.bytes) + line_block.len, text, length);
        line_block.len += length;
    } else if (!block_failed(&line_block)) {
        tessik_buffer_add(&line_block, text, length);
    }
}

template <size_t N> void put(const char (&text)[N])
{
    put(text, N - 1);
}

/* The decimal digits of `value`, written at the end of `digits`; their
 * count. */
size_t decimal(unsigned long long value, char (&digits)[20])
{
    size_t n = 0;
    do {
        digits[sizeof digits - ++n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return n;
}

void put_number(unsigned long long value)
{
    char digits[20];
    const size_t n = decimal(value, digits);
    put(digits + sizeof digits - n, n);
}

/* The head of a line, made apart once the line's number is known. Texts
 * past the room (a function name is at most 21 bytes, so never) make
 * `length` exceed it, which the writer takes for a failed line. */
struct Head {
    char text[LEAD];
    size_t length = 0;

    void put(const char *bytes, size_t n)
    {
        if (length + n <= sizeof text) memcpy(text + length, bytes, n);
        length += n;
    }
    template <size_t N> void put(const char (&bytes)[N]) { put(bytes, N - 1); }
    void put_number(unsigned long long value)
    {
        char digits[20];
        const size_t n = decimal(value, digits);
        put(digits + sizeof digits - n, n);
    }
};

/* A JSON string, as nlohmann-json writes it with ensure_ascii off and
 * invalid UTF-8 replaced, which is how the trace's lines have always been
 * written (readers compare them): the quote, the backslash and the control
 * characters escaped (\b \t \n \f \r, the others as \u00xx), every
 * other byte as it is. Text of ASCII bytes only, which is nearly every
 * text here (names, numbers, the formatter's escaped text), is escaped
 * right here; a text with other bytes (a token label) goes whole through
 * the library, whose decoder decides what is valid UTF-8 and what becomes
 * U+FFFD. Its exceptions stop there: a text it cannot take fails the line,
 * which then goes out in its short form. */
void put_string(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            try {
                const std::string dumped =
                    nlohmann::json(std::string(text, length))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                put(dumped.data(), dumped.size());
            } catch (...) {
                line_block.flags |= TESSIK_BUFFER_FAILED;
            }
            return;
        }
    }
    put("\"");
    size_t plain = 0;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        put(text + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\b':
            put("\\b");
            break;
        case '\t':
            put("\\t");
            break;
        case '\n':
            put("\\n");
            break;
        case '\f':
            put("\\f");
            break;
        case '\r':
            put("\\r");
            break;
        default: {
            const char escape[] = {
                '\\', 'u', '0', '0', tessik_hex_digit(c >> 4), tessik_hex_digit(c & 0xF)};
            put(escape, sizeof escape);
        }
        }
    }
    put(text + plain, length - plain);
    put("\"");
}

void put_string(const char *text)
{
    put_string(text, strlen(text));
}

/* A constant by its name, or as its number in "0x%08lX" text when the
 * table does not know it (vendor codes and mechanisms). */
void put_constant(const tessik_constant *table, CK_ULONG value)
{
    char shown[TESSIK_CONSTANT_SHOWN];
    put_string(tessik_constant_show(table, value, "", shown));
}

/* The formatter's text of a template; null when it cannot be shown without
 * reading past what the caller handed in, or when memory runs out. */
void put_template(const CK_ATTRIBUTE *attrs, CK_ULONG count, bool values)
{
    if ((attrs == nullptr && count != 0) || count > 0x7fffffff) {
        put("null");
        return;
    }
    CK_ATTRIBUTE *blank = nullptr;
    if (!values && count > 0) {
        /* The request's buffers are the caller's, not to be read: the
         * formatter gets the types and lengths alone. */
        blank = static_cast<CK_ATTRIBUTE *>(tessik_malloc(count * sizeof *blank));
        if (blank == nullptr) {
            put("null");
            return;
        }
        for (CK_ULONG i = 0; i < count; i++)
            blank[i] = {attrs[i].type, nullptr, attrs[i].ulValueLen};
        attrs = blank;
    }
    begin_block(&formatted);
    tessik_attrs_format(&formatted, attrs, static_cast<int>(count));
    free(blank);
    if (block_failed(&formatted))
        put("null");
    else
        put_string(static_cast<const char *>(formatted.bytes), formatted.len);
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
    if (!building) release_blocks();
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
        fd = open_for_lines("TESSIK_TRACE", value, told, &setting->pipe);
        if (fd < 0) {
            if (reader == TraceReader::hand_out && length < sizeof refused_value)
                memcpy(refused_value, value, length + 1);
            setting->accepted = false;
            setting->value = nullptr;
            return false;
        }
        owned = true;
    } else {
        setting->pipe = true;
    }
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

TraceLine::TraceLine(const char *function) noexcept : function_(function)
{
    if (building) {
        /* Never while another line is being built (one call at a time
         * holds the module lock): the second goes out in its short form. */
        failed_ = true;
        return;
    }
    building = true;
    begin_block(&line_block);
    if (!block_failed(&line_block)) tessik_buffer_append(&line_block, LEAD);
    put("\"args\":{");
}

void TraceLine::key(const char *key) noexcept
{
    if (!first_) put(",");
    first_ = false;
    put("\"");
    put(key, strlen(key));
    put("\":");
}

void TraceLine::number(const char *key, CK_ULONG value) noexcept
{
    this->key(key);
    put_number(value);
}

void TraceLine::boolean(const char *key, CK_BBOOL value) noexcept
{
    this->key(key);
    if (value != CK_FALSE)
        put("true");
    else
        put("false");
}

void TraceLine::user(const char *key, CK_USER_TYPE value) noexcept
{
    this->key(key);
    const char *name = tessik_constant_name(tessik_constant_users, value);
    if (name != nullptr)
        put_string(name);
    else
        put_number(value);
}

void TraceLine::mechanism(const char *key, const CK_MECHANISM *mechanism) noexcept
{
    this->key(key);
    if (mechanism == nullptr) {
        put("null");
        return;
    }
    put("{\"mechanism\":");
    put_constant(tessik_constant_mechanisms, mechanism->mechanism);
    put(",\"ulParameterLen\":");
    put_number(mechanism->ulParameterLen);
    put("}");
}

void TraceLine::mechanism_type(const char *key, CK_MECHANISM_TYPE type) noexcept
{
    this->key(key);
    put_constant(tessik_constant_mechanisms, type);
}

void TraceLine::attributes(const char *key, const CK_ATTRIBUTE *attrs, CK_ULONG count,
                           bool values) noexcept
{
    this->key(key);
    put_template(attrs, count, values);
}

void TraceLine::number_at(const char *key, const CK_ULONG *value) noexcept
{
    this->key(key);
    if (value == nullptr)
        put("null");
    else
        put_number(*value);
}

void TraceLine::text(const char *key, const CK_UTF8CHAR *value, size_t max) noexcept
{
    this->key(key);
    if (value == nullptr) {
        put("null");
        return;
    }
    const char *chars = reinterpret_cast<const char *>(value);
    put_string(chars, strnlen(chars, max));
}

void TraceLine::numbers(const char *key, const CK_ULONG *values, CK_ULONG count) noexcept
{
    this->key(key);
    if (values == nullptr) {
        put("null");
        return;
    }
    put("[");
    for (CK_ULONG i = 0; i < count; i++) {
        if (i > 0) put(",");
        put_number(values[i]);
    }
    put("]");
}

void TraceLine::mechanisms(const char *key, const CK_MECHANISM_TYPE *types, CK_ULONG count) noexcept
{
    this->key(key);
    if (types == nullptr) {
        put("null");
        return;
    }
    put("[");
    for (CK_ULONG i = 0; i < count; i++) {
        if (i > 0) put(",");
        put_constant(tessik_constant_mechanisms, types[i]);
    }
    put("]");
}

void TraceLine::init_args(const void *args) noexcept
{
    key("pInitArgs");
    if (args == nullptr) {
        put("null");
        return;
    }
    put("{\"flags\":");
    put_number(static_cast<const CK_C_INITIALIZE_ARGS *>(args)->flags);
    put("}");
}

void TraceLine::begin_out() noexcept
{
    if (in_out_) return;
    in_out_ = true;
    first_ = true;
    put("},\"out\":{");
}

unsigned long long trace_next_seq() noexcept
{
    const pid_t pid = current_pid();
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
    return last_seq_pid == current_pid() ? last_seq : 0;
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
    const bool mine = !failed_;
    if (mine) building = false;
    if (trace_fd < 0) {
        if (mine) release_blocks();
        return 0;
    }
    const pid_t pid = current_pid();
    const unsigned long long seq = trace_next_seq();
    if (mine) {
        begin_out();
        put("},\"rv\":");
        put_constant(tessik_constant_returns, rv);
        if (injected)
            put(",\"injected\":true}\n");
        else
            put(",\"injected\":false}\n");
    }
    if (mine && !block_failed(&line_block)) {
        Head head;
        head.put("{\"seq\":");
        head.put_number(seq);
        head.put(",\"pid\":");
        head.put_number(static_cast<unsigned long long>(pid));
        head.put(",\"fn\":\"");
        head.put(function_, strlen(function_));
        head.put("\",");
        if (head.length <= LEAD) {
            char *start = static_cast<char *>(line_block.bytes) + LEAD - head.length;
            memcpy(start, head.text, head.length);
            emit(start, line_block.len - LEAD + head.length);
            return seq;
        }
    }
    /* Out of memory: the line without what needed memory. The function
     * and result names are constants and need no escaping. */
    char shown[TESSIK_CONSTANT_SHOWN];
    char fallback[256];
    const int n = snprintf(fallback, sizeof fallback,
                           "{\"seq\":%llu,\"pid\":%d,\"fn\":\"%s\",\"args\":{},\"out\":{},"
                           "\"rv\":\"%s\",\"injected\":%s}\n",
                           seq, static_cast<int>(pid), function_,
                           tessik_constant_show(tessik_constant_returns, rv, "", shown),
                           injected ? "true" : "false");
    if (n > 0 && static_cast<size_t>(n) < sizeof fallback) emit(fallback, static_cast<size_t>(n));
    return seq;
}

} // namespace mock
