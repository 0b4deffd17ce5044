// The TAP harness, seen from outside: test programs built on it run as
// children, and their standard output, standard error and exit status are
// compared with the exact expected text. The file fixtures are used for
// real in scratch directories.
#include "test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. run_program() walks the array up to its null end
// to build each child's environment.
extern char **environ;

namespace
{

const std::string HARNESS_FOLDER = TESSIK_HARNESS_DIR;

// Reads in binary mode and keeps NUL bytes. A file that cannot be opened gives an empty string,
// just as an empty file does, so a caller that must tell the two apart needs exists() or stat().
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat() looks at the name itself and does not follow a link, so a dangling link counts as
// present. The deletion tests rely on this to tell whether a link has gone or stayed.
bool exists(const std::string &path)
{
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

// mkdtemp() overwrites the six X's inside templ, so the string that is returned is the real path.
// A failure is recorded without stopping the caller, which then gets a name with no directory
// behind it.
std::string make_scratch_dir()
{
    std::string templ = "/tmp/harness_test.XXXXXX";
    if (!mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return templ;
}

// The path stands in single quotes in a shell command, so it must hold no single quote itself;
// names made by make_scratch_dir() meet this. rm removes links without following them, and -f
// accepts a path that is already gone.
void remove_tree(const std::string &path)
{
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
}

// The defaults describe a run that never took place: status -1 together with signal 0. No row of
// golden_cases() expects that pair, so a failed fork or wait cannot pass for a match.
struct Outcome {
    std::string out;
    std::string err;
    int exit_status = -1; // -1 when the child did not exit
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// Runs `program` with argv[0] = `name`, the given arguments, and the
// environment of this process without the variables that steer the harness
// or the library, plus `env` ("NAME=value" entries).
Outcome run_program(const std::string &program, const std::string &name,
                    const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &scratch)
{
    // Both files lie directly in the scratch directory under fixed names, so a second run in the
    // same directory replaces the output of the first.
    std::string out_path = scratch + "/stdout";
    std::string err_path = scratch + "/stderr";

    std::vector<std::string> env_strings;
    for (char **e = environ; *e; ++e) {
        // A caller's TMPDIR or debug settings would change the text the children print. Dropping
        // them makes the expected output independent of the shell that started the tests.
        if (strncmp(*e, "TESSIK_", 7) == 0 || strncmp(*e, "HARNESS_", 8) == 0 ||
            strncmp(*e, "TMPDIR=", 7) == 0)
            continue;
        env_strings.emplace_back(*e);
    }
    // The caller's entries go in after the filter, so they may use the very names it removes, as
    // HARNESS_CASE and TMPDIR do.
    env_strings.insert(env_strings.end(), env.begin(), env.end());

    // These arrays hold bare pointers into name, args and env_strings. env_strings must be
    // complete before its pointers are taken, because growing the vector could move the strings.
    // The casts are there because execve() takes pointers to non-const characters.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(name.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        // The files are opened in the child, so the parent's own descriptors stay as they are.
        // O_TRUNC clears what an earlier run left behind.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed redirection and a failed execve() both end with status 127, which no row
        // expects. _exit() is used because exit() would run the exit handlers inherited from the
        // test program and flush its copied stdio buffers.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    // The fork result is tested first, since waitpid() with -1 would wait for any child at all.
    // Waiting for this one also ensures that both output files are complete before they are read
    // below.
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "could not run " << program;
        return outcome;
    }
    // An ended child has either exited or been killed, so just one of the two fields changes and
    // the other keeps its default. An abort therefore gives exit_status -1 and signal SIGABRT.
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not expanded again. Replacing "@DIR@" by "/tmp/d" in "@DIR@/x" cuts five characters at 0 and
    // searches on from 6. An empty pattern must not be passed: it would match at every step and
    // the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---- Golden runs of the harness programs --------------------------------

struct Golden {
    const char *name;     // the case's name in the test list
    const char *program;  // harness-sample or harness-cxx
    const char *scenario; // HARNESS_CASE
    std::vector<std::string> args;
    std::vector<std::string> env; // "@DIR@" stands for a scratch directory
    std::string out;              // "@DIR@" as above
    std::string err;
    int exit_status; // -1: killed by `signal`
    int signal;
    bool err_contains; // the assertion reports name this unit's path and line
};

constexpr const char NOT_REACHED[] =
    "Assertion `false && \"this code should not be reached\"' failed.";

std::string many_failures()
{
    // 256 is the first count that does not fit in an exit status: only the low eight bits reach
    // the parent, so 256 failures would read as 0, a success. The row that uses this text expects
    // 255.
    std::string out = "1..256\n";
    // Test numbers start at 1 and names at 0, so the first line is "not ok 1 /many/0" and the last
    // "not ok 256 /many/255".
    for (int i = 0; i < 256; i++) {
        out += "not ok " + std::to_string(i + 1) + " /many/" + std::to_string(i) + "\n";
        out += "# failed\n# in simple() at simple.c:41\n";
    }
    return out;
}

// The table keeps one case per block, as the outputs read.
// clang-format off
std::vector<Golden> golden_cases()
{
    const std::string long_name(1023, 'n');
    return {
        {"Pass", "harness-sample", "pass", {}, {},
         "1..3\nok 1 /pass/one\nok 2 /pass/two\nok 3 /pass/3\n", "", 0, 0, false},
        {"DebugInitAtRunStart", "harness-sample", "pass", {}, {"TESSIK_DEBUG=help"},
         "1..3\nok 1 /pass/one\nok 2 /pass/two\nok 3 /pass/3\n",
         "Supported debug values: lib conf uri proxy trust tool rpc\n", 0, 0, false},
        {"Fail", "harness-sample", "fail", {}, {},
         "1..6\n"
         "ok 1 /fail/before\n"
         "not ok 2 /fail/one-line\n"
         "# assertion failed (\"a\" == b): (a == (null))\n"
         "# in one_line() at file.c:11\n"
         "not ok 3 /fail/two-lines\n"
         "# first 1\n"
         "# second two\n"
         "# in two_lines() at file.c:12\n"
         "not ok 4 /fail/trailing-newline\n"
         "# ends with a newline\n"
         "# \n"
         "# in trailing() at dir/:13\n"
         "not ok 5 /fail/first-only\n"
         "# the first failure\n"
         "# in first_only() at first.c:14\n"
         "ok 6 /fail/after\n",
         "", 4, 0, false},
        {"Checks", "harness-sample", "checks", {}, {},
         "1..5\n"
         "ok 1 /check/passing\n"
         "not ok 2 /check/expr\n"
         "# assertion failed (three < 0)\n"
         "# in test_check_expr() at checks.c:940\n"
         "not ok 3 /check/num\n"
         "# assertion failed (seven == -8): (7 == -8)\n"
         "# in test_check_num() at checks.c:913\n"
         "not ok 4 /check/str\n"
         "# assertion failed (\"initialize-arg\" == received): (initialize-arg == other)\n"
         "# in test_check_str() at checks.c:920\n"
         "not ok 5 /check/str-null\n"
         "# assertion failed (\"abc\" == none): (abc == (null))\n"
         "# in test_check_str_null() at checks.c:927\n",
         "", 4, 0, false},
        {"SkipTodo", "harness-sample", "skip-todo", {}, {},
         "1..5\n"
         "ok 1 /skip/one-line # SKIP no device here\n"
         "ok 2 /skip/two-lines # SKIP first reason\n"
         "# second line\n"
         "# in skip_two() at skip.c:22\n"
         "ok 3 /skip/trailing-newline # SKIP only line\n"
         "# \n"
         "# in skip_newline() at skip.c:23\n"
         "not ok 4 /todo/one-line # TODO not written yet\n"
         "not ok 5 /todo/two-lines # TODO known bug\n"
         "# see the notes\n"
         "# in todo_two() at todo.c:25\n",
         "", 0, 0, false},
        {"Fixtures", "harness-sample", "fixtures", {}, {},
         "1..5\n"
         "# body A\n"
         "ok 1 /fix/a\n"
         "# setup B\n"
         "# body B\n"
         "ok 2 /fix/b\n"
         "# teardown B\n"
         "# setup (null)\n"
         "# body (null)\n"
         "ok 3 /fix/c\n"
         "# teardown (null)\n"
         "# body D\n"
         "ok 4 /fix/d\n"
         "# body E\n"
         "ok 5 /fix/e\n"
         "# teardown E\n",
         "", 0, 0, false},
        {"SetupAndTeardownFailures", "harness-sample", "setup-teardown", {}, {},
         "1..6\n"
         "# setup setup-fails\n"
         "not ok 1 /st/setup-fails\n"
         "# setup failed\n"
         "# in steered_setup() at setup.c:31\n"
         "# setup setup-skips\n"
         "ok 2 /st/setup-skips # SKIP no setup here\n"
         "# setup teardown-fails\n"
         "# body teardown-fails\n"
         "ok 3 /st/teardown-fails\n"
         "# teardown teardown-fails\n"
         "not ok 3 /st/teardown-fails\n"
         "# teardown failed\n"
         "# in steered_teardown() at teardown.c:34\n"
         "# setup both-fail\n"
         "# body both-fail\n"
         "not ok 4 /st/both-fail\n"
         "# body failed\n"
         "# in steered_body() at body.c:33\n"
         "# teardown both-fail\n"
         "not ok 4 /st/both-fail\n"
         "# teardown failed\n"
         "# in steered_teardown() at teardown.c:34\n"
         "# setup teardown-skips\n"
         "# body teardown-skips\n"
         "ok 5 /st/teardown-skips\n"
         "# teardown teardown-skips\n"
         "ok 5 /st/teardown-skips # SKIP skipped late\n"
         "# setup passes\n"
         "# body passes\n"
         "ok 6 /st/passes\n"
         "# teardown passes\n",
         "", 3, 0, false},
        {"SelectByName", "harness-sample", "names", {"/c", "/a"}, {},
         "1..2\nok 1 /a\nok 2 /c\n", "", 0, 0, false},
        {"SelectedTestKeepsItsFixture", "harness-sample", "names", {"/b"}, {},
         "1..1\n# setup b\nok 1 /b\n", "", 0, 0, false},
        {"SelectExactNamesOnly", "harness-sample", "names", {"/A", "/b/", "/"}, {},
         "1..0 # No tests\n", "", 0, 0, false},
        {"DoubleDashEndsOptions", "harness-sample", "names", {"--", "/c"}, {},
         "1..1\nok 1 /c\n", "", 0, 0, false},
        {"OptionRefused", "harness-sample", "names", {"-x"}, {}, "",
         "harness-sample: invalid option -- 'x'\n"
         "specify only test names on the command line\n",
         2, 0, false},
        {"OptionAfterNameRefused", "harness-sample", "names", {"/a", "-v"}, {}, "",
         "harness-sample: invalid option -- 'v'\n"
         "specify only test names on the command line\n",
         2, 0, false},
        {"NoTests", "harness-sample", "", {}, {}, "1..0 # No tests\n", "", 0, 0, false},
        {"NameCutAt1023", "harness-sample", "long-name", {}, {},
         "1..1\nok 1 " + long_name + "\n", "", 0, 0, false},
        {"ManyFailuresStayFailures", "harness-sample", "many-failures", {}, {}, many_failures(),
         "", 255, 0, false},
        {"NoCommandLine", "harness-sample", "no-arguments", {"-x"}, {},
         "1..1\nok 1 /no-arguments\n", "", 0, 0, false},
        {"RunAgain", "harness-sample", "rerun", {}, {},
         "1..2\n"
         "ok 1 /run1/a\n"
         "not ok 2 /run1/b\n"
         "# failed\n"
         "# in simple() at simple.c:41\n"
         "1..0 # No tests\n"
         "1..2\n"
         "ok 1 /run2/a\n"
         "ok 2 /run3/b\n"
         "# results 1 0 0\n",
         "", 0, 0, false},
        {"FailWithoutRunningTest", "harness-sample", "outside", {}, {},
         "1..1\nok 1 /outside/a\n# still here\n",
         "# before any\n# registration\n# in main() at main.c:7\n"
         "# after a test\n# in main() at main.c:8\n"
         "# after a fixture\n# in main() at main.c:9\n"
         "# unformatted 10\n# in main() at main.c:10\n"
         "# after the run\n# in main() at main.c:11\n",
         0, 0, false},
        {"StrictDuringRun", "harness-sample", "strict", {}, {}, "1..3\nok 1 /strict/env\n",
         "tessik: 'path != NULL' not true at tessik_path_build\n", -1, SIGABRT, false},
        // Each finished test's line is out before the next test runs, so a
        // test that stops the program takes none of them with it.
        {"AbortAfterTwoTests", "harness-sample", "abort-later", {}, {},
         "1..3\nok 1 /abort/first\nok 2 /abort/second\n", "", -1, SIGABRT, false},
        {"SkipOutsideTest", "harness-sample", "skip-outside", {}, {}, "",
         "Assertion `gl.last != NULL' failed.", -1, SIGABRT, true},
        {"TodoWhileRegistering", "harness-sample", "skip-registering", {}, {}, "",
         "Assertion `gl.number > 0' failed.", -1, SIGABRT, true},
        {"NestedRun", "harness-sample", "nested-run", {}, {}, "1..1\n",
         "Assertion `gl.number == 0' failed.", -1, SIGABRT, true},
        {"RegisterWhileRunning", "harness-sample", "register-running", {}, {}, "1..2\n",
         "Assertion `gl.number == 0' failed.", -1, SIGABRT, true},
        {"TestWithoutFunction", "harness-sample", "null-func", {}, {}, "1..1\n",
         "Assertion `item->x.test.func' failed.", -1, SIGABRT, true},
        {"RegisterOutOfMemory", "harness-sample", "register-oom", {}, {}, "",
         "Assertion `item != NULL' failed.", -1, SIGABRT, true},
        {"FailOutOfMemory", "harness-sample", "fail-oom", {}, {}, "1..1\nnot ok 1 /oom\n",
         "Assertion `false && \"vasprintf() failed\"' failed.", -1, SIGABRT, true},
        {"SkipOutOfMemory", "harness-sample", "skip-oom", {}, {}, "1..1\nok 1 /oom",
         "Assertion `false && \"vasprintf() failed\"' failed.", -1, SIGABRT, true},
        {"WriteOpenFails", "harness-sample", "write-open-fails", {}, {"HARNESS_DIR=@DIR@"},
         "1..1\n# couldn't open file for writing: @DIR@/missing/file: No such file or directory\n",
         NOT_REACHED, -1, SIGABRT, true},
        {"WriteCloseFails", "harness-sample", "write-close-fails", {}, {},
         "1..1\n# couldn't write to file: /dev/full: No space left on device\n", NOT_REACHED, -1,
         SIGABRT, true},
        {"DeleteFails", "harness-sample", "delete-fails", {}, {"HARNESS_DIR=@DIR@"},
         "1..1\n# Couldn't delete file: @DIR@/missing\n", NOT_REACHED, -1, SIGABRT, true},
        {"DirectoryOpenFails", "harness-sample", "directory-open-fails", {},
         {"HARNESS_DIR=@DIR@"}, "1..1\n# Couldn't open directory: @DIR@/missing\n", NOT_REACHED,
         -1, SIGABRT, true},
        {"DirectoryCreateFails", "harness-sample", "directory-create-fails", {},
         {"TMPDIR=@DIR@/missing"},
         "1..1\n# couldn't create temp directory: @DIR@/missing/sample.@XXXXXX@: No such file or "
         "directory\n",
         NOT_REACHED, -1, SIGABRT, true},
        {"CxxExceptions", "harness-cxx", "", {}, {},
         "1..4\n"
         "# setup body-throws\n"
         "# body body-throws\n"
         "not ok 1 /cxx/body-throws\n"
         "# uncaught exception\n"
         "# first line\n"
         "# second line\n"
         "# teardown body-throws\n"
         "# setup setup-throws\n"
         "not ok 2 /cxx/setup-throws\n"
         "# uncaught exception\n"
         "# no setup\n"
         "# setup teardown-throws\n"
         "# body teardown-throws\n"
         "ok 3 /cxx/teardown-throws\n"
         "# teardown teardown-throws\n"
         "not ok 3 /cxx/teardown-throws\n"
         "# uncaught exception\n"
         "# setup passes\n"
         "# body passes\n"
         "ok 4 /cxx/passes\n"
         "# teardown passes\n",
         "", 3, 0, false},
    };
}
// clang-format on

void PrintTo(const Golden &c, std::ostream *os)
{
    *os << c.name;
}

// mkdtemp leaves its last attempt in the template: "@XXXXXX@" in an
// expectation stands for those six random characters.
std::string mask_random(const std::string &expected, std::string got)
{
    const std::string mark = "@XXXXXX@";
    // The offset found in the expected text is used in the real output too, which works only while
    // everything before the mark has the same length. So "@DIR@" must be expanded first. With
    // "/d/sample.@XXXXXX@:" the mark is at 10, and the six characters at 10 in the output become
    // the eight-character mark. Output that is too short is left alone and fails the comparison.
    // Only the first mark is handled.
    size_t at = expected.find(mark);
    if (at != std::string::npos && got.size() >= at + 6) got.replace(at, 6, mark);
    return got;
}

// Each row gets a scratch directory of its own, so captured output and files of one run cannot
// reach another. TearDown() also runs after a failed ASSERT, so the directory is removed in that
// case too.
class HarnessGolden : public testing::TestWithParam<Golden>
{
  protected:
    void SetUp() override { scratch_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(scratch_); }
    std::string scratch_;
};

TEST_P(HarnessGolden, OutputMatches)
{
    const Golden &c = GetParam();
    std::string dir = scratch_ + "/data";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));

    std::vector<std::string> env = {std::string("HARNESS_CASE=") + c.scenario};
    for (const auto &e : c.env)
        env.push_back(replace_all(e, "@DIR@", dir));
    Outcome got = run_program(HARNESS_FOLDER + "/" + c.program, c.program, c.args, env, scratch_);

    std::string expected_out = replace_all(c.out, "@DIR@", dir);
    EXPECT_EQ(expected_out, mask_random(expected_out, got.out));
    if (c.err_contains)
        EXPECT_NE(std::string::npos, got.err.find(c.err)) << got.err;
    else
        EXPECT_EQ(c.err, got.err);
    EXPECT_EQ(c.exit_status, got.exit_status);
    EXPECT_EQ(c.signal, got.signal);
}

INSTANTIATE_TEST_SUITE_P(Programs, HarnessGolden, testing::ValuesIn(golden_cases()),
                         [](const testing::TestParamInfo<Golden> &param) {
                             // The row name becomes part of the test's name. GoogleTest requires
                             // these to be unique and made of letters, digits and underscores, so
                             // a new row must keep to that.
                             return std::string(param.param.name);
                         });

// ---- File fixtures ------------------------------------------------------

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv
{
  public:
    // Only the pointer to the name is kept, so the name must outlive the object; string literals
    // do. A null value unsets the variable, while "" sets it to an empty string.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        // Remembers whether the variable existed, because an unset variable and an empty one must
        // be restored differently. The old text is copied into old_, since the setenv() below may
        // invalidate the pointer from getenv().
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own life, and could undo
    // a later change.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    bool had_;
    std::string old_;
};

// Sends one descriptor (standard output or error) into a file while alive.
class CaptureFd
{
  public:
    CaptureFd(int fd, std::string path) : fd_(fd), path_(std::move(path))
    {
        // Text buffered before the capture belongs to the old destination. Without the flush it
        // would be written into the file later and show up in the result.
        fflush(stdout);
        fflush(stderr);
        // This duplicate is the only remaining way back to the original destination once dup2()
        // has pointed fd_ at the file. The file's first descriptor can then be closed, as fd_
        // keeps it open.
        saved_ = dup(fd_);
        int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd_);
        close(file);
    }
    std::string finish()
    {
        // This flush must come before the descriptor is switched back; otherwise captured text
        // still in the buffer would go to the real output and be missing from the file.
        fflush(stdout);
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            // Marks the descriptor as restored. When the destructor calls finish() after the test
            // already has, the switch is skipped and only the file is read again.
            saved_ = -1;
        }
        return read_file(path_);
    }
    // Covers a test that leaves early, through a failed ASSERT or a skip, without calling
    // finish(). The object dies before TearDown(), so the file it reads still exists.
    ~CaptureFd() { finish(); }
    CaptureFd(const CaptureFd &) = delete;
    CaptureFd &operator=(const CaptureFd &) = delete;

