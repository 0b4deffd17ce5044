/* mock-objects-file: the extra token objects that a consumer's test
 * describes in the JSON file named by TESSIK_OBJECTS, read at every
 * C_Initialize.
 *
 * The file is read and checked whole before the token is touched: it is
 * turned into attribute arrays, and only when every object is valid does
 * C_Initialize make the new token state, whose object table gets them
 * after the default objects, in file order, each under the next handle. A
 * refused file changes nothing and uses up no handle, so the handles of
 * later objects and sessions are the same as if it had never been named.
 *
 * The format: a JSON array of objects, each mapping attribute names
 * ("CKA_LABEL", its nickname "label", or "CKA_0x..." for a type the tables
 * do not know) to values: a string gives its UTF-8 bytes (for an attribute
 * whose value is a constant, the constant's name or nickname), true and
 * false a one-byte CK_BBOOL, a non-negative integer a CK_ULONG,
 * {"hex": "..."} raw bytes, {"file": "..."} the bytes of a file and
 * {"pem": "..."} the DER of a PEM file's one block.
 *
 * Two members of an object are not attributes: "key", which names a key
 * file whose key fills a public-key or private-key object, and
 * "as-written", which keeps the object to exactly its attributes. Unless
 * written as is, certificates, key objects and secret keys are completed
 * from their certificate or key once read (mock-objects-derive.cpp). */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "attrs.h"
#include "compat.h"
#include "constants.h"
#include "dict.h"
#include "mock-objects-file-internal.hpp"
#include "mock-private.h"
#include "pkcs11.h"

namespace mock
{

std::string in_quotes(std::string_view bytes)
{
    return quoted_text(bytes, SHOWN_NAME);
}

} // namespace mock

namespace
{

using mock::FileNode;
using mock::in_quotes;
using mock::kind_name;

constexpr char VARIABLE[] = "TESSIK_OBJECTS";

/* Limits on what one load reads, checked before a file is read whole: the
 * JSON file and each file it names may hold at most FILE_LIMIT bytes, and
 * all of them together at most TOTAL_LIMIT, so that a wrong path (a disk
 * image, /dev/zero) makes a clear error instead of eating the memory of the
 * process that loads the token. */
constexpr size_t FILE_LIMIT = size_t{1} << 20;
constexpr size_t TOTAL_LIMIT = size_t{16} << 20;

/* A refused file: the place and the problem of its error line. */
struct Refusal {
    std::string place;
    std::string problem;
};

/* A path as the error line shows it (show_bytes: one line, no raw byte,
 * cut when long). */
std::string path_text(std::string_view path)
{
    return shown_text(path, SHOWN_PATH);
}

/* What a file read gives. */
enum class ReadResult { ok, unreadable, too_large, too_slow };

/* Reads the whole file at `path` into `out`, refusing one of more than
 * `limit` bytes: a regular file by its size before anything is read, any
 * other (a pipe, a device) once it has given one byte more. A pipe or a
 * device is opened without blocking (opening a FIFO would wait for a
 * writer) and waited for until `deadline` (pipe_deadline): too_slow when its
 * data has not ended by then. `*error` is the errno of an unreadable file. */
ReadResult read_file(const std::string &path, size_t limit, int64_t deadline, std::string *out,
                     int *error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return ReadResult::unreadable;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    struct stat sb;
    if (fstat(fd, &sb) < 0) {
        *error = errno;
        return ReadResult::unreadable;
    }
    if (S_ISDIR(sb.st_mode)) {
        *error = EISDIR;
        return ReadResult::unreadable;
    }
    const bool regular = S_ISREG(sb.st_mode);
    if (regular) {
        if (static_cast<uintmax_t>(sb.st_size) > limit) return ReadResult::too_large;
        out->reserve(static_cast<size_t>(sb.st_size));
    }
    char chunk[16384];
    for (;;) {
        /* First wait for data: a FIFO whose writer has not come yet reads
         * as its end. */
        if (!regular && !pipe_wait(fd, POLLIN, deadline)) {
            if (errno == ETIMEDOUT) return ReadResult::too_slow;
            *error = errno;
            return ReadResult::unreadable;
        }
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            *error = errno;
            return ReadResult::unreadable;
        }
        if (got == 0) return ReadResult::ok;
        if (static_cast<size_t>(got) > limit - out->size()) return ReadResult::too_large;
        out->append(chunk, static_cast<size_t>(got));
    }
}

/* The end of the line of a pipe or device that did not deliver in time. */
std::string too_slow()
{
    return "the data did not end within " + std::to_string(MOCK_PIPE_SECONDS) + " seconds";
}

