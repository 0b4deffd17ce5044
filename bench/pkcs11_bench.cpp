/* pkcs11_bench: measures a PKCS #11 module the way a consumer's test suite
 * uses it, through dlopen and the function list it hands out, so that one
 * binary runs against this token and against any other software token.
 *
 *   pkcs11_bench --module=PATH [--init=tessik|plain] [--pin=PIN]
 *                [--token-label=TEXT] [--sizes=N,N,...] [--mock-mechanisms]
 *                [--std-keys=DIR] [Google Benchmark flags]
 *
 * --init=tessik passes pReserved = "initialize-arg", which this token insists
 * on; --init=plain passes an ordinary argument block (CKF_OS_LOCKING_OK, no
 * reserved pointer). The slot is the first whose token is initialized (and,
 * with --token-label, carries that label). --mock-mechanisms adds the
 * workloads of this token's own mechanisms and the memcpy reference.
 * --std-keys adds those of the standard mechanisms (std_bench.cpp) with the
 * RSA and EC keys of DIR/rsa.pem and DIR/ec.pem, and their floors.
 *
 * Store/N creates N public session data objects (CKA_CLASS, CKA_TOKEN false,
 * CKA_PRIVATE false, a 15-byte label, a 32-byte value) with no user logged
 * in and, with them stored, times a search by one label, a read of every
 * object's value in creation order, reads in random order, and destroying
 * them all. PrivateStore/N does the same with CKA_PRIVATE true, logged in.
 * The phases are counters of one benchmark, so that one filling of the store
 * serves every phase; heap_per_object is the growth of the heap in use (all
 * malloc arenas, mmapped blocks included) and rss_per_object the growth of
 * the resident memory while the objects are stored.
 *
 * The Floor* workloads run the same loops against a function list of this
 * program's own (see "Floors" below): the least work this token's design
 * must do for each call, so that every figure can be read beside it. */
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pkcs11.h"
#include "pkcs11_bench.hpp"

namespace bench
{

Target target;

} // namespace bench

