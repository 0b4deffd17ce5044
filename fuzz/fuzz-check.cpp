/* fuzz-check: drives random TESSIK_CHECK values through C_Initialize, as a
 * consumer that loads the module meets them, and checks each against an
 * oracle written apart from the parser: empty turns the checks off, "1"
 * sends the findings to standard error, a value with a "/" or a "." names
 * a file, and every other value is refused.
 *
 * A refused value must fail C_Initialize with CKR_GENERAL_ERROR, leave the
 * module not initialized and write one line of printable text that names
 * the variable; a value taken must initialize, with the checks on or off
 * as the oracle says. A value that names a file is only parsed: the target
 * creates no files. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz-stderr.h"
#include "mock-check.hpp"
#include "mock.h"
#include "pkcs11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

/* Longer values are cut: the line shows at most the first 48 bytes. */
constexpr size_t MAX_VALUE = 256;

void check(bool ok, const char *what, const std::string &value)
{
    if (ok) return;
    fprintf(stderr, "fuzz-check: %s for the value \"%s\"\n", what, value.c_str());
    abort();
}

} // namespace

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mock_module_init();
    /* A C text ends at its first NUL, as the variable's value does. */
    std::string value(reinterpret_cast<const char *>(data), size < MAX_VALUE ? size : MAX_VALUE);
    value.resize(strlen(value.c_str()));

    const bool off = value.empty();
    const bool standard_error = value == "1";
    const bool file = value.find_first_of("/.") != std::string::npos;

    mock::CheckSink sink = mock::CheckSink::none;
    char why[512];
    const bool parsed = mock::check_parse(value.c_str(), &sink, why, sizeof why);
    check(parsed == (off || standard_error || file), "the parser and the oracle disagree", value);
    if (file) {
        check(sink == mock::CheckSink::file, "a path is not taken for a file", value);
        return 0;
    }

    setenv("TESSIK_CHECK", value.c_str(), 1);
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
    CK_RV rv = CKR_OK;
    const std::string line = fuzz::stderr_of([&] { rv = mock_module.C_Initialize(&args); });
    if (parsed) {
        check(rv == CKR_OK, "a good value failed C_Initialize", value);
        check(mock::check_active() == standard_error, "the checks are not as the value says",
              value);
        check(line.empty(), "a good value wrote a line", value);
        mock_module.C_Finalize(nullptr);
    } else {
        check(rv == CKR_GENERAL_ERROR, "a refused value did not fail C_Initialize", value);
        check(!mock_module_initialized(), "a refused value left the module initialized", value);
        check(!mock::check_active(), "a refused value left the checks on", value);
        check(fuzz::one_clean_line(line, "tessik: TESSIK_CHECK: \""),
              "the refusal is not one line of printable text", value);
    }
    /* Unset again, and the checks off for the next input. */
    unsetenv("TESSIK_CHECK");
    fuzz::stderr_of([&] {
        if (mock_module.C_Initialize(&args) == CKR_OK) mock_module.C_Finalize(nullptr);
    });
    return 0;
}