/* ---- Names and constants ---- */

/* Whether `text` is the name, a nickname or an older name of a row of
 * `table`; the row's number in `*number`. Texts with a NUL byte match
 * nothing. */
bool find_constant(const tessik_constant *table, std::string_view text, CK_ULONG *number)
{
    const tessik_constant *row = tessik_constant_find(table, text.data(), text.size());
    if (row == nullptr) return false;
    *number = row->number;
    return true;
}

/* The value of a hex digit of either case, or -1. */
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* "CKA_0x" and hex digits of either case whose value fits 64 bits. */
bool parse_hex_type(std::string_view text, CK_ULONG *number)
{
    constexpr std::string_view PREFIX = "CKA_0x";
    if (text.substr(0, PREFIX.size()) != PREFIX) return false;
    text.remove_prefix(PREFIX.size());
    if (text.empty()) return false;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0 || value > (UINT64_MAX >> 4)) return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *number = static_cast<CK_ULONG>(value);
    return true;
}

/* Tables of at most this many rows are listed whole in the line of a name
 * they do not know: the object classes have 16. */
constexpr size_t LISTED_ROWS = 16;

/* What follows "unknown ..." for a name `typed` that `table` does not
 * know: " (did you mean "x-509"?)" for a near miss of one of its names or
 * nicknames, else, with `list` and a short table, " (one of: ...)" with
 * the nickname of each row (its name where it has none); else nothing. */
std::string hint_for(const tessik_constant *table, std::string_view typed, bool list)
{
    NameHint hint(typed);
    hint.consider_constants(table);
    if (hint.best() != nullptr) return std::string(" (did you mean \"") + hint.best() + "\"?)";
    size_t rows = 0;
    while (table[rows].name != nullptr)
        rows++;
    if (!list || rows > LISTED_ROWS) return "";
    std::string choices = " (one of:";
    for (const tessik_constant *row = table; row->name != nullptr; row++) {
        choices += row == table ? " " : ", ";
        choices += row->nicks[0] != nullptr ? row->nicks[0] : row->name;
    }
    return choices + ")";
}

std::string type_name(CK_ATTRIBUTE_TYPE type)
{
    char room[TESSIK_CONSTANT_SHOWN];
    return tessik_constant_show(tessik_constant_types, type, "CKA_", room);
}

/* ---- From the document to attribute arrays ---- */

/* What one load has read so far, and where relative file names start. */
struct Load {
    std::string folder;
    size_t total = 0;
    /* the end of the time the load's pipes have together */
    int64_t deadline = 0;
};

std::string ulong_bytes(CK_ULONG value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

/* The bytes of {"hex": ...}; digits of either case, two per byte. */
bool decode_hex(std::string_view text, std::string *out, std::string *problem)
{
    if (text.size() % 2 != 0) {
        *problem = "bad hex: odd number of digits";
        return false;
    }
    out->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            *problem = "bad hex: not a hex digit at offset " + std::to_string(high < 0 ? i : i + 1);
            return false;
        }
        out->push_back(static_cast<char>((high << 4) | low));
    }
    return true;
}

/* The bytes of {"file": ...}, counted against the load's total; the path
 * as the line shows it in `*shown_path`. */
bool read_named_file(const std::string &name, Load *load, std::string *out, std::string *shown_path,
                     std::string *problem)
{
    if (name.empty()) {
        *problem = "the file name is empty";
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        *problem = "the file name " + in_quotes(name) + " holds a NUL byte";
        return false;
    }
    const std::string path = name[0] == '/' ? name : load->folder + name;
    *shown_path = path_text(path);
    const size_t room = TOTAL_LIMIT - load->total;
    int error = 0;
    switch (read_file(path, room < FILE_LIMIT ? room : FILE_LIMIT, load->deadline, out, &error)) {
    case ReadResult::ok:
        load->total += out->size();
        return true;
    case ReadResult::unreadable:
        *problem = "cannot read " + *shown_path + ": " + strerror(error);
        return false;
    case ReadResult::too_slow:
        *problem = "cannot read " + *shown_path + ": " + too_slow();
        return false;
    case ReadResult::too_large:
        if (room < FILE_LIMIT)
            *problem = "the files together are over the size limit of " +
                       std::to_string(TOTAL_LIMIT) + " bytes";
        else
            *problem =
                *shown_path + " is over the size limit of " + std::to_string(FILE_LIMIT) + " bytes";
        return false;
    }
    return false;
}