namespace
{

using namespace bench;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/* Heap in use by the whole process: every arena's allocated chunks plus the
 * blocks malloc took straight from mmap. */
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/* The resident memory of this program now, from /proc/self/statm. */
size_t resident_bytes()
{
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0;
    unsigned long pages = 0;
    const int got = fscanf(statm, "%lu %lu", &size, &pages);
    fclose(statm);
    return got == 2 ? pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

/* The peak resident memory of this program, from the kernel's high-water
 * mark of the address space (getrusage would also count the process that
 * started this one: its figure survives exec). */
double peak_rss_mib()
{
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long kib = 0;
    while (fgets(line, sizeof line, status) != nullptr) {
        if (sscanf(line, "VmHWM: %lu kB", &kib) == 1) break;
    }
    fclose(status);
    return static_cast<double>(kib) / 1024.0;
}

/* ---- Call floor --------------------------------------------------------- */

CK_INFO reference_info;

/* The reference for C_GetInfo: an indirect call that copies the same 88
 * bytes. The pointer is read from a volatile so the call stays indirect and
 * is not inlined. */
__attribute__((noinline)) CK_RV copy_info(CK_INFO *out)
{
    *out = reference_info;
    return CKR_OK;
}
CK_RV (*volatile copy_info_ptr)(CK_INFO *) = copy_info;

void bm_indirect_copy(benchmark::State &state)
{
    CK_INFO info;
    for (auto _ : state) {
        CK_RV (*call)(CK_INFO *) = copy_info_ptr;
        CK_RV rv = call(&info);
        benchmark::DoNotOptimize(rv);
        benchmark::DoNotOptimize(info);
    }
}

void bm_get_info(benchmark::State &state)
{
    Token token(false, false);
    if (token.failed(state)) return;
    CK_FUNCTION_LIST *f = target.f;
    CK_INFO info;
    if (CK_RV rv = f->C_GetInfo(&info); rv != CKR_OK) {
        state.SkipWithError(rv_text("C_GetInfo", rv).c_str());
        return;
    }
    for (auto _ : state) {
        CK_RV rv = f->C_GetInfo(&info);
        benchmark::DoNotOptimize(rv);
        benchmark::DoNotOptimize(info);
    }
}

/* ---- Floors ------------------------------------------------------------- */

/* The floor of a traced call: its line appended to the trace file with one
 * write, as the token appends it, the line made beforehand. The line is the
 * token's own for C_GetInfo, with a seq of the same width; TESSIK_TRACE
 * names the file, the traced run's, so that both append to the same kind of
 * file. */
void bm_trace_write(benchmark::State &state)
{
    const char *path = getenv("TESSIK_TRACE");
    if (path == nullptr || *path == '\0' || strcmp(path, "-") == 0) {
        state.SkipWithError("TESSIK_TRACE names no trace file");
        return;
    }
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        state.SkipWithError((std::string("cannot open ") + path).c_str());
        return;
    }
    char line[160];
    const int length =
        snprintf(line, sizeof line,
                 "{\"seq\":%d,\"pid\":%d,\"fn\":\"C_GetInfo\",\"args\":{},\"out\":{},"
                 "\"rv\":\"CKR_OK\",\"injected\":false}\n",
                 1000000, static_cast<int>(getpid()));
    for (auto _ : state) {
        if (write(fd, line, static_cast<size_t>(length)) != length) {
            state.SkipWithError("the write of the line fell short");
            break;
        }
    }
    close(fd);
}

/* The floor of a workload is the least work this token's design must do
 * for it, done by the plainest code: a function list of this program's own
 * whose entries do exactly that work and nothing else, driven by the very
 * loops that drive a module. Every call through it pays what every call of
 * the token pays by design:
 *   - the indirect call through the function list;
 *   - the module-wide lock (an uncontended recursive mutex), which makes
 *     the token safe to call from several threads;
 *   - the look-up of the session in a table of sessions;
 *   - for an object, the look-up among the token objects (a table of five,
 *     where a session object is not found) before the look-up among the
 *     session's objects: a handle does not say which store holds it.
 * and then the work of its shape:
 *   - C_CreateObject: the attribute array (one block of count + 1 records),
 *     one block per value with the value copied into it, the search for
 *     CKA_PRIVATE (refused without login) and CKA_TOKEN (which store), and
 *     the insertion of one entry (a 32-byte block) into a chained hash table
 *     of the same size as the token's store;
 *   - C_DestroyObject: the look-up with the visibility check, the unlinking
 *     of the entry and the frees of the entry, the values and the array;
 *   - C_GetAttributeValue: the look-up with the visibility check, the search
 *     of the record and the copy of its value;
 *   - the search: one pass over every stored object (table bucket, entry,
 *     records, the compared value bytes and, with no user logged in, the
 *     CKA_PRIVATE byte), the match array (two blocks) and its sort;
 *   - C_OpenSession and C_CloseSession: the session record (488 bytes,
 *     zero-filled, with the empty table of its objects inside it: the
 *     table's buckets wait for its first object), and the entry of the
 *     session table.
 * The every value its own block and the separate entry are the design: a
 * caller of the direct-link interface may take an array and free its
 * values one by one. */

pthread_mutex_t floor_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* A zero-filled block as cheaply as the C library makes one: small blocks
 * through malloc and its per-thread cache (which calloc bypasses) and a
 * memset, as the token takes them; large ones from calloc. */
void *floor_zeroed(size_t size)
{
    if (size > 1024) return calloc(1, size);
    void *block = malloc(size);
    /* Keeps the compiler from merging the two back into a calloc. */
    __asm__("" : "+r"(block));
    if (block != nullptr) memset(block, 0, size);
    return block;
}

class FloorLock
{
  public:
    FloorLock() { pthread_mutex_lock(&floor_mutex); }
    ~FloorLock() { pthread_mutex_unlock(&floor_mutex); }
    FloorLock(const FloorLock &) = delete;
    FloorLock &operator=(const FloorLock &) = delete;
};

/* A chained hash table from handles to pointers, with an entry of the size
 * of the token's (key, hash, value, next) and a power-of-two bucket count
 * that doubles when the entries outnumber the buckets. */
class FloorTable
{
  public:
    struct Entry {
        CK_ULONG key;
        uint32_t hash;
        void *value;
        Entry *next;
    };

    FloorTable() : buckets_(static_cast<Entry **>(floor_zeroed(INITIAL * sizeof(Entry *)))) {}
    ~FloorTable()
    {
        for (size_t i = 0; i < mask_ + 1; i++) {
            for (Entry *entry = buckets_[i]; entry != nullptr;) {
                Entry *next = entry->next;
                free(entry);
                entry = next;
            }
        }
        free(buckets_);
    }
    FloorTable(const FloorTable &) = delete;
    FloorTable &operator=(const FloorTable &) = delete;

    bool insert(CK_ULONG key, void *value)
    {
        auto *entry = static_cast<Entry *>(floor_zeroed(sizeof(Entry)));
        if (entry == nullptr) return false;
        entry->key = key;
        entry->hash = static_cast<uint32_t>(key);
        entry->value = value;
        Entry **link = &buckets_[entry->hash & mask_];
        entry->next = *link;
        *link = entry;
        if (++count_ > mask_ + 1) grow();
        return true;
    }

    /* The link that holds the entry of `key`, or the empty link at the end
     * of its chain. */
    Entry **find(CK_ULONG key)
    {
        const uint32_t hash = static_cast<uint32_t>(key);
        Entry **link = &buckets_[hash & mask_];
        while (*link != nullptr && (*link)->key != key)
            link = &(*link)->next;
        return link;
    }

