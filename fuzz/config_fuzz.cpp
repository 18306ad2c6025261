// libFuzzer target for every reader of the start-up files: the input and
// output files, config/gui.txt, config/li.cfg, config/list_cfg.txt,
// config/dxa_uecp.txt and the INI file. Each input is written as one of
// those files, chosen by its length (so seeds keep their meaning and a
// mutation that adds or removes a byte moves it to the next reader), and
// read back. The records must also settle: what a save writes, a load reads
// back unchanged (the second save writes the same bytes).
//
// One reader per input rather than all seven: the work is almost all file
// system calls, and seven files per input held a run to a few hundred
// executions a second.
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

namespace {

// Input file: load, save, load, save gives the same bytes twice.
void InputFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/in/f.txt", data, size);
    CInput input;
    input.SetFileName("f");
    if (input.Load("f") != 0)
        return;
    Require(input.Save() == 0);
    const std::string first = ReadFile(base + "config/in/f.txt");
    CInput again;
    again.SetFileName("f");
    Require(again.Load("f") == 0);
    Require(again.Save() == 0);
    Require(ReadFile(base + "config/in/f.txt") == first);
}

// Output file, the same way.
void OutputFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/out/f.txt", data, size);
    COutputConfig output;
    if (output.Load("f") != 0)
        return;
    output.name = "f";
    Require(output.Save() == 0);
    const std::string first = ReadFile(base + "config/out/f.txt");
    COutputConfig again;
    Require(again.Load("f") == 0);
    again.name = "f";
    Require(again.Save() == 0);
    Require(ReadFile(base + "config/out/f.txt") == first);
}

void GuiFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/gui.txt", data, size);
    ReadGuiSettings(base + "config/gui.txt");
}

void LiFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/li.cfg", data, size);
    ReadLiConfig(base + "config/li.cfg");
}

void ListLayoutFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/list_cfg.txt", data, size);
    if (auto layout = ReadListLayout(base + "config/list_cfg.txt")) {
        if (layout->inputOrder)
            Require(layout->inputOrder->size() <= layout->inputWidths.size());
        if (layout->outputOrder)
            Require(layout->outputOrder->size() <= layout->outputWidths.size());
    }
}

void AddressTableFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/dxa_uecp.txt", data, size);
    CInput input;
    input.LoadAddressTable();
    for (const address_data& row : input.AddressTable())
        Require(row.groups.size() <= kAddressGroupChars);
}

void IniFile(const std::string& base, const uint8_t* data, size_t size)
{
    WriteFile(base + "config/ZELK_IP.ini", data, size);
    ReadIniSettings(base + "config/ZELK_IP.ini");
    const std::string value = platform::ProfileString(base + "config/ZELK_IP.ini", "Serial Ports", "COM5", "", 50);
    Require(value.size() < 50);
}

using Reader = void (*)(const std::string&, const uint8_t*, size_t);
constexpr Reader kReaders[] = {InputFile, OutputFile, GuiFile, LiFile, ListLayoutFile, AddressTableFile, IniFile};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    kReaders[size % std::size(kReaders)](Base(), data, size);
    return 0;
}
