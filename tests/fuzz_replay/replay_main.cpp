// Runs a fuzz target's entry point once on every file of its committed
// corpus (fuzz/corpus/<target>/), built with the project's own compiler
// and flags: the normal and sanitizer trees then build every target and
// replay every input a fuzz run kept, without clang or libFuzzer. A target
// calls abort() on a finding, which fails the test.
//
//   replay_<target> DIR
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    DIR *d = opendir(dir.c_str());
    if (!d) {
        perror(dir.c_str());
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        fprintf(stderr, "%s: no inputs\n", dir.c_str());
        return 1;
    }
    for (const std::string &name : names) {
        const std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            perror(path.c_str());
            return 1;
        }
        std::vector<uint8_t> data;
        uint8_t buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            data.insert(data.end(), buf, buf + n);
        fclose(f);
        // An input in a buffer of its own size, so that a sanitizer sees a
        // read past its end.
        std::vector<uint8_t> exact(data.begin(), data.end());
        LLVMFuzzerTestOneInput(exact.data(), exact.size());
    }
    printf("%zu inputs replayed\n", names.size());
    return 0;
}
