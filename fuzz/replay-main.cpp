/* replay-main: runs a fuzz target over saved inputs without the fuzzing
 * engine, so that the ordinary build replays the committed corpus (and
 * every regression input in it) as a plain test.
 *
 * Usage: <program> FILE-OR-DIRECTORY...; directories are read one level
 * deep, in name order. Exits 0 when every input ran; a crash or sanitizer
 * report ends the process as it would under the fuzzer. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

bool run_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

/* The files of a directory, sorted, so that runs repeat exactly. */
std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (const dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat sb;
        if (stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) files.push_back(path);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    size_t count = 0;
    for (int i = 1; i < argc; i++) {
        struct stat sb;
        if (stat(argv[i], &sb) != 0) {
            fprintf(stderr, "replay: no such input: %s\n", argv[i]);
            return 2;
        }
        const std::vector<std::string> files =
            S_ISDIR(sb.st_mode) ? list_dir(argv[i]) : std::vector<std::string>{argv[i]};
        for (const std::string &file : files) {
            if (!run_file(file)) return 2;
            count++;
        }
    }
    if (count == 0) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    printf("replay: %zu inputs ran\n", count);
    return 0;
}
