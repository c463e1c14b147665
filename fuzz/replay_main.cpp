// A target's inputs run once each, without libFuzzer (a build for another processor, where
// there is none): the arguments are files and folders of inputs, a folder's files taken in
// name order, as libFuzzer runs a corpus. The target's initialisation runs first when it has
// one. An input that crashes the target ends the program with the crash; the names of the
// inputs are printed as they are run, so the last one named is the one that failed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool read_input(const std::string &path, std::vector<uint8_t> *data)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    data->clear();
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        data->insert(data->end(), chunk, chunk + n);
    close(fd);
    return n == 0;
}

// The files named, a folder's files in name order.
bool collect(const std::string &path, std::vector<std::string> *inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        inputs->push_back(path);
        return true;
    }
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        return false;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        inputs->push_back(path + "/" + n);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++)
        if (!collect(argv[i], &inputs)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no inputs\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> data;
    for (const std::string &path : inputs) {
        if (!read_input(path, &data)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
            return 2;
        }
        std::printf("input %s (%zu bytes)\n", path.c_str(), data.size());
        std::fflush(stdout);
        // A copy of its own size, so that a read past the end is one past the input (and, as
        // libFuzzer's, never a null pointer, even for an empty input).
        std::unique_ptr<uint8_t[]> input(new uint8_t[data.size()]);
        std::copy(data.begin(), data.end(), input.get());
        LLVMFuzzerTestOneInput(input.get(), data.size());
    }
    std::printf("%zu inputs passed\n", inputs.size());
    return 0;
}
