// libFuzzer target for the files the table dialogs read: config/groups.txt
// (Encoder Groups), config/psn_tp.txt (PSN-TP Table, and the DXA inputs'
// PSN-TP table), config/li.cfg as the LI Tracking dialog shows it,
// config/gui.txt as the settings dialog shows it, config/dxa_uecp.txt as the
// address table dialog reads it, and an encoder's data/<name>.dat record.
// Byte 0 of the input picks the file, the rest is written as that file under
// a scratch application folder (from TMPDIR) and read back. What a dialog saves must read back the same
// (one save settles the file), and where a dialog and the server read the
// same file they must agree.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec/coder_data.h"
#include "engine/input.h"
#include "engine/settings.h"
#include "engine/util/app_path.h"
#include "engine/util/utils.h"
#include "feeds/dxa_input.h"
#include "fuzz/fuzz_check.h"
#include "ui/config_loader.h"
#include "ui/dialogs/ctrl_text.h"
#include "ui/dialogs/dialog_files.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(out.good());
}

void WriteFile(const std::string& path, const std::string& text)
{
    WriteFile(path, text.data(), text.size());
}

std::string Base()
{
    return CAppPath::Instance().GetBaseDir();
}

// A line cut to its field may end in CR; written again, the reader strips it.
std::string StripCr(std::string text)
{
    while (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

bool OneLine(const std::string& line, std::size_t chars)
{
    return line.size() <= chars && line.find('\n') == std::string::npos;
}

void Groups(const std::string& path)
{
    const std::vector<std::string> names = ReadGroupsFile(path);
    for (const std::string& name : names)
        Require(OneLine(name, kGroupsLineChars));
    // Saved, read, saved again: the same names, then the same bytes.
    WriteFile(path, GroupsFileText(names).value());
    const std::vector<std::string> again = ReadGroupsFile(path);
    Require(again.size() == names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        Require(again[i] == StripCr(names[i]));
    const std::string text = GroupsFileText(again).value();
    WriteFile(path, text);
    Require(ReadGroupsFile(path) == again);
}

void PsnTp(const std::string& path)
{
    const std::vector<std::string> tp = ReadPsnTpFile(path);
    Require(tp.size() == static_cast<std::size_t>(kPsnCount));
    for (const std::string& text : tp)
        Require(OneLine(text, 252));
    // The DXA input reads the same file: TP on where the dialog shows a
    // value other than 0 (it reads 48 characters of a line).
    CInput input;
    CDXAInput dxa(input);
    const CDXAInput::PsnTpTable& table = dxa.GetPsnTpTable();
    for (int psn = 0; psn < kPsnCount; ++psn)
        Require(table[static_cast<std::size_t>(psn)] == CtrlTextToInt(tp[static_cast<std::size_t>(psn)].substr(0, 48)));
    WriteFile(path, PsnTpFileText(tp));
    const std::vector<std::string> again = ReadPsnTpFile(path);
    for (std::size_t psn = 0; psn < tp.size(); ++psn)
        Require(again[psn] == StripCr(tp[psn]));
    const std::string text = PsnTpFileText(again);
    WriteFile(path, text);
    Require(ReadPsnTpFile(path) == again);
}

void Li(const std::string& path)
{
    const std::optional<LiDialogTexts> texts = ReadLiDialogTexts(path);
    Require(texts.has_value());
    const std::string saved = LiFileText(*texts).value();
    WriteFile(path, saved);
    const std::optional<LiDialogTexts> again = ReadLiDialogTexts(path);
    Require(again.has_value());
    Require(LiFileText(*again) == saved);
    // The server reads what the dialog saved as the dialog shows it.
    Require(ReadLiConfig(path));
    for (int row = 0; row < kLiRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        Require(g_liPsn[r].load() == CtrlTextToInt(again->psn[r]));
        Require(g_liRegional[r].load() == CtrlTextToHex(again->regional[r]));
        Require(g_liNational[r].load() == CtrlTextToHex(again->national[r]));
        Require(g_nationalPi[r].load() == CtrlTextToHex(again->pi[r]));
    }
    Require(g_dsRegional.load() == CtrlTextToInt(again->dsRegional));
}

void Gui(const std::string& path)
{
    const std::optional<GuiSettings> read = ReadGuiFile(path, 0);
    Require(read.has_value());
    const std::string saved = GuiFileText(*read).value();
    WriteFile(path, saved);
    const std::optional<GuiSettings> again = ReadGuiFile(path, 0);
    Require(again.has_value());
    GuiSettings expected = *read;
    expected.trapHost1 = StripCr(expected.trapHost1);
    expected.trapHost2 = StripCr(expected.trapHost2);
    Require(GuiFileText(*again) == GuiFileText(expected));
    WriteFile(path, GuiFileText(*again).value());
    Require(GuiFileText(*ReadGuiFile(path, 0)) == GuiFileText(*again));
}

bool SameRows(const std::vector<ListCsvRow>& a, const std::vector<ListCsvRow>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].image != b[i].image || a[i].cells != b[i].cells)
            return false;
    return true;
}

void AddressTable(const std::string& path)
{
    constexpr int kColumns = 7; // the address table dialog's columns
    std::vector<ListCsvRow> rows;
    Require(LoadListCsv(path, rows) == 0);
    Require(SaveListCsv(rows, kColumns, path) == static_cast<int>(rows.size()));
    std::vector<ListCsvRow> again;
    Require(LoadListCsv(path, again) == 0);
    Require(again.size() == rows.size());
    for (const ListCsvRow& row : again)
        Require(row.cells.size() == static_cast<std::size_t>(kColumns));
    Require(SaveListCsv(again, kColumns, path) == static_cast<int>(again.size()));
    std::vector<ListCsvRow> third;
    Require(LoadListCsv(path, third) == 0);
    Require(SameRows(third, again));
}

template <std::size_t N>
bool Terminated(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

void Coder(const uint8_t* data, size_t size)
{
    WriteFile(Base() + "data/fuzz.dat", data, size);
    coder_data coder;
    const int loaded = coder.Load("fuzz");
    // A longer file gives its first record.
    Require(loaded == (size >= sizeof(coder_data) ? 0 : -1));
    // Every text ends inside its field, whatever the file held.
    Require(Terminated(coder.m_name) && Terminated(coder.m_encoderAddr) && Terminated(coder.m_siteAddr));
    Require(Terminated(coder.m_ps) && Terminated(coder.m_pi) && Terminated(coder.m_psn) && Terminated(coder.m_dsn));
    Require(Terminated(coder.m_groupSequence) && Terminated(coder.m_mec28List) && Terminated(coder.m_clock));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (fs::temp_directory_path() / "zelk_dialog_files_fuzz_XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    CAppPath::Instance().SetBaseDir(pattern + "/");
    CAppPath::Instance().MakePath("config/");
    CAppPath::Instance().MakePath("data/");
    CAppPath::Instance().MakePath("log/event/");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Byte 0 picks the file, the rest is its content.
    if (size < 1 || size > 64 * 1024)
        return 0;
    const std::string base = Base();
    const struct {
        const char* name;
        void (*check)(const std::string&);
    } files[] = {{"config/groups.txt", Groups},
                 {"config/psn_tp.txt", PsnTp},
                 {"config/li.cfg", Li},
                 {"config/gui.txt", Gui},
                 {"config/dxa_uecp.txt", AddressTable}};
    constexpr std::size_t kFiles = std::size(files);
    const std::size_t pick = data[0] % (kFiles + 1);
    if (pick == kFiles) {
        Coder(data + 1, size - 1);
        return 0;
    }
    WriteFile(base + files[pick].name, data + 1, size - 1);
    files[pick].check(base + files[pick].name);
    return 0;
}
