// libFuzzer target for every reader of the start-up files: the input and
// output files, config/gui.txt, config/li.cfg, config/list_cfg.txt,
// config/dxa_uecp.txt and the INI file. Each input is written as each of
// those files and read back. The records must also settle: what a save
// writes, a load reads back unchanged (the second save writes the same bytes).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/input.h"
#include "engine/output_config.h"
#include "engine/settings.h"
#include "engine/util/app_path.h"
#include "fuzz/fuzz_check.h"
#include "platform/profile.h"
#include "ui/config_loader.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Base()
{
    return CAppPath::Instance().GetBaseDir();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every file goes under one scratch application folder.
    // TMPDIR=/dev/shm keeps long runs off the disk.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk_config_fuzz_XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    CAppPath::Instance().SetBaseDir(pattern + "/");
    CAppPath::Instance().MakePath("config/in/");
    CAppPath::Instance().MakePath("config/out/");
    CAppPath::Instance().MakePath("log/input/");
    CAppPath::Instance().MakePath("log/output/");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const std::string base = Base();

    // Input file: load, save, load, save gives the same bytes twice.
    WriteFile(base + "config/in/f.txt", data, size);
    {
        CInput input;
        input.SetFileName("f");
        if (input.Load("f") == 0) {
            Require(input.Save() == 0);
            const std::string first = ReadFile(base + "config/in/f.txt");
            CInput again;
            again.SetFileName("f");
            Require(again.Load("f") == 0);
            Require(again.Save() == 0);
            Require(ReadFile(base + "config/in/f.txt") == first);
        }
    }

    // Output file, the same way.
    WriteFile(base + "config/out/f.txt", data, size);
    {
        COutputConfig output;
        if (output.Load("f") == 0) {
            output.name = "f";
            Require(output.Save() == 0);
            const std::string first = ReadFile(base + "config/out/f.txt");
            COutputConfig again;
            Require(again.Load("f") == 0);
            again.name = "f";
            Require(again.Save() == 0);
            Require(ReadFile(base + "config/out/f.txt") == first);
        }
    }

    // The global files of start-up.
    WriteFile(base + "config/gui.txt", data, size);
    ReadGuiSettings(base + "config/gui.txt");
    WriteFile(base + "config/li.cfg", data, size);
    ReadLiConfig(base + "config/li.cfg");
    WriteFile(base + "config/list_cfg.txt", data, size);
    if (auto layout = ReadListLayout(base + "config/list_cfg.txt")) {
        if (layout->inputOrder)
            Require(layout->inputOrder->size() <= layout->inputWidths.size());
        if (layout->outputOrder)
            Require(layout->outputOrder->size() <= layout->outputWidths.size());
    }
    WriteFile(base + "config/dxa_uecp.txt", data, size);
    {
        CInput input;
        input.LoadAddressTable();
        for (const address_data& row : input.AddressTable())
            Require(row.groups.size() <= kAddressGroupChars);
    }
    WriteFile(base + "config/ZELK_IP.ini", data, size);
    ReadIniSettings(base + "config/ZELK_IP.ini");
    const std::string value = platform::ProfileString(base + "config/ZELK_IP.ini", "Serial Ports", "COM5", "", 50);
    Require(value.size() < 50);
    return 0;
}
