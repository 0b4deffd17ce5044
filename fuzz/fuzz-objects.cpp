/* fuzz-objects: the input is the contents of a TESSIK_OBJECTS file, which
 * C_Initialize of the directly linked token reads, up to its first NUL byte
 * (which no JSON text holds); the bytes after that byte are the file
 * "x.bin" beside it, for the file's {"file": ...}, {"pem": ...} and "key"
 * values to name, so that certificates, PEM files and key files are
 * fuzzed too. The folder also holds two small fixed files ("a.bin",
 * "sub/b.bin").
 *
 * What must hold for any input: the initialization answers CKR_OK,
 * CKR_GENERAL_ERROR or CKR_HOST_MEMORY; a text that is not JSON, or whose
 * top level is not an array, is refused, with one line of printable text
 * naming the file; a refused file leaves the module
 * as the reset before it left it: not initialized, with the default
 * objects only, and no handle used up; a
 * loaded file's objects have the handles right after the counter, each with
 * CKA_CLASS and a true CKA_TOKEN, and the next session takes the handle
 * after them. Leaks are the sanitizer's to find when the token is reset. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "attrs.h"
#include "fuzz-stderr.h"
#include "mock-private.h"
#include "mock.h"
#include "pkcs11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

[[noreturn]] void fail(const char *what, unsigned long value)
{
    fprintf(stderr, "fuzz-objects: %s (%lu)\n", what, value);
    abort();
}

void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) fail("cannot write the objects file", 0);
    if (size != 0 && fwrite(data, 1, size, out) != size) fail("short write", size);
    if (fclose(out) != 0) fail("cannot close the objects file", 0);
}

std::string folder;

void remove_folder()
{
    unlink((folder + "/objects.json").c_str());
    unlink((folder + "/a.bin").c_str());
    unlink((folder + "/x.bin").c_str());
    unlink((folder + "/sub/b.bin").c_str());
    rmdir((folder + "/sub").c_str());
    rmdir(folder.c_str());
}

/* The folder with the named files, and the variable naming objects.json
 * in it; once per process. */
const std::string &objects_path()
{
    static std::string path;
    if (!path.empty()) return path;
    const char *tmp = getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-objects.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("no scratch folder", 0);
    folder = dir;
    atexit(remove_folder);
    if (mkdir((dir + "/sub").c_str(), 0700) != 0) fail("no sub folder", 0);
    write_file(dir + "/a.bin", "0\x03\x02\x01\x00", 5);
    write_file(dir + "/sub/b.bin", "b", 1);
    path = dir + "/objects.json";
    setenv("TESSIK_OBJECTS", path.c_str(), 1);
    mock_module_init();
    mock_module_reset();
    return path;
}

struct Seen {
    std::vector<CK_OBJECT_HANDLE> handles;
    bool well_formed = true;
};

bool visit(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->handles.push_back(handle);
    if (handle > MOCK_PUBLIC_KEY_PREFIX) {
        CK_BBOOL token = CK_FALSE;
        if (tessik_attrs_find(attrs, CKA_CLASS) == nullptr ||
            !tessik_attrs_find_bool(attrs, CKA_TOKEN, &token) || token != CK_TRUE)
            seen->well_formed = false;
    }
    return true;
}

Seen token_objects()
{
    Seen seen;
    mock_module_enumerate_objects(0, visit, &seen);
    std::sort(seen.handles.begin(), seen.handles.end());
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t input_size)
{
    const auto *nul = static_cast<const uint8_t *>(memchr(input, 0, input_size));
    const uint8_t *data = input;
    const size_t size = nul != nullptr ? static_cast<size_t>(nul - input) : input_size;
    write_file(objects_path(), data, size);
    write_file(folder + "/x.bin", nul != nullptr ? nul + 1 : input,
               nul != nullptr ? input_size - size - 1 : 0);
    const CK_ULONG next = peek_next_handle();

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = const_cast<char *>(MOCK_INITIALIZE_ARG);
    CK_RV rv = CKR_OK;
    const std::string line = fuzz::stderr_of([&] { rv = mock_C_Initialize(&args); });

    const nlohmann::json::parser_callback_t no_callback = nullptr;
    const bool json = nlohmann::json::accept(data, data + size);
    const bool array =
        json && nlohmann::json::parse(data, data + size, no_callback, false, false).is_array();

    if (rv == CKR_OK) {
        if (!array) fail("a file that is not a JSON array was loaded", size);
        if (!line.empty()) fail("a loaded file wrote a line", line.size());
        if (!mock_module_initialized()) fail("initialized but not marked so", rv);
        const Seen seen = token_objects();
        if (!seen.well_formed) fail("a loaded object lacks CKA_CLASS or a true CKA_TOKEN", 0);
        if (seen.handles.size() < 5) fail("default objects missing", seen.handles.size());
        const CK_ULONG loaded = seen.handles.size() - 5;
        for (CK_ULONG i = 0; i < loaded; i++) {
            if (seen.handles[5 + i] != next + i)
                fail("a loaded object's handle", seen.handles[5 + i]);
        }
        if (peek_next_handle() != next + loaded) fail("handles used", peek_next_handle());
        CK_SESSION_HANDLE session = 0;
        if (mock_C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
                CKR_OK ||
            session != next + loaded)
            fail("the session after the load", session);
    } else {
        if (rv != CKR_GENERAL_ERROR && rv != CKR_HOST_MEMORY) fail("unexpected result", rv);
        if (rv == CKR_GENERAL_ERROR &&
            !fuzz::one_clean_line(line, "tessik: TESSIK_OBJECTS: " + objects_path() + ": "))
            fail("the refusal is not one line of printable text", line.size());
        if (mock_module_initialized()) fail("refused but initialized", rv);
        if (peek_next_handle() != next) fail("a refused load used handles", peek_next_handle());
        const Seen seen = token_objects();
        const std::vector<CK_OBJECT_HANDLE> defaults = {2, 3, 4, 5, 6};
        if (seen.handles != defaults) fail("a refused load left objects", seen.handles.size());
    }
    mock_module_reset();
    return 0;
}
