/* mock-config: what the lines about the token's environment settings
 * (TESSIK_FAIL, TESSIK_TRACE, TESSIK_OBJECTS) and the module's other lines
 * share: the one way bytes from outside are shown, the "did you mean" hint
 * for a misspelt name, and the error line a refused setting writes. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "compat.h"
#include "mock-private.h"

extern "C" {

size_t show_bytes(char *out, size_t room, const void *bytes, size_t length, size_t max)
{
    if (room == 0) return 0;
    const auto *in = static_cast<const unsigned char *>(bytes);
    const size_t shown = length > max ? max : length;
    bool cut = length > max;
    size_t n = 0;
    /* Each byte takes at most four places; the three dots and the NUL
     * need room too. A text that does not fit stops at a whole escape. */
    for (size_t i = 0; i < shown; i++) {
        char piece[4];
        size_t size = 0;
        const unsigned char c = in[i];
        if (c == '"' || c == '\\') {
            piece[size++] = '\\';
            piece[size++] = static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            piece[size++] = static_cast<char>(c);
        } else {
            piece[size++] = '\\';
            piece[size++] = 'x';
            piece[size++] = tessik_hex_digit(c >> 4);
            piece[size++] = tessik_hex_digit(c);
        }
        if (n + size + 4 > room) {
            cut = true;
            break;
        }
        memcpy(out + n, piece, size);
        n += size;
    }
    if (cut && n + 4 <= room) {
        memcpy(out + n, "...", 3);
        n += 3;
    }
    out[n] = '\0';
    return n;
}

void config_error(const char *variable, const char *format, ...)
{
    /* One line in one write, so that lines of several processes sharing
     * standard error do not interleave. The room holds the longest line
     * the settings write: every text from outside reaches it through
     * show_bytes with a bound (a rule, a path, a name or value). A longer
     * line would be cut, never split. */
    char line[8192];
    int n = snprintf(line, sizeof line - 1, "tessik: %s: ", variable);
    if (n < 0) return;
    if (static_cast<size_t>(n) > sizeof line - 2) n = static_cast<int>(sizeof line - 2);
    va_list args;
    va_start(args, format);
    const int m = vsnprintf(line + n, sizeof line - 1 - static_cast<size_t>(n), format, args);
    va_end(args);
    size_t len = static_cast<size_t>(n);
    if (m > 0) len += static_cast<size_t>(m);
    if (len > sizeof line - 2) len = sizeof line - 2;
    line[len++] = '\n';
    fwrite(line, 1, len, stderr);
    fflush(stderr);
}

} // extern "C"

namespace
{

unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

/* The edit distance of the two texts, letter case aside: insertions,
 * deletions, changes and swaps of two neighbours count one each. Only up
 * to HINT_LENGTH bytes are compared; the caller makes sure of that. */
size_t distance(std::string_view a, std::string_view b)
{
    constexpr size_t N = NameHint::HINT_LENGTH + 1;
    size_t rows[3][N];
    size_t *before = rows[0], *last = rows[1], *now = rows[2];
    for (size_t j = 0; j <= b.size(); j++)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        now[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const bool same = fold(a[i - 1]) == fold(b[j - 1]);
            now[j] = std::min({last[j] + 1, now[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) &&
                fold(a[i - 2]) == fold(b[j - 1]))
                now[j] = std::min(now[j], before[j - 2] + 1);
        }
        size_t *spare = before;
        before = last;
        last = now;
        now = spare;
    }
    return last[b.size()];
}

} // namespace

NameHint::NameHint(std::string_view typed) noexcept : typed_(typed)
{
    /* One edit for a short name, two for a longer one: more would make
     * anything a near miss of anything. */
    limit_ = typed.size() < 4 ? 0 : typed.size() < 8 ? 1 : 2;
}

void NameHint::consider(const char *name) noexcept
{
    if (name == nullptr || typed_.empty() || typed_.size() > HINT_LENGTH) return;
    const std::string_view candidate(name);
    if (candidate.size() > HINT_LENGTH || candidate == typed_) return;
    const size_t d = distance(typed_, candidate);
    /* A name that differs only in case comes first, whatever else is
     * near. */
    const bool case_only = d == 0;
    if (d > limit_ && !case_only) return;
    if (best_ == nullptr || d < best_distance_) {
        best_ = name;
        best_distance_ = d;
    }
}

void NameHint::consider_constants(const tessik_constant *table) noexcept
{
    for (const tessik_constant *row = table; row->name != nullptr; row++) {
        consider(row->name);
        for (const char *nick : row->nicks) {
            if (nick == nullptr) break;
            consider(nick);
        }
    }
}
