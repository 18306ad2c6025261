/*
 * Tests the coder_data record: its byte image after construction and after SetDefaults, compared
 * with an image laid out by hand, and Save, Load and Rename on files in an application folder's
 * data directory. A saved file is 3636 bytes and equals the object's memory byte for byte, so
 * whole records are compared as raw images. A Load that fails leaves the record untouched. A
 * successful Load terminates each text field.
 */
#include <array>
#include <cstring>
#include <filesystem>
#include <new>

#include <gtest/gtest.h>

#include "engine/codec/coder_data.h"
#include "tests/support/temp_dir.h"

namespace {

using Image = std::array<uint8_t, coder_data::kRecordSize>;

Image ImageOf(const coder_data& record)
{
    Image image;
    // Copies the object's first kRecordSize bytes, so every field and every gap between fields is
    // part of the comparison.
    std::memcpy(image.data(), &record, image.size());
    return image;
}

// The default record's image, laid out by hand from the file format.
Image DefaultImage()
{
    // The image starts zero-filled, so every byte not set below must be zero in a default record.
    Image image{};
    const int32_t minusOne = -1;
    const int32_t ten = 10;
    std::memcpy(&image[0], &minusOne, 4);      // id
    std::memcpy(&image[4], "New Coder", 9);    // name
    std::memcpy(&image[104], "00", 2);         // encoder address
    std::memcpy(&image[124], "00", 2);         // site address
    image[208] = '0';                          // PSN
    image[228] = '0';                          // DSN
    std::memcpy(&image[1952], &ten, 4);        // group type index
    return image;
}

TEST(CoderData, StartsFromDefaultsWhateverTheMemoryHeld)
{
    alignas(coder_data) unsigned char storage[sizeof(coder_data)];
    // Filling the storage with 0xAB before placement new shows that the constructor writes every
    // byte itself.
    std::memset(storage, 0xAB, sizeof storage);
    auto* record = new (storage) coder_data;
    EXPECT_EQ(ImageOf(*record), DefaultImage());
    record->~coder_data();
}

TEST(CoderData, SetDefaultsRestoresEveryField)
{
    coder_data record;
    // The cast to void* lets memset overwrite a class object directly.
    std::memset(static_cast<void*>(&record), 0x5A, sizeof record);
    record.SetDefaults();
    EXPECT_EQ(ImageOf(record), DefaultImage());
}

class CoderDataFiles : public ::testing::Test {
protected:
    // Save needs the data folder to exist; the test without it expects -1.
    void SetUp() override { std::filesystem::create_directories(m_app.path() / "data"); }
    AppFolder m_app;
};

TEST_F(CoderDataFiles, SaveWritesTheImageAndLoadReadsItBack)
{
    coder_data record;
    std::strcpy(record.m_name, "Studio A");
    std::strcpy(record.m_siteAddr, "3FF");
    std::strcpy(record.m_clock, "124 1 2 3 4 5 6");
    record.m_mec1D = 77;
    record.m_mec3C[5] = -4;
    ASSERT_EQ(record.Save("Studio A"), 0);
    const std::string file = m_app.Read("data/Studio A.dat");
    ASSERT_EQ(file.size(), 3636u);
    EXPECT_EQ(std::memcmp(file.data(), &record, file.size()), 0);

    coder_data loaded;
    ASSERT_EQ(loaded.Load("Studio A"), 0);
    EXPECT_EQ(ImageOf(loaded), ImageOf(record));
}

TEST_F(CoderDataFiles, LoadFailuresLeaveTheRecordAlone)
{
    coder_data record;
    std::strcpy(record.m_name, "Keep");
    const Image before = ImageOf(record);
    EXPECT_EQ(record.Load("missing"), -1);
    // One byte short of a full record counts as a failed load.
    m_app.Write("data/short.dat", std::string(3635, '\0'));
    EXPECT_EQ(record.Load("short"), -1);
    EXPECT_EQ(ImageOf(record), before);
}

TEST_F(CoderDataFiles, LoadTerminatesDamagedTexts)
{
    m_app.Write("data/junk.dat", std::string(3636, 'x'));
    coder_data record;
    ASSERT_EQ(record.Load("junk"), 0);
    // Every byte is 'x', so each length shows that Load put a terminator in the field's last byte.
    // For example, m_name spans offsets 4 to 103 in the image, which is 100 bytes, so its length
    // is 99.
    EXPECT_EQ(std::strlen(record.m_name), 99u);
    EXPECT_EQ(std::strlen(record.m_siteAddr), 19u);
    EXPECT_EQ(std::strlen(record.m_groupSequence), 254u);
    EXPECT_EQ(std::strlen(record.m_eonMappedFreq[3]), 19u);
    EXPECT_EQ(std::strlen(record.m_data), 255u);
    EXPECT_EQ(std::strlen(record.m_spare12[2]), 254u);
    EXPECT_EQ(FieldText(record.m_ps).size(), 19u);
}

TEST_F(CoderDataFiles, SaveWithoutDataFolderFails)
{
    std::filesystem::remove_all(m_app.path() / "data");
    coder_data record;
    EXPECT_EQ(record.Save("x"), -1);
}

TEST_F(CoderDataFiles, RenameNeverReplacesAndNamesStayInTheFolder)
{
    coder_data a;
    coder_data b;
    std::strcpy(b.m_name, "B");
    ASSERT_EQ(a.Save("a"), 0);
    ASSERT_EQ(b.Save("b"), 0);
    // A rename onto an existing name fails and leaves the target's contents as they were.
    EXPECT_EQ(coder_data::Rename("a", "b"), -1);
    coder_data check;
    ASSERT_EQ(check.Load("b"), 0);
    EXPECT_STREQ(check.m_name, "B");
    EXPECT_EQ(coder_data::Rename("a", "c"), 0);
    EXPECT_FALSE(std::filesystem::exists(m_app.path() / "data/a.dat"));
    EXPECT_TRUE(std::filesystem::exists(m_app.path() / "data/c.dat"));
    EXPECT_EQ(coder_data::Rename("missing", "d"), -1);

    // A slash in the name becomes '_', so "../escape" is saved inside data as ".._escape.dat".
    ASSERT_EQ(a.Save("../escape"), 0);
    EXPECT_TRUE(std::filesystem::exists(m_app.path() / "data/.._escape.dat"));
    EXPECT_FALSE(std::filesystem::exists(m_app.path() / "escape.dat"));
}

} // namespace