/* The bytes of a value given as an object: exactly one member, "hex",
 * "file" or "pem", whose value is a string. For "pem", the label of the
 * block goes to `*pem_label` and the path to `*path`. */
bool object_value(const FileNode &value, Load *load, std::string *out, std::string *pem_label,
                  std::string *path, std::string *problem)
{
    if (value.keys.size() != 1 ||
        (value.keys[0] != "hex" && value.keys[0] != "file" && value.keys[0] != "pem")) {
        *problem = "an object value must be {\"hex\": \"...\"}, {\"file\": \"...\"} or "
                   "{\"pem\": \"...\"}";
        return false;
    }
    const FileNode &text = value.members[0];
    if (text.kind != FileNode::Kind::string) {
        *problem = in_quotes(value.keys[0]) + " takes a string, found " + kind_name(text.kind);
        return false;
    }
    if (value.keys[0] == "hex") return decode_hex(text.text, out, problem);
    if (!read_named_file(text.text, load, out, path, problem)) return false;
    if (value.keys[0] == "file") return true;
    std::string der;
    if (!mock::pem_block(*out, pem_label, &der, problem)) {
        *problem = *path + " " + *problem;
        return false;
    }
    *out = std::move(der);
    return true;
}

/* The bytes of one attribute's value, by the kind of the value and, for
 * some types, by the type. */
bool attribute_value(CK_ATTRIBUTE_TYPE type, const FileNode &value, Load *load, std::string *out,
                     std::string *pem_label, std::string *path, std::string *problem)
{
    if (value.kind == FileNode::Kind::too_large) {
        *problem = shown_text(value.text, SHOWN_NAME) + " does not fit a CK_ULONG";
        return false;
    }
    /* The token reads these two as CK_BBOOL to decide where an object lives
     * and who sees it: any other value would quietly make a public or
     * session-like object of what the file meant otherwise. */
    if (type == CKA_TOKEN) {
        if (value.kind != FileNode::Kind::yes) {
            *problem = std::string("CKA_TOKEN of a token object must be true, found ") +
                       kind_name(value.kind);
            return false;
        }
    } else if (type == CKA_PRIVATE) {
        if (value.kind != FileNode::Kind::yes && value.kind != FileNode::Kind::no) {
            *problem = std::string("expected true or false, found ") + kind_name(value.kind);
            return false;
        }
    }
    /* The attributes whose value the formatter shows by constant name take
     * a constant's name or nickname from the same table. */
    if (const tessik_constant *table = tessik_constant_value_table(type)) {
        CK_ULONG number = 0;
        if (value.kind == FileNode::Kind::integer) {
            number = static_cast<CK_ULONG>(value.number);
        } else if (value.kind == FileNode::Kind::string) {
            if (!find_constant(table, value.text, &number)) {
                *problem = std::string("unknown constant ") + in_quotes(value.text) + " for " +
                           tessik_constant_kind(table) + hint_for(table, value.text, true);
                return false;
            }
        } else {
            *problem = std::string("expected the name of ") + tessik_constant_kind(table) +
                       " or a number, found " + kind_name(value.kind);
            return false;
        }
        *out = ulong_bytes(number);
        return true;
    }
    switch (value.kind) {
    case FileNode::Kind::string:
        *out = value.text;
        return true;
    case FileNode::Kind::yes:
    case FileNode::Kind::no:
        out->assign(1, static_cast<char>(value.kind == FileNode::Kind::yes ? CK_TRUE : CK_FALSE));
        return true;
    case FileNode::Kind::integer:
        *out = ulong_bytes(static_cast<CK_ULONG>(value.number));
        return true;
    case FileNode::Kind::object:
        return object_value(value, load, out, pem_label, path, problem);
    default:
        *problem = std::string("expected a string, a number, true, false, {\"hex\": \"...\"}, "
                               "{\"file\": \"...\"} or {\"pem\": \"...\"}, found ") +
                   kind_name(value.kind);
        return false;
    }
}

/* The "key" member: {"file": "..."} naming a key file, whose bytes and
 * path go to `sources`. */
bool key_member(const FileNode &value, Load *load, mock::FileObjectSources *sources,
                std::string *problem)
{
    if (value.kind != FileNode::Kind::object || value.keys.size() != 1 || value.keys[0] != "file" ||
        value.members[0].kind != FileNode::Kind::string) {
        *problem = "\"key\" takes {\"file\": \"...\"}, naming a key file in PEM or DER form";
        return false;
    }
    sources->has_key = true;
    return read_named_file(value.members[0].text, load, &sources->key_bytes, &sources->key_path,
                           problem);
}

