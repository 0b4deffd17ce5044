/* mock-check: the misuse checks of TESSIK_CHECK: what each call is checked
 * for, and the picture of the consumer's state that the checks keep.
 *
 * The picture follows the rules of PKCS #11 as a strict token keeps them,
 * from the calls and their answers alone: which sessions the consumer has
 * open, which operations and searches run in each (started by a successful
 * initialization, ended as each call's answer says), whether a user is
 * logged in (the login ends with the last session), and the length a
 * CKR_BUFFER_TOO_SMALL told. Where this token is more forgiving than that,
 * or differs from it, the call gets a finding. Where a rule is unclear the
 * picture forgets rather than guesses, so that a consumer that keeps the
 * rules never gets a finding.
 *
 * Handles are told apart with the token's own state: the token hands out
 * session and object handles from one counter and never twice, so a
 * handle below the counter that names nothing now was closed or destroyed;
 * a ring of the last GONE_SLOTS handles closed or destroyed says by which
 * call. */
#include "mock-check.hpp"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "attrs.h"
#include "constants.h"
#include "dict.h"
#include "mock-check-internal.hpp"
#include "mock-private.h"
#include "mock-trace-internal.hpp"

namespace
{

using mock::handle_key;
using mock::key_handle;
using mock::check::bit;
using mock::check::child_may_call;
using mock::check::Code;
using mock::check::Effect;
using mock::check::effect_of;
using mock::check::emit;
using mock::check::ended_by_start;
using mock::check::Finding;
using mock::check::fixed_type;
using mock::check::FixedType;
using mock::check::Kind;
using mock::check::KIND_TEXTS;
using mock::check::KINDS;
using mock::check::SEARCH;
using mock::check::template_token;

/* The picture of one open session: the running operations and the number
 * of the call that started each, and the length the last call told with
 * CKR_BUFFER_TOO_SMALL (told_slot 0: none; no entry point sits at offset
 * 0 of the list, the version does). */
struct SessionView {
    CK_SESSION_HANDLE handle;
    unsigned long long opened;
    uint8_t running;
    unsigned long long started[KINDS];
    size_t told_slot;
    CK_ULONG told_length;
    unsigned long long told_seq;
};

/* Told lengths of the two calls without a session, by slot and the
 * tokenPresent flag or slot id the length belongs to. */
struct Told {
    size_t slot;
    CK_ULONG key;
    CK_ULONG length;
    unsigned long long seq;
};

/* A handle closed or destroyed, and by which call. */
struct Gone {
    CK_ULONG handle;
    bool session;
    /* the session it went with (an object of a closed session), or 0 */
    CK_SESSION_HANDLE with;
    const char *by;
    unsigned long long seq;
};

/* The ring of the handles closed or destroyed last, newest at
 * gone_next - 1. Bounded so that it never grows with a consumer's run:
 * an older handle is still known as closed or destroyed (it lies below the
 * counter), only not by which call. */
constexpr size_t GONE_SLOTS = 1024;

/* The picture, guarded by the module lock. `views`: session handle to
 * SessionView (malloc'd, freed by the dictionary); null until the first
 * session. */
constinit tessik_dict *views = nullptr;
constinit bool user_in = false;
constinit unsigned long long login_seq = 0;
/* why no user is logged in: never since C_Initialize, the last session
 * closed at `logout_seq`, or C_Logout at `logout_seq` */
constinit uint8_t logout_why = mock::check::NEVER_LOGGED_IN;
constinit unsigned long long logout_seq = 0;
constinit unsigned long long initialize_seq = 0;
constinit bool one_thread = false;
/* The picture started with a C_Initialize; false when the checks were
 * turned on while the token was initialized already, so that the picture
 * takes the login from the token first. */
constinit bool picture_started = false;
constinit bool concurrency_told = false;
constinit Told told = {};
constinit Gone gone[GONE_SLOTS] = {};
constinit size_t gone_next = 0;

/* Threads inside a checked call, counted before the module lock. */
constinit std::atomic<int> callers{0};

/* Set in a child after fork while the parent was initialized, until the
 * child calls C_Initialize; the finding is written once per child. */
constinit bool forked = false;
constinit bool fork_told = false;

SessionView *view_of(CK_SESSION_HANDLE handle, bool make)
{
    if (views == nullptr) {
        if (!make) return nullptr;
        views = tessik_dict_new(tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr, free);
        if (views == nullptr) return nullptr;
    }
    auto *view = static_cast<SessionView *>(tessik_dict_get(views, handle_key(handle)));
    if (view != nullptr || !make) return view;
    view = static_cast<SessionView *>(calloc(1, sizeof(SessionView)));
    if (view == nullptr) return nullptr;
    view->handle = handle;
    if (!tessik_dict_set(views, handle_key(handle), view)) {
        free(view);
        return nullptr;
    }
    return view;
}

size_t open_views()
{
    return views != nullptr ? tessik_dict_size(views) : 0;
}

void forget_views()
{
    tessik_dict_free(views);
    views = nullptr;
}

/* The picture of a freshly initialized token: nothing open, nobody
 * logged in. */
void start_picture(unsigned long long seq)
{
    forget_views();
    user_in = false;
    logout_why = mock::check::NEVER_LOGGED_IN;
    logout_seq = 0;
    initialize_seq = seq;
    told = {};
    concurrency_told = false;
    picture_started = true;
}

/* The session ended: the login goes with the last one. */
void session_closed(CK_SESSION_HANDLE handle, unsigned long long seq)
{
    if (views != nullptr) tessik_dict_remove(views, handle_key(handle));
    if (open_views() == 0 && user_in) {
        user_in = false;
        logout_why = mock::check::LOGIN_ENDED_WITH_SESSIONS;
        logout_seq = seq;
    }
}

/* --- The ring of closed handles ---------------------------------------- */

void add_gone(CK_ULONG handle, bool session, CK_SESSION_HANDLE with, const char *by)
{
    gone[gone_next % GONE_SLOTS] = {handle, session, with, by, 0};
    gone_next++;
}

const Gone *find_gone(CK_ULONG handle)
{
    const size_t n = gone_next < GONE_SLOTS ? gone_next : GONE_SLOTS;
    for (size_t i = 1; i <= n; i++) {
        const Gone &g = gone[(gone_next - i) % GONE_SLOTS];
        if (g.handle == handle && g.seq != 0) return &g;
    }
    return nullptr;
}

struct GoneWalk {
    CK_SESSION_HANDLE session;
    const char *by;
};

bool note_gone_object(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *, void *data)
{
    const auto *walk = static_cast<const GoneWalk *>(data);
    add_gone(handle, false, walk->session, walk->by);
    return true;
}

/* Notes a session and its objects as going with the call `by`. */
void note_gone_session(Session *sess, const char *by)
{
    add_gone(sess->handle, true, 0, by);
    GoneWalk walk = {sess->handle, by};
    sess->objects.walk(note_gone_object, &walk);
}

/* --- Findings ----------------------------------------------------------- */

Finding finding(Code code, const char *fn, unsigned long long seq)
{
    Finding f{};
    f.code = code;
    f.fn = fn;
    f.seq = seq;
    return f;
}

void add_handle(Finding *f, const char *key, CK_ULONG handle)
{
    if (f->n_handles >= 2) return;
    f->keys[f->n_handles] = key;
    f->handles[f->n_handles] = handle;
    f->n_handles++;
}

/* The findings of what a consumer left open, at C_Finalize or at unload
 * (fn null), by session handle. */
void left_open(const char *fn, unsigned long long seq)
{
    if (views == nullptr) return;
    size_t n = tessik_dict_size(views);
    auto **sorted = static_cast<SessionView **>(calloc(n > 0 ? n : 1, sizeof(SessionView *)));
    if (sorted == nullptr) return;
    tessik_dict_iter iter;
    tessik_dict_iterate(views, &iter);
    size_t i = 0;
    void *value = nullptr;
    while (i < n && tessik_dict_next(&iter, nullptr, &value))
        sorted[i++] = static_cast<SessionView *>(value);
    n = i;
    qsort(sorted, n, sizeof *sorted, [](const void *a, const void *b) {
        const CK_ULONG x = (*static_cast<SessionView *const *>(a))->handle;
        const CK_ULONG y = (*static_cast<SessionView *const *>(b))->handle;
        return x < y ? -1 : x > y ? 1 : 0;
    });
    for (i = 0; i < n; i++) {
        const SessionView &view = *sorted[i];
        Finding f = finding(Code::session_leak, fn, seq);
        add_handle(&f, "hSession", view.handle);
        f.when = view.opened;
        emit(f);
        for (int k = 0; k < KINDS; k++) {
            if (!(view.running & bit(static_cast<Kind>(k)))) continue;
            Finding op = finding(k == SEARCH ? Code::search_leak : Code::operation_leak, fn, seq);
            add_handle(&op, "hSession", view.handle);
            op.what = KIND_TEXTS[k].noun;
            op.what2 = KIND_TEXTS[k].init;
            op.when = view.started[k];
            emit(op);
        }
    }
    free(sorted);
}

bool is_private(const CK_ATTRIBUTE *attrs)
{
    CK_BBOOL value = CK_FALSE;
    return tessik_attrs_find_bool(attrs, CKA_PRIVATE, &value) && value != CK_FALSE;
}

/* The session that holds `handle` among its objects, other than `except`,
 * or 0. */
CK_SESSION_HANDLE object_owner(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE except)
{
    if (the_sessions == nullptr) return 0;
    tessik_dict_iter iter;
    tessik_dict_iterate(the_sessions, &iter);
    void *value = nullptr;
    while (tessik_dict_next(&iter, nullptr, &value)) {
        auto *sess = static_cast<Session *>(value);
        if (sess->handle != except && sess->objects.find(handle) != nullptr) return sess->handle;
    }
    return 0;
}

bool handed_out(CK_ULONG handle)
{
    const auto last = static_cast<CK_ULONG>(static_cast<uint32_t>(unique_identifier));
    return handle > 100 && handle <= last;
}

} // namespace

