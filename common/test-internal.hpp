/* test-internal: what the harness's own units share. C++ only; not part of
 * the interface that test programs see. */
#ifndef TESSIK_TEST_INTERNAL_HPP
#define TESSIK_TEST_INTERNAL_HPP

#include "debug.h"

#include <cstdarg>
#include <cstdio>

/* The harness's own assertions. TAP lines already printed sit in the
 * standard output buffer, and abort() does not flush it: without the flush
 * a TAP consumer reading a pipe would never see the results of the tests
 * that ran before the stop, nor the "# " line that says why it stopped. */
#define test_assert(expr)                                                                          \
    ((expr) ? (void)0 : (fflush(stdout), tessik_assert_fail(#expr, __FILE__, __LINE__, __func__)))
#define test_assert_not_reached() (fflush(stdout), tessik_assert_not_reached())

namespace tessik_test_internal
{

/* format_textv: the formatted text in a new allocation (through the
 * allocation hook, so tests can reach the failure path), or null when it
 * cannot be allocated or formatted. The caller frees it with free().
 * As with vprintf, `args` is used up: a caller that needs the arguments
 * again passes a va_copy. */
char *format_textv(const char *format, va_list args) noexcept TESSIK_PRINTF(1, 0);

/* format_text: format_textv with the arguments given directly. */
char *format_text(const char *format, ...) noexcept TESSIK_PRINTF(1, 2);

} // namespace tessik_test_internal

#endif /* TESSIK_TEST_INTERNAL_HPP */