/* One element of the top array as an attribute array, in *attrs: its
 * attributes in file order, then CKA_TOKEN true when it has none, then what
 * derivation adds. CKR_OK; CKR_GENERAL_ERROR with the refusal filled when
 * the element is refused; CKR_HOST_MEMORY when memory runs out (the
 * strings and containers here may also throw std::bad_alloc, which the
 * unit's entry takes). */
CK_RV build_object(const FileNode &element, size_t index, Load *load, tessik::AttrsPtr *attrs,
                   Refusal *refusal)
{
    const std::string object = "object " + std::to_string(index + 1);
    if (element.kind != FileNode::Kind::object) {
        *refusal = {object, std::string("expected an object, found ") + kind_name(element.kind)};
        return CKR_GENERAL_ERROR;
    }

    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values;
    values.reserve(element.keys.size() + 1);
    std::unordered_set<CK_ATTRIBUTE_TYPE> seen;
    mock::FileObjectSources sources;
    bool seen_key = false, seen_as_written = false;
    for (size_t i = 0; i < element.keys.size(); i++) {
        const std::string &key = element.keys[i];
        const std::string place = object + ", " + in_quotes(key);
        std::string problem;
        if (key == "key" || key == "as-written") {
            bool &seen_member = key == "key" ? seen_key : seen_as_written;
            const FileNode &value = element.members[i];
            if (seen_member) {
                problem = in_quotes(key) + " given twice";
            } else if (key == "key") {
                key_member(value, load, &sources, &problem);
            } else if (value.kind == FileNode::Kind::yes || value.kind == FileNode::Kind::no) {
                sources.as_written = value.kind == FileNode::Kind::yes;
            } else {
                problem = std::string("expected true or false, found ") + kind_name(value.kind);
            }
            seen_member = true;
            if (!problem.empty()) {
                *refusal = {place, problem};
                return CKR_GENERAL_ERROR;
            }
            continue;
        }
        CK_ATTRIBUTE_TYPE type = 0;
        if (!find_constant(tessik_constant_types, key, &type) && !parse_hex_type(key, &type)) {
            *refusal = {place,
                        "unknown attribute name" + hint_for(tessik_constant_types, key, false)};
            return CKR_GENERAL_ERROR;
        }
        if (type == CKA_ARRAY_END) {
            *refusal = {place, "the type " + type_name(type) + " is reserved"};
            return CKR_GENERAL_ERROR;
        }
        if (!seen.insert(type).second) {
            *refusal = {place, "attribute " + type_name(type) + " given twice"};
            return CKR_GENERAL_ERROR;
        }
        std::string bytes, pem_label, path;
        if (!attribute_value(type, element.members[i], load, &bytes, &pem_label, &path, &problem)) {
            *refusal = {place, problem};
            return CKR_GENERAL_ERROR;
        }
        if (type == CKA_VALUE) {
            sources.value_name = key;
            sources.value_label = std::move(pem_label);
            sources.value_path = std::move(path);
        }
        values.emplace_back(type, std::move(bytes));
    }
    if (seen.count(CKA_CLASS) == 0) {
        *refusal = {object, "no CKA_CLASS"};
        return CKR_GENERAL_ERROR;
    }
    if (seen.count(CKA_TOKEN) == 0) values.emplace_back(CKA_TOKEN, std::string(1, CK_TRUE));

    /* Empty values point at a byte of their own, so that the copy is an
     * empty value and not a missing one. */
    static char empty = 0;
    std::vector<CK_ATTRIBUTE> records;
    records.reserve(values.size());
    for (auto &[type, bytes] : values) {
        records.push_back(
            {type, bytes.empty() ? &empty : bytes.data(), static_cast<CK_ULONG>(bytes.size())});
    }
    attrs->reset(tessik_attrs_buildn(nullptr, records.data(), records.size()));
    if (!*attrs) return CKR_HOST_MEMORY;

    std::string member, problem;
    const CK_RV rv = mock::derive_file_object(attrs, sources, &member, &problem);
    if (rv == CKR_HOST_MEMORY) return rv;
    if (rv != CKR_OK) {
        *refusal = {object + ", " + in_quotes(member), problem};
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

/* The path the variable names, made absolute against the working folder,
 * so that a line names the file whatever folder the consumer ran in; as
 * given when it is absolute already or the folder cannot be had. */
std::string absolute_path(const char *value)
{
    if (value[0] == '/') return value;
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return value;
    std::string path = cwd;
    free(cwd);
    if (path.back() != '/') path += '/';
    return path + value;
}

/* Reads and checks the whole file. CKR_OK with `objects` filled;
 * CKR_GENERAL_ERROR with `refusal` filled; CKR_HOST_MEMORY, or
 * std::bad_alloc from a string or container, when memory runs out. */
CK_RV parse_objects_file(const std::string &path, std::vector<tessik::AttrsPtr> *objects,
                         Refusal *refusal)
{
    std::string text;
    int error = 0;
    const int64_t deadline = pipe_deadline();
    switch (read_file(path, FILE_LIMIT, deadline, &text, &error)) {
    case ReadResult::ok:
        break;
    case ReadResult::unreadable:
        *refusal = {"", std::string("cannot read: ") + strerror(error)};
        return CKR_GENERAL_ERROR;
    case ReadResult::too_slow:
        *refusal = {"", "cannot read: " + too_slow()};
        return CKR_GENERAL_ERROR;
    case ReadResult::too_large:
        *refusal = {"", "over the size limit of " + std::to_string(FILE_LIMIT) + " bytes"};
        return CKR_GENERAL_ERROR;
    }

    FileNode root;
    if (!mock::parse_document(text, &root, &refusal->place, &refusal->problem))
        return CKR_GENERAL_ERROR;
    if (root.kind != FileNode::Kind::array) {
        *refusal = {"top level",
                    std::string("expected an array of objects, found ") + kind_name(root.kind)};
        return CKR_GENERAL_ERROR;
    }

    Load load;
    load.deadline = deadline;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) load.folder = path.substr(0, slash + 1);
    load.total = text.size();
    text.clear();
    text.shrink_to_fit();

    objects->reserve(root.members.size());
    for (size_t i = 0; i < root.members.size(); i++) {
        tessik::AttrsPtr attrs;
        const CK_RV rv = build_object(root.members[i], i, &load, &attrs, refusal);
        if (rv != CKR_OK) return rv;
        objects->push_back(std::move(attrs));
    }
    return CKR_OK;
}

} // namespace

