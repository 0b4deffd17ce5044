// harness-cxx: a C++ test program built on the harness, run as a child by
// harness_test: exceptions that leave a test or a fixture fail the test and
// go no further than the runner.
#include "test.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace
{

const char *text_of(void *arg)
{
    return arg ? static_cast<const char *>(arg) : "(null)";
}

void setup(void *arg)
{
    std::printf("# setup %s\n", text_of(arg));
    if (std::strcmp(text_of(arg), "setup-throws") == 0) throw std::runtime_error("no setup");
}

void teardown(void *arg)
{
    std::printf("# teardown %s\n", text_of(arg));
    if (std::strcmp(text_of(arg), "teardown-throws") == 0) throw 42;
}

void body(void *arg)
{
    std::printf("# body %s\n", text_of(arg));
    if (std::strcmp(text_of(arg), "body-throws") == 0)
        throw std::logic_error("first line\nsecond line");
    TESSIK_CHECK_NUM(std::strlen(text_of(arg)), >, 0);
}

} // namespace

int main(int argc, char **argv)
{
    static char names[][32] = {"body-throws", "setup-throws", "teardown-throws", "passes"};
    tessik_fixture(setup, teardown);
    for (auto &name : names)
        tessik_testx(body, name, "/cxx/%s", name);
    return tessik_test_run(argc, argv);
}