    void *unlink(Entry **link)
    {
        Entry *entry = *link;
        *link = entry->next;
        void *value = entry->value;
        free(entry);
        count_--;
        return value;
    }

    template <typename Visit> void walk(Visit visit) const
    {
        for (size_t i = 0; i < mask_ + 1; i++) {
            for (const Entry *entry = buckets_[i]; entry != nullptr; entry = entry->next)
                visit(entry->key, entry->value);
        }
    }

    /* Every value, handed to `release` as its entry goes. */
    template <typename Release> void clear(Release release)
    {
        for (size_t i = 0; i < mask_ + 1; i++) {
            while (buckets_[i] != nullptr)
                release(unlink(&buckets_[i]));
        }
    }

  private:
    static constexpr size_t INITIAL = 8;

    void grow()
    {
        const size_t count = (mask_ + 1) * 2;
        auto *buckets = static_cast<Entry **>(floor_zeroed(count * sizeof(Entry *)));
        if (buckets == nullptr) return;
        for (size_t i = 0; i < mask_ + 1; i++) {
            for (Entry *entry = buckets_[i]; entry != nullptr;) {
                Entry *next = entry->next;
                entry->next = buckets[entry->hash & (count - 1)];
                buckets[entry->hash & (count - 1)] = entry;
                entry = next;
            }
        }
        free(buckets_);
        buckets_ = buckets;
        mask_ = count - 1;
    }

    Entry **buckets_;
    size_t mask_ = INITIAL - 1;
    size_t count_ = 0;
};

/* The token's session record, with the store of its objects (a 48-byte
 * table header and its index's 48 bytes) inside it. */
constexpr size_t FLOOR_SESSION_RECORD = 488;

/* Lives at the start of the zero-filled session record, as the token's
 * fields live in its. */
struct FloorSession {
    /* the running search: the match array's header and elements */
    void *matches_header;
    CK_OBJECT_HANDLE *matches;
    size_t n_matches;
    size_t capacity;
};
static_assert(sizeof(FloorSession) <= FLOOR_SESSION_RECORD);

/* Stands for each of the five token objects the token starts with. */
CK_ATTRIBUTE floor_token_object[] = {{CK_UNAVAILABLE_INFORMATION, nullptr, 0}};

struct FloorState {
    FloorState()
    {
        for (CK_ULONG handle = 2; handle <= 6; handle++)
            token_objects.insert(handle, floor_token_object);
    }
    ~FloorState()
    {
        token_objects.clear([](void *) {});
    }
    FloorState(const FloorState &) = delete;
    FloorState &operator=(const FloorState &) = delete;

