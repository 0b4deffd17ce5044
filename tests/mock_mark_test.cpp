/* The process mark: only a mapping that is exactly the module's own memory
 * file is taken for it, from its line in /proc/self/maps alone; mappings of
 * the host's that carry the name are neither read nor written, so that one
 * which ends before its page does not kill the consumer with SIGBUS and a
 * shared one does not get the module's counts written into its file. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mock-private.h"
#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

namespace
{

using module_test::read_all;

TEST(MarkLineTest, OnlyTheModulesOwnMemoryFileIsTheMark)
{
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_EQ(4096, page) << "the lines below are written for pages of 4 KiB";
    const dev_t memory_files = makedev(0, 1);
    const std::string pad = "                      ";
    const std::string path = "/memfd:" MOCK_MARK_NAME " (deleted)";
    struct Case {
        const char *what;
        std::string line;
        bool mark;
    };
    const Case cases[] = {
        {"the mark", "7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 14022" + pad + path + "\n",
         true},
        {"the mark, last line", "7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 14022 " + path,
         true},
        {"a file of that name elsewhere",
         "7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 14022" + pad +
             "/tmp/x/memfd:" MOCK_MARK_NAME " (deleted)\n",
         false},
        {"a file of that name, on disk",
         "7f9fd5610000-7f9fd5611000 rw-p 00000000 08:01 14022" + pad + path + "\n", false},
        {"not deleted",
         "7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 14022" + pad +
             "/memfd:" MOCK_MARK_NAME "\n",
         false},
        {"a longer name",
         "7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 14022" + pad +
             "/memfd:" MOCK_MARK_NAME "s (deleted)\n",
         false},
        {"shared", "7f9fd5610000-7f9fd5611000 rw-s 00000000 00:01 14022" + pad + path + "\n",
         false},
        {"read-only", "7f9fd5610000-7f9fd5611000 r--p 00000000 00:01 14022" + pad + path + "\n",
         false},
        {"at an offset", "7f9fd5610000-7f9fd5611000 rw-p 00001000 00:01 14022" + pad + path + "\n",
         false},
        {"two pages", "7f9fd5610000-7f9fd5612000 rw-p 00000000 00:01 14022" + pad + path + "\n",
         false},
        {"no inode", "7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 0" + pad + path + "\n", false},
        {"end before start",
         "7f9fd5611000-7f9fd5610000 rw-p 00000000 00:01 14022" + pad + path + "\n", false},
        {"cut short", "7f9fd5610000-7f9fd5611000 rw-p", false},
        {"empty", "", false},
        {"a sign", "-7f9fd5610000-7f9fd5611000 rw-p 00000000 00:01 14022" + pad + path + "\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uintptr_t start = 0;
        EXPECT_EQ(c.mark, process_mark_line(c.line.c_str(), memory_files, &start));
        EXPECT_EQ(c.mark ? uintptr_t{0x7f9fd5610000} : 0, start);
    }
}

/* A consumer that maps a file of its own under the mark's name before it
 * loads the module, in a child process so that a SIGBUS shows as one: the
 * module loads, writes the notice once and traces with `seq` from 1, and
 * the file is as it was. */
TEST(MarkLineTest, MappingsOfTheHostThatCarryTheNameAreLeftAlone)
{
    const std::string dir = module_test::scratch_folder("mark");
    struct Case {
        const char *what;
        bool shared; /* MAP_SHARED, of a page starting with the magic */
    };
    constexpr Case CASES[] = {{"a private mapping past the end of its file", false},
                              {"a shared mapping that starts with the magic", true}};
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir + (c.shared ? "/shared" : "/private");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        const std::string file = folder + "/memfd:" MOCK_MARK_NAME;
        std::string contents;
        if (c.shared) {
            contents.assign(4096, '\0');
            const uint64_t magic = MOCK_MARK_MAGIC;
            memcpy(contents.data(), &magic, sizeof magic);
        }
        tessik_test_file_write(nullptr, file.c_str(), contents.data(), contents.size());
        const std::string err = folder + "/err";
        const std::string trace = folder + "/trace";

        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            const int fd = open(file.c_str(), O_RDWR);
            if (fd < 0) _exit(2);
            if (mmap(nullptr, 4096, PROT_READ | PROT_WRITE, c.shared ? MAP_SHARED : MAP_PRIVATE, fd,
                     0) == MAP_FAILED)
                _exit(3);
            close(fd);
            const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || dup2(out, STDERR_FILENO) < 0) _exit(4);
            unsetenv("TESSIK_QUIET");
            setenv("TESSIK_TRACE", trace.c_str(), 1);
            void *module = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) _exit(5);
            auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
            CK_FUNCTION_LIST_PTR f = nullptr;
            if (get == nullptr || get(&f) != CKR_OK) _exit(6);
            if (f->C_Initialize(nullptr) != CKR_OK || f->C_Finalize(nullptr) != CKR_OK) _exit(7);
            if (f->C_Initialize(nullptr) != CKR_OK || f->C_Finalize(nullptr) != CKR_OK) _exit(8);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " : "exit status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        EXPECT_TRUE(contents == read_all(file)) << "the module wrote into " << file;
        EXPECT_EQ("tessik: C_Initialize was not given the pReserved text \"initialize-arg\" (got "
                  "(null)); initialization goes on (TESSIK_QUIET=1 silences this)\n",
                  read_all(err));
        const std::string lines = read_all(trace);
        EXPECT_EQ(0u, lines.find("{\"seq\":1,")) << lines;
        EXPECT_NE(std::string::npos, lines.find("{\"seq\":4,")) << lines;
    }
    tessik_test_directory_delete(dir.c_str());
}

} // namespace
