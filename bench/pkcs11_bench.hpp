/* pkcs11_bench: what the units of the benchmark program share: the module
 * under test (`target`, set from the command line by pkcs11_bench.cpp) and
 * a Token, an initialized module with a session and a login for one
 * workload. The standard mechanisms' workloads live in std_bench.cpp. */
#ifndef TESSIK_BENCH_PKCS11_BENCH_HPP
#define TESSIK_BENCH_PKCS11_BENCH_HPP

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pkcs11.h"

namespace bench
{

struct Target {
    std::string path;
    bool tessik_init = true;
    std::string pin = "tiwa";
    std::string token_label;
    bool mock_mechanisms = false;
    /* the folder of rsa.pem and ec.pem, the keys of the standard
     * mechanisms' workloads; empty: no such workloads */
    std::string std_keys;
    std::vector<size_t> sizes = {1000, 10000, 100000, 1000000};
    CK_FUNCTION_LIST *f = nullptr;
    CK_SLOT_ID slot = 0;
};

extern Target target;

inline std::string rv_text(const char *call, CK_RV rv)
{
    char text[96];
    snprintf(text, sizeof text, "%s: CK_RV 0x%lx", call, rv);
    return text;
}

inline CK_RV initialize(CK_FUNCTION_LIST *f)
{
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = target.tessik_init ? const_cast<char *>("initialize-arg") : nullptr;
    return f->C_Initialize(&args);
}

/* An initialized module (the target's, or the floor's function list) with,
 * on request, an open read/write session and a user login; undone in
 * reverse on destruction. `error` is empty when all went well. */
class Token
{
  public:
    Token(bool open_session, bool login, CK_FUNCTION_LIST *functions = target.f) : f(functions)
    {
        CK_RV rv = initialize(f);
        if (rv != CKR_OK) {
            error = rv_text("C_Initialize", rv);
            return;
        }
        initialized = true;
        if (!open_session) return;
        rv = f->C_OpenSession(target.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                              &session);
        if (rv != CKR_OK) {
            error = rv_text("C_OpenSession", rv);
            return;
        }
        has_session = true;
        if (!login) return;
        auto *pin = reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(target.pin.data()));
        rv = f->C_Login(session, CKU_USER, pin, target.pin.size());
        if (rv != CKR_OK) error = rv_text("C_Login", rv);
    }
    ~Token()
    {
        if (has_session) f->C_CloseSession(session);
        if (initialized) f->C_Finalize(nullptr);
    }
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    /* True, after marking the benchmark failed, when the setup went wrong. */
    bool failed(benchmark::State &state) const
    {
        if (error.empty()) return false;
        state.SkipWithError(error.c_str());
        return true;
    }

    CK_FUNCTION_LIST *const f;
    CK_SESSION_HANDLE session = 0;
    std::string error;

  private:
    bool initialized = false;
    bool has_session = false;
};

/* register_std_benchmarks: the workloads of the standard mechanisms and
 * their floors (std_bench.cpp), with the keys of target.std_keys. */
void register_std_benchmarks();

} // namespace bench

#endif /* TESSIK_BENCH_PKCS11_BENCH_HPP */
