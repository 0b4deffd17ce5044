/* Pipes that the loaded module reads and writes: TESSIK_OBJECTS files and
 * the trace of TESSIK_TRACE. A pipe delivers or is refused within the
 * module's limit of 5 seconds (docs/environment.md), a FIFO without a
 * reader is refused at once, and a reader that goes away stops the trace
 * without killing the consumer. The cases that wait out the limit run at
 * the same time, each in a consumer process of its own. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

namespace
{

using Clock = std::chrono::steady_clock;

/* The documented limit. */
constexpr int PIPE_SECONDS = 5;

using namespace module_test;

class PipesTest : public LoadedTest
{
  protected:
    PipesTest() : LoadedTest("module-pipes") {}

    std::string fifo(const std::string &name) const
    {
        const std::string at = path(name);
        EXPECT_EQ(0, mkfifo(at.c_str(), 0600)) << at;
        return at;
    }
};

/* A trace FIFO that no process reads: opening it would wait for a reader.
 * C_GetFunctionList writes the line at once and goes on; the C_Initialize
 * after it is refused (its line was written already). */
TEST_F(PipesTest, TraceFifoWithoutReaderIsRefusedAtOnce)
{
    const std::string trace = fifo("trace");
    setenv("TESSIK_TRACE", trace.c_str(), 1);
    const std::string line =
        "tessik: TESSIK_TRACE: cannot open \"" + trace + "\": the pipe has no reader\n";
    const auto start = Clock::now();
    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_EQ(line, ::testing::internal::GetCapturedStderr());
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CKR_GENERAL_ERROR, f_->C_Initialize(&args));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

/* The trace's reader goes away: the next line fails, the trace stops with
 * one line, every call answers as before, and no SIGPIPE reaches the
 * consumer, here this test's process. A SIGPIPE that the consumer had
 * blocked and pending before stays its own. */
TEST_F(PipesTest, ReaderThatGoesAwayStopsTheTrace)
{
    const std::string trace = fifo("trace");
    setenv("TESSIK_TRACE", trace.c_str(), 1);
    for (const bool host_pending : {false, true}) {
        SCOPED_TRACE(host_pending ? "a SIGPIPE pending already" : "none pending");
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        if (host_pending) {
            ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &pipe_set, &old));
            ASSERT_EQ(0, raise(SIGPIPE));
        }
        const int reader = open(trace.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_LE(0, reader);
        ASSERT_NO_FATAL_FAILURE(load());
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, f_->C_Initialize(&args));
        char buf[512];
        EXPECT_LT(0, read(reader, buf, sizeof buf)) << "the C_Initialize line";
        close(reader);

        ::testing::internal::CaptureStderr();
        CK_INFO info;
        EXPECT_EQ(CKR_OK, f_->C_GetInfo(&info));
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, f_->C_GetSlotList(CK_FALSE, nullptr, &count));
        EXPECT_EQ(2u, count);
        EXPECT_EQ("tessik: TESSIK_TRACE: \"" + trace +
                      "\": the pipe has no reader any more; the trace stops\n",
                  ::testing::internal::GetCapturedStderr());

        sigset_t pending;
        sigemptyset(&pending);
        ASSERT_EQ(0, sigpending(&pending));
        EXPECT_EQ(host_pending ? 1 : 0, sigismember(&pending, SIGPIPE));
        if (host_pending) {
            const struct timespec now = {0, 0};
            EXPECT_EQ(SIGPIPE, sigtimedwait(&pipe_set, nullptr, &now));
            ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, &old, nullptr));
        }
        unload();
    }
}

/* A consumer in a child process: loads the module with `env` set,
 * initializes (expecting `init`), makes `calls` traced calls and finalizes
 * if it initialized. Its standard error goes to the file `err`. Exit status
 * 0 when every answer is the expected one, else the step that differed. */
