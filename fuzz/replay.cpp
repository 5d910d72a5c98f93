// A fuzz target without libFuzzer: runs each input once. Inputs are the files named on the
// command line, every file of the folders named, and after "--lines FILE" every line of that
// file on its own. A check of the target that fails ends the program as it ends the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool readWhole(const std::filesystem::path &path, std::string &out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void run(const std::string &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

} // namespace

int main(int argc, char **argv)
{
    long inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string text;
        if (argument == "--lines" && i + 1 < argc) {
            if (!readWhole(argv[++i], text)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            size_t begin = 0;
            while (begin < text.size()) {
                const size_t end = std::min(text.find('\n', begin), text.size());
                run(text.substr(begin, end - begin));
                ++inputs;
                begin = end + 1;
            }
            continue;
        }
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argument)) {
            for (const auto &entry : std::filesystem::directory_iterator(argument)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else {
            files.push_back(argument);
        }
        for (const auto &file : files) {
            if (!readWhole(file, text)) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            run(text);
            ++inputs;
        }
    }
    std::printf("%ld inputs\n", inputs);
    // Inputs that went missing would make a run that checked nothing.
    return inputs > 0 ? 0 : 1;
}
