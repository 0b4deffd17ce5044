/* fuzz-stderr: what a call writes to standard error, for the targets that
 * check the lines of a refused setting: whatever the input, a refusal is
 * one line, of printable ASCII only (every byte from outside is shown as
 * \xNN), that starts with the setting's prefix. */
#ifndef TESSIK_FUZZ_STDERR_H
#define TESSIK_FUZZ_STDERR_H

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace fuzz
{

/* Runs `call` with descriptor 2 on a memory file and hands back what went
 * there. */
template <typename Call> std::string stderr_of(Call call)
{
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = memfd_create("fuzz-stderr", MFD_CLOEXEC);
    if (saved < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0) abort();
    call();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(file, chunk, sizeof chunk, at);
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        at += got;
    }
    close(file);
    return text;
}

/* True when `text` is one line that starts with `prefix` and holds only
 * printable ASCII before its line feed. */
inline bool one_clean_line(const std::string &text, const std::string &prefix)
{
    if (text.size() < prefix.size() + 1 || text.compare(0, prefix.size(), prefix) != 0 ||
        text.back() != '\n')
        return false;
    for (size_t i = 0; i + 1 < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

} // namespace fuzz

#endif /* TESSIK_FUZZ_STDERR_H */