    FloorTable sessions;
    FloorTable token_objects;
    FloorTable objects;
    CK_ULONG next_handle = 100;
    bool logged_in = false;
};

FloorState *floor_state = nullptr;

void floor_free_object(void *attrs)
{
    auto *records = static_cast<CK_ATTRIBUTE *>(attrs);
    for (CK_ATTRIBUTE *attr = records; attr->type != CK_UNAVAILABLE_INFORMATION; attr++)
        free(attr->pValue);
    free(records);
}

void floor_free_session(void *session)
{
    auto *sess = static_cast<FloorSession *>(session);
    free(sess->matches);
    free(sess->matches_header);
    free(sess);
}

const CK_ATTRIBUTE *floor_find(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type)
{
    for (; attrs->type != CK_UNAVAILABLE_INFORMATION; attrs++) {
        if (attrs->type == type) return attrs;
    }
    return nullptr;
}

bool floor_true(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE *attr = floor_find(attrs, type);
    return attr != nullptr && attr->ulValueLen == 1 &&
           *static_cast<const CK_BBOOL *>(attr->pValue) != CK_FALSE;
}

bool floor_hidden(const CK_ATTRIBUTE *attrs)
{
    return !floor_state->logged_in && floor_true(attrs, CKA_PRIVATE);
}

/* The link of an object among the token objects, else among the session
 * objects (empty when it is in neither); `table` the table it is in. */
FloorTable::Entry **floor_object(CK_OBJECT_HANDLE handle, FloorTable **table)
{
    *table = &floor_state->token_objects;
    FloorTable::Entry **link = floor_state->token_objects.find(handle);
    if (*link != nullptr) return link;
    *table = &floor_state->objects;
    return floor_state->objects.find(handle);
}

FloorSession *floor_session(CK_SESSION_HANDLE handle)
{
    FloorTable::Entry **link = floor_state->sessions.find(handle);
    return *link == nullptr ? nullptr : static_cast<FloorSession *>((*link)->value);
}

CK_RV floor_initialize(CK_VOID_PTR)
{
    FloorLock lock;
    if (floor_state != nullptr) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    floor_state = new FloorState;
    return CKR_OK;
}

CK_RV floor_finalize(CK_VOID_PTR)
{
    FloorLock lock;
    if (floor_state == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    floor_state->sessions.clear(floor_free_session);
    floor_state->objects.clear(floor_free_object);
    delete floor_state;
    floor_state = nullptr;
    return CKR_OK;
}

CK_RV floor_open_session(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out)
{
    FloorLock lock;
    auto *sess = static_cast<FloorSession *>(floor_zeroed(FLOOR_SESSION_RECORD));
    if (sess == nullptr) return CKR_HOST_MEMORY;
    const CK_SESSION_HANDLE handle = ++floor_state->next_handle;
    if (!floor_state->sessions.insert(handle, sess)) {
        floor_free_session(sess);
        return CKR_HOST_MEMORY;
    }
    *out = handle;
    return CKR_OK;
}

CK_RV floor_close_session(CK_SESSION_HANDLE handle)
{
    FloorLock lock;
    FloorTable::Entry **link = floor_state->sessions.find(handle);
    if (*link == nullptr) return CKR_SESSION_HANDLE_INVALID;
    floor_free_session(floor_state->sessions.unlink(link));
    return CKR_OK;
}

CK_RV floor_login(CK_SESSION_HANDLE handle, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG)
{
    FloorLock lock;
    if (floor_session(handle) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    floor_state->logged_in = true;
    return CKR_OK;
}

CK_RV floor_create_object(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                          CK_OBJECT_HANDLE_PTR object)
{
    FloorLock lock;
    if (floor_session(handle) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    auto *attrs = static_cast<CK_ATTRIBUTE *>(malloc((count + 1) * sizeof(CK_ATTRIBUTE)));
    if (attrs == nullptr) return CKR_HOST_MEMORY;
    for (CK_ULONG i = 0; i < count; i++) {
        attrs[i] = templ[i];
        attrs[i].pValue = malloc(templ[i].ulValueLen);
        memcpy(attrs[i].pValue, templ[i].pValue, templ[i].ulValueLen);
    }
    attrs[count] = {CK_UNAVAILABLE_INFORMATION, nullptr, 0};
    if (floor_hidden(attrs)) {
        floor_free_object(attrs);
        return CKR_USER_NOT_LOGGED_IN;
    }
    /* One table stands for both stores; the choice is still made. */
    benchmark::DoNotOptimize(floor_true(attrs, CKA_TOKEN));
    const CK_OBJECT_HANDLE new_handle = floor_state->next_handle + 1;
    if (!floor_state->objects.insert(new_handle, attrs)) {
        floor_free_object(attrs);
        return CKR_HOST_MEMORY;
    }
    floor_state->next_handle = new_handle;
    *object = new_handle;
    return CKR_OK;
}

CK_RV floor_destroy_object(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object)
{
    FloorLock lock;
    if (floor_session(handle) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    FloorTable *table = nullptr;
    FloorTable::Entry **link = floor_object(object, &table);
    if (*link == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (floor_hidden(static_cast<CK_ATTRIBUTE *>((*link)->value))) return CKR_USER_NOT_LOGGED_IN;
    floor_free_object(table->unlink(link));
    return CKR_OK;
}

CK_RV floor_get_attribute_value(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    FloorLock lock;
    if (floor_session(handle) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    FloorTable *table = nullptr;
    FloorTable::Entry **link = floor_object(object, &table);
    if (*link == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    const auto *attrs = static_cast<const CK_ATTRIBUTE *>((*link)->value);
    if (floor_hidden(attrs)) return CKR_USER_NOT_LOGGED_IN;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; i++) {
        const CK_ATTRIBUTE *attr = floor_find(attrs, templ[i].type);
        if (attr == nullptr || templ[i].ulValueLen < attr->ulValueLen) {
            templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = attr == nullptr ? CKR_ATTRIBUTE_TYPE_INVALID : CKR_BUFFER_TOO_SMALL;
            continue;
        }
        memcpy(templ[i].pValue, attr->pValue, attr->ulValueLen);
        templ[i].ulValueLen = attr->ulValueLen;
    }
    return rv;
}

CK_RV floor_find_objects_init(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    FloorLock lock;
    FloorSession *sess = floor_session(handle);
    if (sess == nullptr) return CKR_SESSION_HANDLE_INVALID;
    free(sess->matches);
    free(sess->matches_header);
    sess->matches_header = floor_zeroed(24);
    sess->capacity = 2;
    sess->matches = static_cast<CK_OBJECT_HANDLE *>(malloc(sess->capacity * sizeof(CK_ULONG)));
    sess->n_matches = 0;
    const auto visit = [&](CK_ULONG key, const void *value) {
        const auto *attrs = static_cast<const CK_ATTRIBUTE *>(value);
        if (floor_hidden(attrs)) return;
        for (CK_ULONG i = 0; i < count; i++) {
            const CK_ATTRIBUTE *attr = floor_find(attrs, templ[i].type);
            if (attr == nullptr || attr->ulValueLen != templ[i].ulValueLen ||
                memcmp(attr->pValue, templ[i].pValue, attr->ulValueLen) != 0)
                return;
        }
        if (sess->n_matches == sess->capacity) {
            sess->capacity *= 2;
            sess->matches = static_cast<CK_OBJECT_HANDLE *>(
                realloc(sess->matches, sess->capacity * sizeof(CK_ULONG)));
        }
        sess->matches[sess->n_matches++] = key;
    };
    floor_state->token_objects.walk(visit);
    floor_state->objects.walk(visit);
    std::sort(sess->matches, sess->matches + sess->n_matches, std::greater<>());
    return CKR_OK;
}

CK_RV floor_find_objects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR out, CK_ULONG max,
                         CK_ULONG_PTR written)
{
    FloorLock lock;
    FloorSession *sess = floor_session(handle);
    if (sess == nullptr) return CKR_SESSION_HANDLE_INVALID;
    CK_ULONG n = 0;
    while (n < max && sess->n_matches > 0)
        out[n++] = sess->matches[--sess->n_matches];
    *written = n;
    return CKR_OK;
}

CK_RV floor_find_objects_final(CK_SESSION_HANDLE handle)
{
    FloorLock lock;
    FloorSession *sess = floor_session(handle);
    if (sess == nullptr) return CKR_SESSION_HANDLE_INVALID;
    free(sess->matches);
    free(sess->matches_header);
    sess->matches = nullptr;
    sess->matches_header = nullptr;
    return CKR_OK;
}

CK_FUNCTION_LIST make_floor_functions()
{
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = floor_initialize;
    list.C_Finalize = floor_finalize;
    list.C_OpenSession = floor_open_session;
    list.C_CloseSession = floor_close_session;
    list.C_Login = floor_login;
    list.C_CreateObject = floor_create_object;
    list.C_DestroyObject = floor_destroy_object;
    list.C_GetAttributeValue = floor_get_attribute_value;
    list.C_FindObjectsInit = floor_find_objects_init;
    list.C_FindObjects = floor_find_objects;
    list.C_FindObjectsFinal = floor_find_objects_final;
    return list;
}

CK_FUNCTION_LIST floor_functions = make_floor_functions();

/* ---- Lifecycle and sessions --------------------------------------------- */

void bm_init_finalize(benchmark::State &state)
{
    CK_FUNCTION_LIST *f = target.f;
    for (auto _ : state) {
        CK_RV rv = initialize(f);
        if (rv != CKR_OK) {
            state.SkipWithError(rv_text("C_Initialize", rv).c_str());
            break;
        }
        rv = f->C_Finalize(nullptr);
        if (rv != CKR_OK) {
            state.SkipWithError(rv_text("C_Finalize", rv).c_str());
            break;
        }
    }
}

void bm_open_close(benchmark::State &state, CK_FUNCTION_LIST *functions)
{
    Token token(false, false, functions);
    if (token.failed(state)) return;
    CK_FUNCTION_LIST *f = functions;
    for (auto _ : state) {
        CK_SESSION_HANDLE session = 0;
        CK_RV rv = f->C_OpenSession(target.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                    nullptr, &session);
        if (rv != CKR_OK) {
            state.SkipWithError(rv_text("C_OpenSession", rv).c_str());
            break;
        }
        rv = f->C_CloseSession(session);
        if (rv != CKR_OK) {
            state.SkipWithError(rv_text("C_CloseSession", rv).c_str());
            break;
        }
    }
}

void bm_random(benchmark::State &state, size_t size)
{
    Token token(true, false);
    if (token.failed(state)) return;
    CK_FUNCTION_LIST *f = target.f;
    std::vector<CK_BYTE> out(size);
    for (auto _ : state) {
        CK_RV rv = f->C_GenerateRandom(token.session, out.data(), out.size());
        if (rv != CKR_OK) {
            state.SkipWithError(rv_text("C_GenerateRandom", rv).c_str());
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

/* ---- This token's mechanisms, and the bandwidth reference ---------------- */

/* Mixed text: every byte value class the capitalize cipher meets in use
 * (lower and upper case letters, digits, blanks, bytes above 0x7f). */
std::vector<CK_BYTE> sample_data(size_t size)
{
    static const char pattern[] = "the Quick brown fox, 0123456789 \xe9t\xe9 JUMPS over lazy dogs ";
    std::vector<CK_BYTE> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<CK_BYTE>(pattern[i % (sizeof pattern - 1)]);
    return data;
}

/* The capitalize key, found by its label as a consumer finds it. */
CK_RV find_capitalize_key(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *key)
{
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    char label[] = "Public Capitalize Key";
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, sizeof label - 1}};
    CK_RV rv = target.f->C_FindObjectsInit(session, templ, 2);
    if (rv != CKR_OK) return rv;
    CK_ULONG found = 0;
    rv = target.f->C_FindObjects(session, key, 1, &found);
    target.f->C_FindObjectsFinal(session);
    if (rv == CKR_OK && found != 1) rv = CKR_KEY_HANDLE_INVALID;
    return rv;
}

void bm_encrypt(benchmark::State &state, size_t size)
{
    Token token(true, false);
    if (token.failed(state)) return;
    CK_OBJECT_HANDLE key = 0;
    if (CK_RV rv = find_capitalize_key(token.session, &key); rv != CKR_OK) {
        state.SkipWithError(rv_text("finding the capitalize key", rv).c_str());
        return;
    }
    CK_FUNCTION_LIST *f = target.f;
    std::vector<CK_BYTE> in = sample_data(size);
    std::vector<CK_BYTE> out(size);
    CK_MECHANISM mech = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    for (auto _ : state) {
        CK_RV rv = f->C_EncryptInit(token.session, &mech, key);
        CK_ULONG out_len = out.size();
        if (rv == CKR_OK)
            rv = f->C_Encrypt(token.session, in.data(), in.size(), out.data(), &out_len);
        if (rv != CKR_OK || out_len != size) {
            state.SkipWithError(rv_text("C_EncryptInit/C_Encrypt", rv).c_str());
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void bm_digest(benchmark::State &state, size_t size)
{
    Token token(true, false);
    if (token.failed(state)) return;
    CK_FUNCTION_LIST *f = target.f;
    std::vector<CK_BYTE> in = sample_data(size);
    CK_MECHANISM mech = {CKM_MOCK_COUNT, nullptr, 0};
    CK_BYTE digest[32];
    for (auto _ : state) {
        CK_RV rv = f->C_DigestInit(token.session, &mech);
        CK_ULONG digest_len = sizeof digest;
        if (rv == CKR_OK)
            rv = f->C_Digest(token.session, in.data(), in.size(), digest, &digest_len);
        if (rv != CKR_OK) {
            state.SkipWithError(rv_text("C_DigestInit/C_Digest", rv).c_str());
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void bm_memcpy(benchmark::State &state, size_t size)
{
    std::vector<CK_BYTE> in = sample_data(size);
    std::vector<CK_BYTE> out(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        memcpy(out.data(), in.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

/* ---- The object store ---------------------------------------------------- */

constexpr size_t LABEL_LENGTH = 15; /* "object 00000001" */

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* The store workloads of one size, on the target's or the floor's function
 * list: public objects with no user logged in, or private objects with the
 * user logged in. */
void bm_store(benchmark::State &state, size_t n, CK_FUNCTION_LIST *functions, bool private_objects)
{
    Token token(true, private_objects, functions);
    if (token.failed(state)) return;
    CK_FUNCTION_LIST *f = functions;
    const CK_SESSION_HANDLE session = token.session;

    /* Everything the loop needs is made before the heap is measured. */
    std::vector<std::array<char, LABEL_LENGTH>> labels(n);
    for (size_t i = 0; i < n; i++) {
        memcpy(labels[i].data(), "object ", 7);
        size_t number = i + 1;
        for (size_t d = LABEL_LENGTH; d > 7; d--, number /= 10)
            labels[i][d - 1] = static_cast<char>('0' + number % 10);
    }
    std::vector<CK_OBJECT_HANDLE> handles(n);
    std::vector<size_t> random_order(std::min<size_t>(n, 100000));
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (size_t &index : random_order) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        index = static_cast<size_t>(x % n);
    }
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL token_object = CK_FALSE;
    CK_BBOOL private_object = private_objects ? CK_TRUE : CK_FALSE;
    CK_BYTE value[32];
    for (size_t i = 0; i < sizeof value; i++)
        value[i] = static_cast<CK_BYTE>(i * 7 + 1);
    std::vector<double> search_times;
    search_times.reserve(1000);

    /* The first filling of a workload in this process starts from a heap
     * that has given its free pages back and measures the resident growth;
     * later fillings (repetitions) reuse those pages, as a test suite that
     * fills and empties a store does, and report the first one's growth. */
    static std::map<std::tuple<CK_FUNCTION_LIST *, bool, size_t>, double> first_rss;
    const auto name = std::make_tuple(functions, private_objects, n);
    const bool first = first_rss.find(name) == first_rss.end();
    if (first) malloc_trim(0);

    for (auto _ : state) {
        const size_t heap_before = heap_in_use();
        const size_t rss_before = resident_bytes();
        Clock::time_point start = Clock::now();
        for (size_t i = 0; i < n; i++) {
            CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls},
                                    {CKA_TOKEN, &token_object, sizeof token_object},
                                    {CKA_PRIVATE, &private_object, sizeof private_object},
                                    {CKA_LABEL, labels[i].data(), LABEL_LENGTH},
                                    {CKA_VALUE, value, sizeof value}};
            CK_RV rv = f->C_CreateObject(session, templ, 5, &handles[i]);
            if (rv != CKR_OK) {
                state.SkipWithError(rv_text("C_CreateObject", rv).c_str());
                return;
            }
        }
        const double create = seconds_since(start);
        const size_t heap_stored = heap_in_use();
        const size_t rss_stored = resident_bytes();

        /* The label of an object in the middle: exactly one match. */
        const size_t wanted = n / 2;
        CK_ATTRIBUTE query[] = {{CKA_LABEL, labels[wanted].data(), LABEL_LENGTH}};
        search_times.clear();
        double searching = 0;
        while (search_times.size() < 5 || (searching < 0.05 && search_times.size() < 1000)) {
            start = Clock::now();
            CK_OBJECT_HANDLE found[16];
            CK_ULONG count = 0;
            CK_RV rv = f->C_FindObjectsInit(session, query, 1);
            if (rv == CKR_OK) rv = f->C_FindObjects(session, found, 16, &count);
            if (rv == CKR_OK) rv = f->C_FindObjectsFinal(session);
            const double took = seconds_since(start);
            if (rv != CKR_OK || count != 1 || found[0] != handles[wanted]) {
                state.SkipWithError(rv != CKR_OK ? rv_text("C_FindObjects*", rv).c_str()
                                                 : "search by label: wrong matches");
                return;
            }
            search_times.push_back(took);
            searching += took;
        }

        CK_BYTE read_back[sizeof value];
        start = Clock::now();
        for (size_t i = 0; i < n; i++) {
            CK_ATTRIBUTE templ[] = {{CKA_VALUE, read_back, sizeof read_back}};
            CK_RV rv = f->C_GetAttributeValue(session, handles[i], templ, 1);
            if (rv != CKR_OK) {
                state.SkipWithError(rv_text("C_GetAttributeValue", rv).c_str());
                return;
            }
        }
        const double read = seconds_since(start);
        if (memcmp(read_back, value, sizeof value) != 0) {
            state.SkipWithError("C_GetAttributeValue: wrong value");
            return;
        }

        start = Clock::now();
        for (size_t index : random_order) {
            CK_ATTRIBUTE templ[] = {{CKA_VALUE, read_back, sizeof read_back}};
            CK_RV rv = f->C_GetAttributeValue(session, handles[index], templ, 1);
            if (rv != CKR_OK) {
                state.SkipWithError(rv_text("C_GetAttributeValue", rv).c_str());
                return;
            }
        }
        const double read_random = seconds_since(start);

        start = Clock::now();
        for (size_t i = 0; i < n; i++) {
            CK_RV rv = f->C_DestroyObject(session, handles[i]);
            if (rv != CKR_OK) {
                state.SkipWithError(rv_text("C_DestroyObject", rv).c_str());
                return;
            }
        }
        const double destroy = seconds_since(start);

        const double per = 1e9 / static_cast<double>(n);
        const double search = median(search_times);
        state.SetIterationTime(create + searching + read + read_random + destroy);
        state.counters["create_ns"] = create * per;
        state.counters["search_us"] = search * 1e6;
        state.counters["search_ns_per_object"] = search * per;
        state.counters["read_ns"] = read * per;
        state.counters["read_random_ns"] =
            read_random * 1e9 / static_cast<double>(random_order.size());
        state.counters["destroy_ns"] = destroy * per;
        /* Under a sanitizer's allocator the C library sees no growth. */
        const size_t grown = heap_stored > heap_before ? heap_stored - heap_before : 0;
        const size_t resident = rss_stored > rss_before ? rss_stored - rss_before : 0;
        state.counters["heap_per_object"] = static_cast<double>(grown) / static_cast<double>(n);
        if (first) first_rss[name] = static_cast<double>(resident) / static_cast<double>(n);
        state.counters["rss_per_object"] = first_rss[name];
        state.counters["peak_rss_MiB"] = peak_rss_mib();
    }
}

/* ---- Command line and set-up --------------------------------------------- */

bool take_option(const char *arg, const char *name, std::string *value)
{
    const size_t len = strlen(name);
    if (strncmp(arg, name, len) != 0 || arg[len] != '=') return false;
    *value = arg + len + 1;
    return true;
}

bool parse_sizes(const std::string &text, std::vector<size_t> *sizes)
{
    sizes->clear();
    const char *at = text.c_str();
    while (*at != '\0') {
        char *end = nullptr;
        const unsigned long long n = strtoull(at, &end, 10);
        if (end == at || n == 0) return false;
        sizes->push_back(static_cast<size_t>(n));
        at = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return false;
    }
    return !sizes->empty();
}

int usage(const char *message, const char *detail = "")
{
    fprintf(stderr,
            "pkcs11_bench: %s%s\n"
            "usage: pkcs11_bench --module=PATH [--init=tessik|plain] [--pin=PIN]\n"
            "                    [--token-label=TEXT] [--sizes=N,N,...] [--mock-mechanisms]\n"
            "                    [--std-keys=DIR] [Google Benchmark flags]\n",
            message, detail);
    return 2;
}

/* The blank-padded token label, without its padding. */
std::string token_label(const CK_TOKEN_INFO &info)
{
    std::string label(reinterpret_cast<const char *>(info.label), sizeof info.label);
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

/* Finds the slot to work on; the module is initialized for the look-up only. */
bool choose_slot()
{
    CK_RV rv = initialize(target.f);
    if (rv != CKR_OK) {
        fprintf(stderr, "pkcs11_bench: %s\n", rv_text("C_Initialize", rv).c_str());
        return false;
    }
    CK_ULONG count = 0;
    rv = target.f->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (rv == CKR_OK && count > 0) rv = target.f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    bool found = false;
    for (CK_ULONG i = 0; rv == CKR_OK && i < count && !found; i++) {
        CK_TOKEN_INFO info;
        if (target.f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;
        if (!target.token_label.empty() && token_label(info) != target.token_label) continue;
        target.slot = slots[i];
        found = true;
    }
    target.f->C_Finalize(nullptr);
    if (!found)
        fprintf(stderr, "pkcs11_bench: no initialized token%s%s found\n",
                target.token_label.empty() ? "" : " labelled ", target.token_label.c_str());
    return found;
}

std::string sized_name(const char *workload, size_t size)
{
    char name[64];
    snprintf(name, sizeof name, "%s/%zu", workload, size);
    return name;
}

void register_benchmarks()
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("GetInfo", bm_get_info);
    RegisterBenchmark("IndirectCopy88", bm_indirect_copy);
    RegisterBenchmark("FloorTraceWrite", bm_trace_write);
    RegisterBenchmark("InitFinalize", bm_init_finalize)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("OpenCloseSession", bm_open_close, target.f);
    RegisterBenchmark("FloorOpenCloseSession", bm_open_close, &floor_functions);
    RegisterBenchmark("GenerateRandom/4096", bm_random, size_t{4096});
    if (target.mock_mechanisms) {
        for (size_t size : {size_t{4096}, size_t{1} << 20}) {
            RegisterBenchmark(sized_name("Encrypt", size).c_str(), bm_encrypt, size);
            RegisterBenchmark(sized_name("Digest", size).c_str(), bm_digest, size);
            RegisterBenchmark(sized_name("Memcpy", size).c_str(), bm_memcpy, size);
        }
    }
    struct StoreKind {
        const char *name;
        CK_FUNCTION_LIST *functions;
        bool private_objects;
    };
    const StoreKind kinds[] = {{"Store", target.f, false},
                               {"PrivateStore", target.f, true},
                               {"FloorStore", &floor_functions, false},
                               {"FloorPrivateStore", &floor_functions, true}};
    for (const StoreKind &kind : kinds) {
        for (size_t n : target.sizes) {
            RegisterBenchmark(sized_name(kind.name, n).c_str(), bm_store, n, kind.functions,
                              kind.private_objects)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string init = "tessik";
    for (int i = 1; i < argc; i++) {
        std::string sizes;
        if (take_option(argv[i], "--module", &target.path) ||
            take_option(argv[i], "--pin", &target.pin) ||
            take_option(argv[i], "--token-label", &target.token_label) ||
            take_option(argv[i], "--init", &init))
            continue;
        if (take_option(argv[i], "--sizes", &sizes)) {
            if (!parse_sizes(sizes, &target.sizes))
                return usage("--sizes wants positive numbers separated by commas");
            continue;
        }
        if (take_option(argv[i], "--std-keys", &target.std_keys)) continue;
        if (strcmp(argv[i], "--mock-mechanisms") == 0) {
            target.mock_mechanisms = true;
            continue;
        }
        return usage("unknown argument ", argv[i]);
    }
    if (target.path.empty()) return usage("--module is required");
    if (init != "tessik" && init != "plain") return usage("--init is tessik or plain");
    target.tessik_init = init == "tessik";

    /* The module is never unloaded: some tokens leave exit handlers behind
     * that must still find their code when the process ends. */
    void *module = dlopen(target.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fprintf(stderr, "pkcs11_bench: %s\n", dlerror());
        return 1;
    }
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    if (get_list == nullptr) {
        fprintf(stderr, "pkcs11_bench: %s exports no C_GetFunctionList\n", target.path.c_str());
        return 1;
    }
    if (CK_RV rv = get_list(&target.f); rv != CKR_OK) {
        fprintf(stderr, "pkcs11_bench: %s\n", rv_text("C_GetFunctionList", rv).c_str());
        return 1;
    }
    if (!choose_slot()) return 1;

    benchmark::AddCustomContext("module", target.path);
    register_benchmarks();
    if (!target.std_keys.empty()) register_std_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