pid_t start_consumer(const std::vector<std::pair<std::string, std::string>> &env, CK_RV init,
                     int calls, const std::string &err)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child != 0) return child;
    for (const auto &[name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
    void *module = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) _exit(3);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (get == nullptr || get(&f) != CKR_OK) _exit(4);
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    if (f->C_Initialize(&args) != init) _exit(5);
    for (int i = 0; i < calls; i++) {
        CK_INFO info;
        if (f->C_GetInfo(&info) != CKR_OK) _exit(6);
    }
    if (init == CKR_OK && f->C_Finalize(nullptr) != CKR_OK) _exit(7);
    _exit(0);
}

/* Pipes that deliver late, never or too slowly, each in a consumer of its
 * own, all at once: one that delivers loads, the others are answered once
 * the limit is up, each with its line. */
TEST_F(PipesTest, SlowPipesAreAnsweredWithinTheLimit)
{
    /* Written after a moment, as a generating command does. */
    const std::string late = fifo("late");
    /* No writer ever; a writer (this process) that never writes; a FIFO
     * named by a {"file"} member, with no writer. */
    const std::string none = fifo("none");
    const std::string silent = fifo("silent");
    const std::string named = fifo("named");
    const std::string objects = path("objects.json");
    {
        std::ofstream out(objects);
        out << "[{\"class\": \"data\", \"value\": {\"file\": \"named\"}}]";
    }
    const int silent_writer = open(silent.c_str(), O_RDWR);
    ASSERT_LE(0, silent_writer);
    /* A trace reader that never reads, with a pipe of one page, which a
     * few lines fill. */
    const std::string stalled = fifo("stalled");
    const int stalled_reader = open(stalled.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_LE(0, stalled_reader);
    ASSERT_LE(0, fcntl(stalled_reader, F_SETPIPE_SZ, 4096));

    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> env;
        CK_RV init;
        int calls;
        std::string error;
        bool waits; /* the limit is up before the answer */
    };
    const std::string too_slow = "the data did not end within 5 seconds\n";
    const Case cases[] = {
        {"late", {{"TESSIK_OBJECTS", late}}, CKR_OK, 0, "", false},
        {"no writer",
         {{"TESSIK_OBJECTS", none}},
         CKR_GENERAL_ERROR,
         0,
         "tessik: TESSIK_OBJECTS: " + none + ": cannot read: " + too_slow,
         true},
        {"silent writer",
         {{"TESSIK_OBJECTS", silent}},
         CKR_GENERAL_ERROR,
         0,
         "tessik: TESSIK_OBJECTS: " + silent + ": cannot read: " + too_slow,
         true},
        {"named file",
         {{"TESSIK_OBJECTS", objects}},
         CKR_GENERAL_ERROR,
         0,
         "tessik: TESSIK_OBJECTS: " + objects + ": object 1, \"value\": cannot read " + named +
             ": " + too_slow,
         true},
        {"stalled trace reader",
         {{"TESSIK_TRACE", stalled}},
         CKR_OK,
         200,
         "tessik: TESSIK_TRACE: \"" + stalled +
             "\": the pipe's reader took nothing for 5 seconds; the trace stops\n",
         true},
    };

    const auto start = Clock::now();
    std::vector<pid_t> children;
    for (const Case &c : cases)
        children.push_back(start_consumer(c.env, c.init, c.calls, path(c.name) + ".err"));
    /* The late writer opens its end once the consumer has opened the
     * other, never blocking: a consumer that fails first leaves it none. */
    std::thread writer([&] {
        int fd = -1;
        while (fd < 0 && Clock::now() - start < std::chrono::seconds(PIPE_SECONDS)) {
            fd = open(late.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string json = "[{\"class\": \"data\", \"label\": \"piped\"}]";
        (void)!write(fd, json.data(), json.size());
        close(fd);
    });
    for (size_t i = 0; i < children.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        int status = 0;
        ASSERT_EQ(children[i], waitpid(children[i], &status, 0));
        const auto took = Clock::now() - start;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(c.error, read_all(path(c.name) + ".err"));
        if (c.waits) {
            EXPECT_GE(took, std::chrono::seconds(PIPE_SECONDS));
        }
        EXPECT_LT(took, std::chrono::seconds(PIPE_SECONDS + 3));
    }
    writer.join();
    close(silent_writer);
    close(stalled_reader);
}

} // namespace
