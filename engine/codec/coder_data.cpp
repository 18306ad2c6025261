/*
 * Loads, saves and renames encoder records kept as raw memory images under the application
 * folder's data directory. FilePath maps a record name to its file. Load reads a whole image into
 * a temporary, re-terminates every text field and only then replaces the record. Save writes the
 * image byte for byte. The offset asserts tie the struct layout to that file format at compile
 * time.
 */
#include "engine/codec/coder_data.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "engine/util/app_path.h"
#include "engine/util/utils.h"
#include "platform/file_ops.h"

// The file image keeps the record's historical layout; pin a few offsets so a
// changed field width shows up here and not in a customer's data folder.
static_assert(offsetof(coder_data, m_name) == 4);
static_assert(offsetof(coder_data, m_groupSequence) == 248);
static_assert(offsetof(coder_data, m_eonFlag) == 844);
static_assert(offsetof(coder_data, m_clock) == 1240);
static_assert(offsetof(coder_data, m_spare4) == 1576);
static_assert(offsetof(coder_data, m_groupTypeIndex) == 1952);
static_assert(offsetof(coder_data, m_spare9) == 2500);
static_assert(offsetof(coder_data, m_mec1D) == 3620);

namespace {

template <std::size_t N>
void Terminate(char (&field)[N])
{
    // Only the last byte is forced to zero, so a text filling the whole field loses its final
    // character; earlier bytes stay as read.
    field[N - 1] = '\0';
}

template <std::size_t M, std::size_t N>
void Terminate(char (&fields)[M][N])
{
    // Each row of a two-dimensional text field, such as the four mapped EON frequencies, gets its
    // own terminator.
    for (auto& f : fields)
        Terminate(f);
}

} // namespace

void coder_data::SetDefaults()
{
    *this = coder_data{};
}

std::string coder_data::FilePath(std::string_view name)
{
    return CAppPath::Instance().GetBaseDir() + "data/" + SafeFileComponent(name) + ".dat";
}

int coder_data::Load(std::string_view name)
{
    std::FILE* f = platform::OpenRegularFile(FilePath(name), "rb");
    if (!f)
        return -1;
    // Reading into a local copy means a failed open or a short read returns before *this is
    // touched.
    coder_data loaded;
    std::size_t got = std::fread(&loaded, 1, sizeof loaded, f);
    std::fclose(f);
    if (got != sizeof loaded)
        return -1;
    Terminate(loaded.m_name);
    Terminate(loaded.m_encoderAddr);
    Terminate(loaded.m_siteAddr);
    Terminate(loaded.m_ps);
    Terminate(loaded.m_pi);
    Terminate(loaded.m_psn);
    Terminate(loaded.m_dsn);
    Terminate(loaded.m_eonTuningFreq);
    Terminate(loaded.m_slowLabelVariant);
    Terminate(loaded.m_slowLabelData);
    Terminate(loaded.m_pinMinute);
    Terminate(loaded.m_pinHour);
    Terminate(loaded.m_pinDay);
    Terminate(loaded.m_mec2E);
    Terminate(loaded.m_selector);
    Terminate(loaded.m_mec22);
    Terminate(loaded.m_mec0E);
    Terminate(loaded.m_groupAddress);
    Terminate(loaded.m_groupSequence);
    Terminate(loaded.m_spare1);
    Terminate(loaded.m_mec28List);
    Terminate(loaded.m_eonMappedFreq);
    Terminate(loaded.m_spare2);
    Terminate(loaded.m_clock);
    Terminate(loaded.m_data);
    Terminate(loaded.m_replyByteList);
    Terminate(loaded.m_spare8);
    Terminate(loaded.m_spare12);
    *this = loaded;
    return 0;
}

int coder_data::Save(std::string_view name) const
{
    std::FILE* f = std::fopen(FilePath(name).c_str(), "wb");
    if (!f)
        return -1;
    bool ok = std::fwrite(this, 1, sizeof *this, f) == sizeof *this;
    // fclose is checked as well, because buffered bytes may fail to reach the file only when the
    // stream is closed; either failure gives -1.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}

int coder_data::Rename(std::string_view oldName, std::string_view newName)
{
    // With RENAME_NOREPLACE, renameat2 fails rather than overwrite an existing target, so both
    // files stay as they were.
    return ::renameat2(AT_FDCWD, FilePath(oldName).c_str(), AT_FDCWD, FilePath(newName).c_str(),
                       RENAME_NOREPLACE) == 0
               ? 0
               : -1;
}
