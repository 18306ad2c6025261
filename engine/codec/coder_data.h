#pragma once
// The description of one RDS encoder that a CUECP codec is bound to. Its file
// "data/<name>.dat" is this record's memory image (3,636 bytes), so the field
// order, the widths and the padding below are fixed; padding is explicit so a
// saved image never carries stray memory. Texts are zero-terminated.
//
// Concurrency: a plain record; its owner serialises access.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct coder_data {
    static constexpr int kRecordSize = 3636;

    coder_data() = default; // every field starts at its default

    // Every field back to its default.
    void SetDefaults();
    // Reads "data/<name>.dat" under the application folder: 0 when a whole
    // record was read, -1 when the file is missing or short (the record is then
    // unchanged). Every text is re-terminated so a damaged file cannot make a
    // reader run past its field.
    int Load(std::string_view name);
    // Writes the record to "data/<name>.dat" (created or truncated): 0 or -1.
    int Save(std::string_view name) const;
    // Renames the file of oldName to that of newName; never replaces an
    // existing file. 0 or -1.
    static int Rename(std::string_view oldName, std::string_view newName);
    // The record file of a name ('/', '\' and control characters made '_').
    static std::string FilePath(std::string_view name);

    int32_t m_id = -1;
    char m_name[100] = "New Coder";
    char m_encoderAddr[20] = "00"; // hex text
    char m_siteAddr[20] = "00";    // hex text
    int32_t m_ta = 0;
    int32_t m_tp = 0;
    int32_t m_mec1C = 0;
    int32_t m_ms = 0;
    int32_t m_mono = 0;
    int32_t m_pty = 0;
    char m_ps[20] = {};
    char m_pi[20] = {};            // "%04X"
    char m_psn[20] = "0";          // decimal
    char m_dsn[20] = "0";          // decimal
    char m_groupSequence[255] = {};
    char m_spare1[65] = {};
    char m_mec28List[255] = {};
    char m_eonTuningFreq[20] = {};
    uint8_t m_pad1[1] = {};
    int32_t m_eonFlag = 0;
    char m_eonMappedFreq[4][20] = {};
    char m_spare2[256] = {};
    int32_t m_afFlag = 0;
    int32_t m_spare3[2] = {};
    int32_t m_mec19 = 0;
    char m_slowLabelVariant[20] = {};
    char m_slowLabelData[20] = {};
    char m_clock[255] = {};
    char m_pinMinute[20] = {};
    char m_pinHour[20] = {};
    char m_pinDay[20] = {};
    char m_mec2E[20] = {};
    uint8_t m_pad2[1] = {};
    int32_t m_spare4 = 0;
    int32_t m_rtAppend = 0;
    int32_t m_spare5 = 0;
    int32_t m_mec1E = 0;
    char m_selector[20] = {};
    char m_mec22[20] = {};
    char m_mec0E[20] = {};
    int32_t m_groupConfig = 0;
    int32_t m_spare6[3] = {};
    int32_t m_repetition = 0;
    char m_groupAddress[20] = {};
    char m_data[256] = {};
    int32_t m_groupFlag = 0;
    int32_t m_groupTypeIndex = 10;
    int32_t m_mec3COffset = 0;
    int32_t m_spare7[7] = {};
    char m_replyByteList[255] = {};
    char m_spare8[255] = {};
    uint8_t m_pad3[2] = {};
    int32_t m_spare9[41] = {};
    int32_t m_mec3C[6] = {};
    int32_t m_mec3B[6] = {};
    int32_t m_channelMode[6] = {};
    int32_t m_spare10[18] = {};
    int32_t m_mec21 = 0;
    int32_t m_mec0F = 0;
    int32_t m_mec1F = 0;
    int32_t m_mec1FSelector = 0;
    int32_t m_fillPatternIndex = 0;
    int32_t m_fe01 = 0;
    int32_t m_spare11[5] = {};
    char m_spare12[3][255] = {};
    uint8_t m_pad4[3] = {};
    int32_t m_mec1D = 0;
    int32_t m_spare13[3] = {};
};

static_assert(sizeof(coder_data) == coder_data::kRecordSize, "coder_data is a file image");
static_assert(std::is_standard_layout_v<coder_data> && std::is_trivially_copyable_v<coder_data>);

// A text field as a view that never runs past the field, terminated or not.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return {field, n};
}
