/* fuzz-trace: drives random texts through traced calls of the list and
 * checks every line the trace writes against the JSON library, an
 * implementation apart from the trace's own writer: each line is one JSON
 * object that the library reads back, with the call's name and result, and
 * the label of C_InitToken is written exactly as the library writes the
 * same text (the way the trace has always written it, which readers
 * compare). The other bytes of the input become attribute values of a
 * search template, which the trace shows through the attribute formatter.
 *
 * The trace goes to a memory file of the target's own, read back after
 * each input. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock.h"
#include "pkcs11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

/* The label C_InitToken reads: at most 32 bytes, ended early by a NUL. */
constexpr size_t LABEL_BYTES = 32;
/* The attribute types the template's values take, in turn. */
constexpr CK_ATTRIBUTE_TYPE VALUE_TYPES[] = {CKA_LABEL, CKA_APPLICATION, CKA_ID,
                                             CKA_VALUE, CKA_SUBJECT,     0x80001234UL};

int trace = -1;

void fail(const char *what, const std::string &line)
{
    fprintf(stderr, "fuzz-trace: %s: %s\n", what, line.c_str());
    abort();
}

void start()
{
    if (trace >= 0) return;
    trace = memfd_create("fuzz-trace", 0);
    if (trace < 0) abort();
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", trace);
    setenv("TESSIK_TRACE", path, 1);
    mock_module_init();
}

std::vector<std::string> trace_lines()
{
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(trace, chunk, sizeof chunk, at);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    if (from != text.size()) fail("a line without its end", text.substr(from));
    return lines;
}

} // namespace

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    if (ftruncate(trace, 0) != 0) abort();

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (mock_module.C_Initialize(&args) != CKR_OK) abort();

    CK_UTF8CHAR label[LABEL_BYTES + 1] = {};
    const size_t label_bytes = size < LABEL_BYTES ? size : LABEL_BYTES;
    memcpy(label, data, label_bytes);
    CK_UTF8CHAR pin[] = "x";
    mock_module.C_InitToken(MOCK_SLOT_ONE_ID, pin, 1, label);

    /* The rest, cut into values at each 0xff byte. */
    std::vector<std::vector<CK_BYTE>> values(1);
    for (size_t i = label_bytes; i < size; i++) {
        if (data[i] == 0xff && values.size() < 8)
            values.emplace_back();
        else
            values.back().push_back(data[i]);
    }
    std::vector<CK_ATTRIBUTE> templ;
    for (size_t i = 0; i < values.size(); i++) {
        templ.push_back({VALUE_TYPES[i % (sizeof VALUE_TYPES / sizeof VALUE_TYPES[0])],
                         values[i].data(), static_cast<CK_ULONG>(values[i].size())});
    }
    CK_SESSION_HANDLE session = 0;
    if (mock_module.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                  &session) != CKR_OK)
        abort();
    mock_module.C_FindObjectsInit(session, templ.data(), static_cast<CK_ULONG>(templ.size()));
    mock_module.C_FindObjectsFinal(session);
    mock_module.C_CloseSession(session);
    mock_module.C_Finalize(nullptr);

    const std::vector<std::string> lines = trace_lines();
    if (lines.size() != 7)
        fail("not one line for each of the seven calls", std::to_string(lines.size()));
    const char *functions[] = {"C_Initialize",      "C_InitToken",        "C_OpenSession",
                               "C_FindObjectsInit", "C_FindObjectsFinal", "C_CloseSession",
                               "C_Finalize"};
    for (size_t i = 0; i < lines.size(); i++) {
        const nlohmann::json parsed = nlohmann::json::parse(lines[i], nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) fail("not a JSON object", lines[i]);
        if (parsed.value("fn", "") != functions[i]) fail("another function", lines[i]);
        if (!parsed.contains("rv") || !parsed["rv"].is_string()) fail("no result", lines[i]);
    }

    const std::string written(reinterpret_cast<const char *>(label),
                              strnlen(reinterpret_cast<const char *>(label), LABEL_BYTES));
    const std::string expected =
        "\"pLabel\":" +
        nlohmann::json(written).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        "},\"out\":";
    if (lines[1].find(expected) == std::string::npos) fail("the label written otherwise", lines[1]);
    return 0;
}
