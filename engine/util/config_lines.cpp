#include "engine/util/config_lines.h"

#include <cstdlib>

#include "engine/util/utils.h"
#include "platform/line_reader.h"

bool ConfigLineSource::Text(std::string& field, std::size_t maxChars)
{
    std::string line;
    if (!platform::ReadConfigLine(file, line, maxChars))
        return false;
    field = std::move(line);
    return true;
}

bool ConfigLineSource::Number(int& field)
{
    std::string line;
    if (!platform::ReadConfigLine(file, line, numberChars))
        return false;
    field = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
    return true;
}

bool ConfigLineSource::Hex(int& field)
{
    std::string line;
    if (!platform::ReadConfigLine(file, line, numberChars))
        return false;
    field = HexTextToInt(line);
    return true;
}

bool ConfigLineSource::Flag(bool& field)
{
    int v = 0;
    if (!Number(v))
        return false;
    field = v == 1;
    return true;
}