  private:
    int fd_;
    std::string path_;
    int saved_ = -1;
};

// These tests call the helpers inside the test program itself. A helper that gives up aborts its
// process, so the cases that expect this use EXPECT_DEATH, which runs the call in a child.
class FileFixtures : public testing::Test
{
  protected:
    void SetUp() override { scratch_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(scratch_); }
    std::string scratch_;
};

TEST_F(FileFixtures, DirectoryUnderTmpdirOrTmp)
{
    struct Case {
        const char *tmpdir; // null: unset; "@": the scratch directory
        bool under_scratch;
    };
    // Unset and empty must both lead to /tmp; only a non-empty TMPDIR moves the directory.
    const Case cases[] = {{nullptr, false}, {"", false}, {"@", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        const char *value = c.tmpdir && strcmp(c.tmpdir, "@") == 0 ? scratch_.c_str() : c.tmpdir;
        // Declared inside the loop, so the caller's TMPDIR is back before the next case starts.
        ScopedEnv tmpdir("TMPDIR", value);

        char *made = tessik_test_directory("harness-prefix");
        ASSERT_NE(nullptr, made);
        std::string path = made;
        // The caller owns the returned string. It is copied and freed at once, because a failed
        // ASSERT below would return from the test and skip a later free().
        free(made);

        std::string parent = c.under_scratch ? scratch_ : "/tmp";
        std::string start = parent + "/harness-prefix.";
        // This has to be an ASSERT: if the path were shorter than the prefix, the substr() call
        // below would throw.
        ASSERT_EQ(start, path.substr(0, start.size()));
        std::string suffix = path.substr(start.size());
        EXPECT_EQ(6u, suffix.size());
        EXPECT_NE("XXXXXX", suffix);

        struct stat sb;
        ASSERT_EQ(0, stat(path.c_str(), &sb));
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        // rmdir() succeeds only on an empty directory, so it checks that nothing was put inside
        // and also cleans up the cases made in /tmp, which TearDown() does not reach.
        EXPECT_EQ(0, rmdir(path.c_str())) << "not empty: " << path;
    }
}

TEST_F(FileFixtures, WriteCreatesTruncatesAndDeletes)
{
    // A null pointer is accepted together with length 0 and still creates the file.
    tessik_test_file_write(scratch_.c_str(), "empty", nullptr, 0);
    struct stat sb;
    ASSERT_EQ(0, stat((scratch_ + "/empty").c_str(), &sb));
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(0, sb.st_size);

    // Binary content with a NUL, then a shorter write over it.
    const char data[] = {'a', '\0', 'b', '\n'};
    tessik_test_file_write(scratch_.c_str(), "data", data, sizeof data);
    // The length is given explicitly because a string built from the pointer alone would stop at
    // the NUL after "a".
    EXPECT_EQ(std::string(data, sizeof data), read_file(scratch_ + "/data"));
    std::string whole = scratch_ + "/data";
    // With a null directory the second argument is the whole path. Two bytes replace four here:
    // without truncation the file would read "xy" followed by the old "b" and newline.
    tessik_test_file_write(nullptr, whole.c_str(), "xy", 2);
    EXPECT_EQ("xy", read_file(whole));

    tessik_test_file_delete(scratch_.c_str(), "data");
    EXPECT_FALSE(exists(whole));
    tessik_test_file_delete(nullptr, (scratch_ + "/empty").c_str());
    EXPECT_FALSE(exists(scratch_ + "/empty"));
}

TEST_F(FileFixtures, DirectoryDeleteRemovesTreeNotLinkTargets)
{
    std::string outside = scratch_ + "/outside";
    std::string tree = scratch_ + "/tree";
    // mkdir() makes one level at a time, so each parent is listed before its children.
    for (const char *dir :
         {"/outside", "/outside/dir", "/tree", "/tree/a", "/tree/a/b", "/tree/a/empty"})
        ASSERT_EQ(0, mkdir((scratch_ + dir).c_str(), 0700)) << dir;
    tessik_test_file_write(outside.c_str(), "kept", "kept", 4);
    tessik_test_file_write(tree.c_str(), "top", "top", 3);
    tessik_test_file_write((tree + "/a/b").c_str(), "deep", "", 0);
    // The three links cover a file target, a directory target and no target at all. Following any
    // of the first two would damage the outside directory, and the dangling one would fail if its
    // target were examined.
    ASSERT_EQ(0, symlink((outside + "/kept").c_str(), (tree + "/a/file-link").c_str()));
    ASSERT_EQ(0, symlink((outside + "/dir").c_str(), (tree + "/dir-link").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/target", (tree + "/a/b/dangling").c_str()));

    tessik_test_directory_delete(tree.c_str());

    EXPECT_FALSE(exists(tree));
    EXPECT_EQ("kept", read_file(outside + "/kept"));
    struct stat sb;
    ASSERT_EQ(0, stat((outside + "/dir").c_str(), &sb));
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
}

// A link given as the tree to delete is not walked: the files it points to
// are outside the tree and must survive the stop. The "fast" style forks
// the child here, so that it works on this test's own scratch directory.
TEST_F(FileFixtures, DirectoryDeleteStopsAtALinkToADirectory)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string target = scratch_ + "/target";
    std::string link = scratch_ + "/link";
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    tessik_test_file_write(target.c_str(), "kept", "kept", 4);
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

    // The call aborts in the forked child, but whatever it did to the disk is real and visible
    // here. The checks after it therefore show that neither the link nor the file behind it was
    // removed.
    EXPECT_DEATH(tessik_test_directory_delete(link.c_str()),
                 "Assertion `false && \"this code should not be reached\"' failed");
    EXPECT_EQ("kept", read_file(target + "/kept"));
    EXPECT_TRUE(exists(link));
}

TEST_F(FileFixtures, RunChildReturnsExitStatusAndQuietClosesStdout)
{
    struct Case {
        bool quiet;
        const char *expected_out;
    };
    const Case cases[] = {{false, "printed"}, {true, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quiet);
        // Status 3 cannot be confused with plain success or a general failure. The redirection
        // hides the complaint printf makes when its standard output is closed, as in the quiet
        // case.
        const char *argv[] = {"/bin/sh", "-c", "printf printed 2>/dev/null; exit 3", nullptr};
        CaptureFd capture(STDOUT_FILENO, scratch_ + "/out");
        int status = tessik_test_run_child(argv, c.quiet);
        // Standard output is restored before the checks, so that a failure report reaches the
        // terminal and not the capture file.
        std::string printed = capture.finish();
        EXPECT_EQ(3, status);
        EXPECT_EQ(c.expected_out, printed);
    }
    const char *zero[] = {"/bin/sh", "-c", "exit 0", nullptr};
    EXPECT_EQ(0, tessik_test_run_child(zero, false));
}

TEST_F(FileFixtures, RunChildStopsOnSignalledChild)
{
    // This style starts the test program again for each death check instead of continuing from a
    // fork. That works here because neither call needs files prepared by the parent. The pattern
    // is a regular expression, hence the escaped parentheses.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *killed[] = {"/bin/sh", "-c", "kill -KILL $$", nullptr};
    EXPECT_DEATH(tessik_test_run_child(killed, false), "Assertion `!WIFSIGNALED \\(status\\)'");
    // A program that cannot be executed stops the child, which the parent
    // then sees as a signalled child.
    const char *missing[] = {"/nonexistent/program", nullptr};
    EXPECT_DEATH(tessik_test_run_child(missing, true), "Assertion `!WIFSIGNALED \\(status\\)'");
}

// Gives the process a supplementary group other than its real group when
// it has the privilege to; otherwise leaves the groups as they are.
void add_other_group_if_privileged()
{
    // Changing the group list needs privilege. setgroups() replaces the list for the whole process
    // and nothing here puts it back, so tests that depend on the groups set up or check their own.
    if (geteuid() != 0) return;
    gid_t groups[] = {getgid(), getgid() + 4242};
    if (setgroups(2, groups) != 0) ADD_FAILURE() << "setgroups: " << strerror(errno);
}

TEST_F(FileFixtures, CopySetgidMakesSetgidCopyWithOtherGroup)
{
    add_other_group_if_privileged();
    std::string source = scratch_ + "/source";
    std::string content = "#!/bin/sh\nexit 0\n";
    tessik_test_file_write(nullptr, source.c_str(), content.data(), content.size());

    CaptureFd err(STDERR_FILENO, scratch_ + "/err");
    char *copy = tessik_test_copy_setgid(source.c_str(), scratch_.c_str());
    // The capture ends before the skip so that the helper's own explanation can become the skip
    // message. A null result means that the helper declined, for example for lack of a suitable
    // group.
    std::string reason = err.finish();
    if (!copy) GTEST_SKIP() << "no setgid copy here: " << reason;

    std::string path = copy;
    free(copy);
    std::string start = scratch_ + "/test-setgid.";
    EXPECT_EQ(start, path.substr(0, start.size()));
    EXPECT_EQ(start.size() + 6, path.size());
    struct stat sb;
    ASSERT_EQ(0, stat(path.c_str(), &sb));
    // 02750 is the setgid bit 02000 plus rwx for the owner, r-x for the group and nothing for
    // others. The mask 07777 removes the file type bits from st_mode.
    EXPECT_EQ(02750u, sb.st_mode & 07777);
    EXPECT_EQ(getuid(), sb.st_uid);
    // Running a setgid file changes the effective group only when the file's group differs from
    // the real one, so a copy with the same group would be of no use.
    EXPECT_NE(getgid(), sb.st_gid);
    EXPECT_EQ(content, read_file(path));
    EXPECT_EQ("", reason);
}

TEST_F(FileFixtures, CopySetgidDeclinesWithoutSuitableGroup)
{
    // A privileged process can create the condition by reducing its list to the real group. Others
    // cannot change their groups, so the test is skipped if they already belong to another one.
    if (geteuid() == 0) {
        gid_t only_real[] = {getgid()};
        ASSERT_EQ(0, setgroups(1, only_real)) << strerror(errno);
    } else {
        gid_t groups[128];
        int n = getgroups(128, groups);
        for (int i = 0; i < n; i++) {
            if (groups[i] != getgid())
                GTEST_SKIP() << "this process has a group other than its real group";
        }
    }
    std::string source = scratch_ + "/source";
    tessik_test_file_write(nullptr, source.c_str(), "x", 1);

    CaptureFd err(STDERR_FILENO, scratch_ + "/err");
    char *copy = tessik_test_copy_setgid(source.c_str(), scratch_.c_str());
    std::string reason = err.finish();
    EXPECT_EQ(nullptr, copy);
    // free() accepts null, so this does nothing in the expected case and releases the string if a
    // copy was made after all.
    free(copy);
    EXPECT_EQ("# no suitable group, skipping test\n", reason);
}

// A privileged process can make its own nosuid file system: a tmpfs in a
// mount namespace of its own, so nobody else sees it.
bool mount_private_nosuid(const std::string &where)
{
    // The new namespace must come first, so that the mount calls after it act on this process's
    // own view. The process stays in that namespace afterwards, even if a later step fails.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
    // A new namespace can still share mount events with the one it came from. Making the whole
    // tree private stops the tmpfs from appearing there.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tessik-nosuid", where.c_str(), "tmpfs", MS_NOSUID, "size=64k") == 0;
}

TEST_F(FileFixtures, CopySetgidDeclinesOnNosuidFileSystem)
{
    std::string nosuid;
    // An existing nosuid file system is preferred because it needs no privilege. The first match
    // wins, and a candidate that cannot be examined is passed over.
    for (const char *candidate : {"/dev/shm", "/run", "/dev", "/proc", "/sys", "/tmp"}) {
        struct statvfs sv;
        if (statvfs(candidate, &sv) == 0 && (sv.f_flag & ST_NOSUID)) {
            nosuid = candidate;
            break;
        }
    }
    std::string mounted = scratch_ + "/nosuid";
    if (nosuid.empty()) {
        ASSERT_EQ(0, mkdir(mounted.c_str(), 0700));
        if (!mount_private_nosuid(mounted))
            GTEST_SKIP() << "no file system mounted nosuid here, and none can be mounted";
        nosuid = mounted;
    }

    CaptureFd err(STDERR_FILENO, scratch_ + "/err");
    char *copy = tessik_test_copy_setgid("/bin/sh", nosuid.c_str());
    std::string reason = err.finish();
    // Unmounting comes before the checks and before TearDown(), since rm cannot remove a directory
    // that is still a mount point. The comparison leaves file systems that were already there
    // untouched.
    if (nosuid == mounted) umount(mounted.c_str());
    EXPECT_EQ(nullptr, copy);
    free(copy);
    EXPECT_EQ("cannot perform setgid test on nosuid filesystem\n", reason);
}

TEST_F(FileFixtures, CopySetgidDeclinesWhenFileSystemCannotBeExamined)
{
    std::string missing = scratch_ + "/missing";
    CaptureFd err(STDERR_FILENO, scratch_ + "/err");
    char *copy = tessik_test_copy_setgid("/bin/sh", missing.c_str());
    std::string reason = err.finish();
    EXPECT_EQ(nullptr, copy);
    free(copy);
    EXPECT_EQ("cannot perform setgid test: couldn't examine the file system of " + missing +
                  ": No such file or directory\n",
              reason);
    // A declined copy must leave nothing behind, so the directory that was absent must still be
    // absent.
    EXPECT_FALSE(exists(missing));
}

} // namespace