namespace mock
{

using Pending = CheckedCall::Pending;

CheckedCall::CheckedCall(const char *function, size_t slot) noexcept
    : function_(function), slot_(slot), on_(check_active())
{
    if (!on_) return;
    record_ = Record{};
    record_.overlapped = callers.fetch_add(1, std::memory_order_relaxed) > 0;
}

CheckedCall::~CheckedCall()
{
    if (on_) callers.fetch_sub(1, std::memory_order_relaxed);
}

namespace
{

void add_pending(CheckedCall::Record &r, const Pending &p)
{
    if (r.pending < CheckedCall::MAX_PENDING) r.found[r.pending++] = p;
}

/* The checks of a handle that names nothing the call may use. */
void check_handle(CheckedCall::Record &r, const char *key, CK_ULONG handle, bool session,
                  CK_SESSION_HANDLE in)
{
    Pending p{};
    p.key = key;
    p.handle = handle;
    if (const Gone *g = find_gone(handle)) {
        p.code = Code::stale_handle;
        p.variant = g->session     ? check::SESSION_CLOSED
                    : g->with != 0 ? check::OBJECT_WENT_WITH_SESSION
                                   : check::OBJECT_DESTROYED;
        p.what = g->by;
        p.when = g->seq;
        p.a = g->with;
    } else if (handle == CK_INVALID_HANDLE) {
        p.code = Code::unknown_handle;
        p.variant = check::INVALID_HANDLE;
    } else if (session && ((the_objects != nullptr && the_objects->find(handle) != nullptr) ||
                           object_owner(handle, 0) != 0)) {
        p.code = Code::unknown_handle;
        p.variant = check::OBJECT_NOT_SESSION;
    } else if (!session && the_sessions != nullptr &&
               tessik_dict_get(the_sessions, handle_key(handle)) != nullptr) {
        p.code = Code::unknown_handle;
        p.variant = check::SESSION_NOT_OBJECT;
    } else if (CK_SESSION_HANDLE owner = session ? 0 : object_owner(handle, in)) {
        p.code = Code::unknown_handle;
        p.variant = check::OTHER_SESSIONS_OBJECT;
        p.a = owner;
    } else if (handed_out(handle)) {
        p.code = Code::stale_handle;
        p.variant = check::HANDLE_GONE;
    } else {
        p.code = Code::unknown_handle;
        p.variant = check::NEVER_HANDED_OUT;
    }
    add_pending(r, p);
}

} // namespace

void CheckedCall::before() noexcept
{
    if (!check_active()) return;
    Record &r = record_;
    const size_t slot = slot_;
    if (!picture_started) {
        picture_started = true;
        user_in = logged_in;
    }

    /* A forked child that has not initialized: that is the finding, and
     * the parent's state it sees says nothing of the child's calls. */
    if (forked) {
        if (pkcs11_initialized && pkcs11_initialized_pid != current_pid()) {
            if (!child_may_call(slot)) {
                r.child = true;
                if (!fork_told) {
                    fork_told = true;
                    Pending p{};
                    p.code = Code::fork_uninitialized;
                    add_pending(r, p);
                }
            }
            return;
        }
        forked = false;
    }

    if (r.overlapped && one_thread && !concurrency_told) {
        concurrency_told = true;
        Pending p{};
        p.code = Code::concurrent_calls;
        p.when = initialize_seq;
        add_pending(r, p);
    }

    /* The session and the objects the call names, against the token's
     * state: a handle of neither is closed, destroyed or made up. */
    Session *sess = nullptr;
    if (r.has_session && the_sessions != nullptr) {
        sess = static_cast<Session *>(tessik_dict_get(the_sessions, handle_key(r.session)));
        if (sess == nullptr) check_handle(r, "hSession", r.session, true, 0);
    }
    if (sess != nullptr) {
        for (int i = 0; i < r.objects; i++) {
            const CK_OBJECT_HANDLE h = r.object_handles[i];
            CK_ATTRIBUTE *attrs = the_objects != nullptr ? the_objects->find(h) : nullptr;
            if (attrs == nullptr) attrs = sess->objects.find(h);
            if (attrs == nullptr) {
                check_handle(r, r.object_keys[i], h, false, sess->handle);
            } else if (!user_in && is_private(attrs) && !r.private_object) {
                r.private_object = true;
                r.private_key = r.object_keys[i];
                r.private_handle = h;
            }
        }
        /* A token object made, changed or destroyed from a read-only
         * session. */
        if (!(sess->info.flags & CKF_RW_SESSION)) {
            bool present = false;
            switch (slot) {
            case SLOT(C_CreateObject):
            case SLOT(C_GenerateKey):
            case SLOT(C_GenerateKeyPair):
            case SLOT(C_UnwrapKey):
            case SLOT(C_DeriveKey):
                for (int i = 0; i < r.templates; i++)
                    if (template_token(r.templ[i].attrs, r.templ[i].count, &present))
                        r.read_only_write = true;
                break;
            case SLOT(C_CopyObject):
                if (r.templates > 0 && template_token(r.templ[0].attrs, r.templ[0].count, &present))
                    r.read_only_write = true;
                else if (!present && r.objects > 0 && the_objects != nullptr &&
                         the_objects->find(r.object_handles[0]) != nullptr)
                    r.read_only_write = true;
                break;
            case SLOT(C_DestroyObject):
            case SLOT(C_SetAttributeValue):
                if (r.objects > 0 && the_objects != nullptr &&
                    the_objects->find(r.object_handles[0]) != nullptr)
                    r.read_only_write = true;
                break;
            default:
                break;
            }
        }
    }

    /* Attributes of a fixed type with another length. */
    for (int t = 0; t < r.templates; t++) {
        const CheckedCall::Template &templ = r.templ[t];
        for (CK_ULONG i = 0; i < templ.count; i++) {
            const FixedType *type = fixed_type(templ.attrs[i].type);
            const CK_ULONG length = templ.attrs[i].ulValueLen;
            if (type == nullptr || length == type->size || (type->may_be_empty && length == 0))
                continue;
            Pending p{};
            p.code = Code::attribute_length;
            p.key = templ.key;
            p.what = tessik_constant_name(tessik_constant_types, templ.attrs[i].type);
            p.handle = templ.attrs[i].type;
            p.a = type->size;
            p.b = length;
            add_pending(r, p);
        }
    }

    /* PINs and the label that a real token refuses. */
    for (int i = 0; i < r.pins; i++) {
        if (r.pin_lengths[i] != 0) continue;
        Pending p{};
        p.code = Code::pin_empty;
        p.what = r.pin_keys[i];
        add_pending(r, p);
    }
    if (r.has_label && r.label_length < 32) {
        Pending p{};
        p.code = Code::label_not_padded;
        p.a = r.label_length;
        add_pending(r, p);
    }

    if (slot == SLOT(C_Login) && r.has_user && r.user != CKU_CONTEXT_SPECIFIC && user_in) {
        Pending p{};
        p.code = Code::login_active;
        p.when = login_seq;
        add_pending(r, p);
    }

    /* The length convention: the same call again after CKR_BUFFER_TOO_SMALL
     * told it a length, with a buffer, and less room than that. */
    const Told *last = nullptr;
    Told from_view{};
    if (sess != nullptr) {
        if (const SessionView *view = view_of(sess->handle, false); view && view->told_slot != 0) {
            from_view = {view->told_slot, 0, view->told_length, view->told_seq};
            last = &from_view;
        }
    } else if (!r.has_session && told.slot == slot) {
        const CK_ULONG key = slot == SLOT(C_GetSlotList) ? r.token_present : r.slot;
        if (told.key == key) last = &told;
    }
    if (last != nullptr && last->slot == slot && !r.null_output && r.has_length_in &&
        r.length_in < last->length) {
        Pending p{};
        p.code = Code::length_ignored;
        p.a = last->length;
        p.b = r.length_in;
        p.when = last->seq;
        add_pending(r, p);
    }

    /* What goes if the call succeeds, into the ring of closed handles; the
     * call's number is filled in after it (and the entries dropped when it
     * fails). */
    r.gone_first = gone_next;
    switch (slot) {
    case SLOT(C_CloseSession):
        if (sess != nullptr) note_gone_session(sess, "C_CloseSession");
        break;
    case SLOT(C_CloseAllSessions):
    case SLOT(C_Finalize):
        if (the_sessions != nullptr) {
            tessik_dict_iter iter;
            tessik_dict_iterate(the_sessions, &iter);
            void *value = nullptr;
            while (tessik_dict_next(&iter, nullptr, &value))
                note_gone_session(static_cast<Session *>(value),
                                  slot == SLOT(C_Finalize) ? "C_Finalize" : "C_CloseAllSessions");
        }
        break;
    case SLOT(C_DestroyObject):
        if (sess != nullptr && r.objects > 0)
            add_gone(r.object_handles[0], false, 0, "C_DestroyObject");
        break;
    default:
        break;
    }
    r.gone_count = gone_next - r.gone_first;
}

void CheckedCall::after(CK_RV rv, bool injected, unsigned long long seq) noexcept
{
    if (!check_active()) return;
    Record &r = record_;
    const size_t slot = slot_;
    if (seq == 0) seq = trace_next_seq();
    const bool ran = !injected;

    for (int i = 0; i < r.pending; i++) {
        const Pending &p = r.found[i];
        Finding f = finding(p.code, function_, seq);
        f.variant = p.variant;
        f.when = p.when;
        f.what = p.what;
        f.a = p.a;
        f.b = p.b;
        switch (f.code) {
        case Code::stale_handle:
        case Code::unknown_handle:
            /* The handle the finding is about first, then its session. */
            add_handle(&f, p.key, p.handle);
            if (r.has_session && strcmp(p.key, "hSession") != 0)
                add_handle(&f, "hSession", r.session);
            break;
        case Code::attribute_length:
            f.param = p.key;
            f.what2 = fixed_type(p.handle)->name;
            if (r.has_session) add_handle(&f, "hSession", r.session);
            break;
        case Code::length_ignored:
            f.what = function_;
            if (r.has_session) add_handle(&f, "hSession", r.session);
            break;
        default:
            if (r.has_session) add_handle(&f, "hSession", r.session);
            break;
        }
        emit(f);
    }
    if (r.child) return;

    /* The ring entries of a call that closed nothing are dropped. */
    for (size_t i = 0; i < r.gone_count && i < GONE_SLOTS; i++) {
        Gone &g = gone[(r.gone_first + i) % GONE_SLOTS];
        if (rv == CKR_OK)
            g.seq = seq;
        else
            g.handle = CK_INVALID_HANDLE;
    }

    if (rv == CKR_OK && ran && r.read_only_write) {
        Finding f = finding(Code::session_read_only, function_, seq);
        add_handle(&f, "hSession", r.session);
        emit(f);
    }
    if (rv == CKR_OK && ran && r.private_object) {
        Finding f = finding(Code::not_logged_in, function_, seq);
        add_handle(&f, "hSession", r.session);
        add_handle(&f, r.private_key, r.private_handle);
        f.variant = logout_why;
        f.when = logout_seq;
        emit(f);
    }

    /* The picture. */
    switch (slot) {
    case SLOT(C_OpenSession):
        if (rv == CKR_OK && r.has_new_session)
            if (SessionView *view = view_of(r.new_session, true)) view->opened = seq;
        return;
    case SLOT(C_CloseSession):
        if (rv == CKR_OK) session_closed(r.session, seq);
        return;
    case SLOT(C_CloseAllSessions):
        if (rv == CKR_OK) {
            forget_views();
            session_closed(0, seq);
        }
        return;
    case SLOT(C_Finalize):
        if (rv == CKR_OK) {
            left_open("C_Finalize", seq);
            start_picture(0);
        }
        return;
    case SLOT(C_Login):
        if (r.has_user && r.user != CKU_CONTEXT_SPECIFIC &&
            (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)) {
            if (!user_in) login_seq = seq;
            user_in = true;
        }
        return;
    case SLOT(C_Logout):
        if (rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN) {
            if (user_in) {
                logout_why = check::LOGGED_OUT;
                logout_seq = seq;
            }
            user_in = false;
        }
        return;
    case SLOT(C_GetSlotList):
    case SLOT(C_GetMechanismList):
        told = {};
        if (rv == CKR_BUFFER_TOO_SMALL && r.has_length_out)
            told = {slot, slot == SLOT(C_GetSlotList) ? r.token_present : r.slot, r.length_out,
                    seq};
        return;
    default:
        break;
    }

    if (!r.has_session) return;
    SessionView *view = view_of(r.session, false);
    if (view == nullptr) {
        /* A session the picture missed (opened before the checks were
         * on): known from now on, with nothing known to run in it. */
        if (the_sessions == nullptr ||
            tessik_dict_get(the_sessions, handle_key(r.session)) == nullptr)
            return;
        view = view_of(r.session, true);
        if (view == nullptr) return;
    }

    view->told_slot = 0;
    if (rv == CKR_BUFFER_TOO_SMALL && r.has_length_out) {
        view->told_slot = slot;
        view->told_length = r.length_out;
        view->told_seq = seq;
    }

    const Effect e = effect_of(slot);
    if (e.start != KINDS) {
        if (rv != CKR_OK) return;
        const uint8_t ends = ended_by_start(e.start);
        for (int k = 0; k < KINDS; k++) {
            const auto kind = static_cast<Kind>(k);
            if (!(view->running & bit(kind))) continue;
            Finding f{};
            if (kind == e.start) {
                f = finding(kind == SEARCH ? Code::search_active : Code::operation_active,
                            function_, seq);
            } else if (ends & bit(kind)) {
                f = finding(Code::operation_replaced, function_, seq);
                f.variant = kind == SEARCH      ? check::SEARCH_REPLACED
                            : e.start == SEARCH ? check::REPLACED_BY_SEARCH
                                                : check::REPLACED_IN_GROUP;
            } else {
                continue;
            }
            add_handle(&f, "hSession", view->handle);
            f.what = KIND_TEXTS[k].noun;
            f.what2 = KIND_TEXTS[k].init;
            f.when = view->started[k];
            emit(f);
            view->running = static_cast<uint8_t>(view->running & ~bit(kind));
        }
        view->running |= bit(e.start);
        view->started[e.start] = seq;
        return;
    }
    uint8_t ended = e.always;
    const bool kept = rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && r.null_output);
    if (!kept) ended |= e.single;
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) ended |= e.update;
    view->running = static_cast<uint8_t>(view->running & ~ended);
}

void check_initialized(const void *init_args, CK_RV rv, bool injected,
                       unsigned long long seq) noexcept
{
    if (!check_active()) return;
    if (seq == 0) seq = trace_next_seq();
    if (rv != CKR_OK || injected) return;
    start_picture(seq);
    one_thread = init_args == nullptr;
    forked = false;
}

void check_forked() noexcept
{
    callers.store(0, std::memory_order_relaxed);
    forked = pkcs11_initialized;
    fork_told = false;
}

void check_unload() noexcept
{
    if (!check_active() || !pkcs11_initialized || pkcs11_initialized_pid != current_pid()) return;
    const unsigned long long seq = trace_last_seq();
    Finding f = finding(Code::finalize_missed, nullptr, seq);
    f.when = initialize_seq;
    emit(f);
    left_open(nullptr, seq);
}

void check_reset() noexcept
{
    start_picture(0);
    check::forget_findings();
}

void check_release() noexcept
{
    start_picture(0);
    picture_started = false;
    check::release_findings();
}

} // namespace mock