CK_RV module_read_objects_file(ObjectsFile *file) noexcept
{
    const char *value = secure_getenv(VARIABLE);
    if (value == nullptr || *value == '\0') return CKR_OK;
    std::string path;
    try {
        path = absolute_path(value);
        Refusal refusal;
        const CK_RV rv = parse_objects_file(path, &file->objects, &refusal);
        if (rv == CKR_GENERAL_ERROR) {
            const std::string shown = path_text(path);
            if (refusal.place.empty())
                config_error(VARIABLE, "%s: %s", shown.c_str(), refusal.problem.c_str());
            else
                config_error(VARIABLE, "%s: %s: %s", shown.c_str(), refusal.place.c_str(),
                             refusal.problem.c_str());
        }
        if (rv != CKR_OK) file->objects.clear();
        return rv;
    } catch (const std::bad_alloc &) {
        file->objects.clear();
        return CKR_HOST_MEMORY;
    } catch (const std::exception &error) {
        /* Nothing else is thrown on purpose; should the parser throw, the
         * consumer still gets a line and a refused initialization. The
         * line is made without allocating. */
        file->objects.clear();
        char shown[SHOWN_ROOM(SHOWN_PATH)];
        char what[SHOWN_ROOM(SHOWN_NAME)];
        show_bytes(shown, sizeof shown, value, strlen(value), SHOWN_PATH);
        show_bytes(what, sizeof what, error.what(), strlen(error.what()), SHOWN_NAME);
        config_error(VARIABLE, "%s: cannot be loaded: %s", shown, what);
        return CKR_GENERAL_ERROR;
    } catch (...) {
        file->objects.clear();
        char shown[SHOWN_ROOM(SHOWN_PATH)];
        show_bytes(shown, sizeof shown, value, strlen(value), SHOWN_PATH);
        config_error(VARIABLE, "%s: cannot be loaded", shown);
        return CKR_GENERAL_ERROR;
    }
}

CK_RV module_store_objects_file(ObjectStore *store, ObjectsFile *file) noexcept
{
    /* The first handle, and how many were taken from it on. */
    const CK_ULONG first = peek_next_handle();
    CK_ULONG taken = 0;
    for (auto &attrs : file->objects) {
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = store_object(store, std::move(attrs), &handle);
        if (rv != CKR_OK) {
            /* The objects stay in the store, which the caller drops;
             * their handles are given back, last one first. */
            while (taken > 0)
                give_back_handle(first + --taken);
            file->objects.clear();
            return rv == CKR_CRYPTOKI_NOT_INITIALIZED ? CKR_HOST_MEMORY : rv;
        }
        taken++;
    }
    file->objects.clear();
    return CKR_OK;
}
