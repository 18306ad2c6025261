// docs/configuration.md lists the lines of an input's and an output's file
// in two tables. These tests hold the tables to the line tables the records
// are read and written with: same lines, same order, same field and format.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/output_config.h"
#include "tests/support/temp_dir.h"

namespace {

struct RecordLine {
    int line = 0;
    std::string field;
    std::string format; // text, decimal, hex or flag
    bool operator==(const RecordLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RecordLine& l)
{
    return out << l.line << " " << l.field << " " << l.format;
}

std::string SourceText(const std::string& relative)
{
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entries "{N, &C::field, K::Kind" of the table in a source file.
std::vector<RecordLine> CodeTable(const std::string& relative)
{
    static const std::regex entry(R"(\{\s*(\d+)\s*,\s*&C::(\w+)\s*,\s*K::(\w+))");
    const std::string text = SourceText(relative);
    std::vector<RecordLine> lines;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        std::string kind = (*it)[3];
        for (char& c : kind)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lines.push_back({std::stoi((*it)[1]), (*it)[2], kind});
    }
    return lines;
}

// The rows "| N | `field` | format ..." of the table under the heading that
// starts with the given text, up to the next heading.
std::vector<RecordLine> DocTable(const std::string& heading)
{
    static const std::regex row(R"(^\|\s*(\d+)\s*\|\s*`(\w+)`\s*\|\s*(\w+))");
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/docs/configuration.md");
    std::vector<RecordLine> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        std::smatch m;
        if (inside && std::regex_search(line, m, row))
            lines.push_back({std::stoi(m[1]), m[2], m[3]});
    }
    return lines;
}

int LineCount(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

struct RecordCase {
    const char* source;
    const char* heading;
};

class ConfigDocs : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ConfigDocs, TableListsTheRecordsLinesInOrder)
{
    const std::vector<RecordLine> code = CodeTable(GetParam().source);
    const std::vector<RecordLine> docs = DocTable(GetParam().heading);
    ASSERT_FALSE(code.empty()) << "no line table found in " << GetParam().source;
    EXPECT_EQ(docs.size(), code.size()) << "docs/configuration.md, table under '" << GetParam().heading << "'";
    for (std::size_t i = 0; i < code.size() && i < docs.size(); ++i)
        EXPECT_EQ(docs[i], code[i]) << "row " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Records, ConfigDocs,
                         ::testing::Values(RecordCase{"engine/input.cpp", "## Input file"},
                                           RecordCase{"engine/output_config.cpp", "## Output file"}),
                         [](const auto& info) { return std::string(info.index == 0 ? "Input" : "Output"); });

// The tables read from the sources are the tables the records are written
// with: as many entries as a saved file has lines.
TEST(ConfigDocsSource, TablesReadFromTheSourcesAreWhole)
{
    AppFolder app;
    app.Write("config/in/.keep", "");
    app.Write("config/out/.keep", "");
    CInput input;
    input.SetFileName("i");
    ASSERT_EQ(input.Save(), 0);
    EXPECT_EQ(static_cast<std::size_t>(LineCount(app.Read("config/in/i.txt"))),
              CodeTable("engine/input.cpp").size());
    COutputConfig output;
    output.name = "o";
    ASSERT_EQ(output.Save(), 0);
    EXPECT_EQ(static_cast<std::size_t>(LineCount(app.Read("config/out/o.txt"))),
              CodeTable("engine/output_config.cpp").size());
}

} // namespace
