// How long the start waits on a damaged "ta_state.txt": the read of files of
// 100,000 bad lines, of random bytes up to the size bound and past it, and of
// 360 good entries. Run by hand in a scratch folder:
//   build/bench/bench_ta_state [folder]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "engine/ta_state_file.h"
#include "platform/file_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

void Case(const std::string& folder, const char* name, const std::string& text)
{
    const std::string path = folder + "/ta_state.txt";
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".bad");
    if (!platform::ReplaceFileContent(path, text)) {
        std::printf("%-34s cannot write %s\n", name, path.c_str());
        return;
    }
    const auto start = Clock::now();
    const TaStateRead read = CTaStateFile::Read(path);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-34s %10zu bytes %9.1f ms  entries %zu, bad lines %zu%s%s\n", name, text.size(), ms,
                read.entries.size(), read.badLines.size(), read.tooLarge ? ", too large" : "",
                read.keptAs.empty() ? "" : ", kept aside");
}

std::string RandomBytes(std::size_t size)
{
    std::mt19937 random(42);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(random() & 0xFF);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string() + "/bench_ta_state";
    std::filesystem::create_directories(folder);
    std::string good;
    for (int i = 0; i < 360; ++i)
        good += "output_" + std::to_string(i) + "\t1765713600\t5\t7\t3\n";
    Case(folder, "360 good entries", good);
    std::string bad;
    for (int i = 0; i < 100000; ++i)
        bad += "x\n";
    Case(folder, "100,000 bad lines", bad);
    Case(folder, "random bytes at the size bound", RandomBytes(CTaStateFile::kMaxFileBytes));
    Case(folder, "30 MB of random bytes", RandomBytes(30u * 1024 * 1024));
    std::filesystem::remove_all(folder);
    return 0;
}
