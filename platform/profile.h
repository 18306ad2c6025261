#pragma once
// INI files read with the rules of Windows profiles (section and key names
// case-insensitive, first match wins, values trimmed and unquoted; an empty
// value is "", not the default). Every call reads the file afresh, so edits
// take effect without a restart. Any thread.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

std::string ProfileString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize = 256);

// Decimal value of the key (optional sign, leading digits; 0 when none);
// the default when the key is missing.
int ProfileInt(const std::string& path, const std::string& section,
               const std::string& key, int defaultValue);

// Every key=value pair of a section in file order (values as ProfileString gives them).
std::vector<std::pair<std::string, std::string>> ProfileSection(const std::string& path,
                                                                const std::string& section);

// The lines of a section as they stand (trimmed; empty lines and ';'
// comments left out), for sections that list values rather than keys. As
// with a section read into a buffer of bufferSize bytes, where each line
// takes its length plus one: lines that do not fit whole are left out and
// `cut` tells so.
std::vector<std::string> ProfileSectionLines(const std::string& path, const std::string& section,
                                             std::size_t bufferSize, bool* cut = nullptr);

// Writes or replaces one key (the user profile's recent-file list and settings).
bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value);

// The framework profile that stood in the registry:
// $XDG_CONFIG_HOME/Local AppWizard-Generated Applications/ZELK_IP.ini
// (~/.config/... when the variable is unset).
std::string UserProfilePath();

} // namespace platform
