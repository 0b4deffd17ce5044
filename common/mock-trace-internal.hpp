/* mock-trace-internal: the call trace that TESSIK_TRACE turns on, as the
 * generated list entries of mock-controls.cpp use it. C++ only; included by
 * mock-controls.cpp and mock-trace.cpp, and by mock-check-findings.cpp for
 * the findings it writes into the trace.
 *
 * One trace line is one JSON object, appended piece by piece to one block
 * while the call runs and written when it returns:
 *   {"seq":N,"pid":P,"fn":"C_Login","args":{...},"out":{...},"rv":"CKR_OK","injected":false}
 * Everything here runs under the module lock held by the entry that is
 * traced, which is what orders `seq` and guards the descriptor and the
 * block. Nothing here throws or allocates per line once the block has
 * grown to fit: a line that runs out of memory is written in a short form
 * without its arguments. */
#ifndef TESSIK_MOCK_TRACE_INTERNAL_HPP
#define TESSIK_MOCK_TRACE_INTERNAL_HPP

#include <cstddef>

#include "pkcs11.h"

namespace mock
{

/* trace_active: true while a trace file (or standard error) is open. */
bool trace_active() noexcept;

/* Who reads TESSIK_TRACE: C_GetFunctionList before the first C_Initialize
 * (hand_out), or C_Initialize. */
enum class TraceReader { hand_out, initialize };

/* TraceSetting: a value of TESSIK_TRACE that trace_read has checked, and
 * opened when it names another trace than the open one, waiting for
 * trace_apply to put it in force. `value` points at the text read (the
 * environment's), which must stay until then. */
struct TraceSetting {
    /* false: the value was refused, after its line; applied, it closes the
     * trace */
    bool accepted = true;
    /* the value names the trace open already, which goes on */
    bool keep = false;
    /* the descriptor opened for it (standard error for "-"), -1 for none;
     * owned: the module opened it and closes it; pipe: anything but a
     * regular file */
    int fd = -1;
    bool owned = false;
    bool pipe = false;
    const char *value = nullptr;
};

/* trace_read: reads `value` (the text of TESSIK_TRACE, or null when it is
 * unset) into `setting`, changing nothing of the trace in force: null or
 * empty is no trace; "-" is standard error; any other text is a path,
 * opened for appending (created when missing) unless it is the path open
 * already. Never waits: a FIFO that no process reads cannot be opened.
 * True when the value is accepted. False when the path cannot be opened,
 * after one line naming the path and the reason. A value that
 * C_GetFunctionList could not open has its line once: read again before
 * and by the next C_Initialize, it is refused without a second line.
 * WARNING: every setting read is to be applied (trace_apply), which
 * closes what it does not keep; a setting dropped unapplied leaks its
 * descriptor. */
bool trace_read(const char *value, TraceReader reader, TraceSetting *setting) noexcept;

/* trace_apply: puts `setting` in force: its trace from now on, the one
 * that was open closed unless it goes on; a refused or empty setting
 * closes the trace. Cannot fail. */
void trace_apply(TraceSetting *setting) noexcept;

/* trace_configure: trace_read and trace_apply at once; its result is
 * trace_read's. */
bool trace_configure(const char *value, TraceReader reader) noexcept;

/* trace_close: closes the trace; the next line goes nowhere until
 * trace_configure opens one again. */
void trace_close() noexcept;

/* trace_next_seq: the number of the next line of this process, taken: the
 * trace's lines number themselves through it, and the misuse checks number
 * through it the calls they see while no trace is open, so that a finding
 * names the number its call has, or would have, in the trace.
 * trace_last_seq: the number taken last in this process (0 for none). */
unsigned long long trace_next_seq() noexcept;
unsigned long long trace_last_seq() noexcept;

/* trace_append: appends `length` bytes (one whole line, built elsewhere: a
 * finding of the misuse checks) to the trace, as its own lines are
 * appended; nothing while no trace is open. */
void trace_append(const char *text, size_t length) noexcept;

/* write_line: writes one line to `fd` as the trace writes its own: whole,
 * going on after a partial write, waiting for a full pipe at most
 * MOCK_PIPE_SECONDS; with `pipe` (anything but a regular file) with
 * SIGPIPE kept from the host. True; false with errno set (EPIPE: the pipe
 * has no reader; ETIMEDOUT: its reader took nothing in time). */
bool write_line(int fd, bool pipe, const char *text, size_t length) noexcept;

/* TraceLine: the line of one call. The values go to "args" until
 * begin_out(), to "out" afterwards. Each takes the parameter's PKCS #11
 * name as its key; a null pointer is written as null. */
class TraceLine
{
  public:
    explicit TraceLine(const char *function) noexcept;

    /* A handle, slot id, flags or length, as a number. */
    void number(const char *key, CK_ULONG value) noexcept;
    void boolean(const char *key, CK_BBOOL value) noexcept;
    /* The user type by its CKU_ name, or as a number. */
    void user(const char *key, CK_USER_TYPE value) noexcept;
    /* {"mechanism": CKM_ name or "0x..." text, "ulParameterLen": n}. */
    void mechanism(const char *key, const CK_MECHANISM *mechanism) noexcept;
    /* A mechanism type alone, by name or as "0x..." text. */
    void mechanism_type(const char *key, CK_MECHANISM_TYPE type) noexcept;
    /* A template as the attribute formatter's one-line text. With `values`
     * false the value bytes are not read (they are the caller's empty
     * buffers, as in a C_GetAttributeValue request): only the types and
     * the lengths are shown. */
    void attributes(const char *key, const CK_ATTRIBUTE *attrs, CK_ULONG count,
                    bool values) noexcept;
    /* The number a length or handle pointer points at. */
    void number_at(const char *key, const CK_ULONG *value) noexcept;
    /* A text of at most `max` bytes, ended early by a NUL (a token label). */
    void text(const char *key, const CK_UTF8CHAR *value, size_t max) noexcept;
    /* `count` handles or slot ids, as an array of numbers. */
    void numbers(const char *key, const CK_ULONG *values, CK_ULONG count) noexcept;
    /* `count` mechanism types, as an array of names. */
    void mechanisms(const char *key, const CK_MECHANISM_TYPE *types, CK_ULONG count) noexcept;
    /* C_Initialize's argument block: null, or {"flags": n}. */
    void init_args(const void *args) noexcept;

    /* What follows is what the call handed back. */
    void begin_out() noexcept;

    /* write: appends the line with the call's result to the trace, in one
     * write. Does nothing while no trace is open. A line that cannot be
     * written (the pipe's reader has gone, or has taken nothing for
     * MOCK_PIPE_SECONDS, or the disk is full) closes the trace, after one
     * line on standard error; no SIGPIPE is raised, and errno is kept.
     * Returns the line's number (seq), 0 while no trace is open. */
    unsigned long long write(CK_RV rv, bool injected) noexcept;

  private:
    /* The key of the next value, after a comma unless it is the first of
     * its object. */
    void key(const char *key) noexcept;

    const char *function_;
    bool in_out_ = false;
    bool first_ = true;
    /* another line was being built: this one goes out in its short form */
    bool failed_ = false;
};

} // namespace mock

#endif /* TESSIK_MOCK_TRACE_INTERNAL_HPP */
