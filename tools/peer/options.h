#pragma once
// Command-line helpers shared by the peer programs. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peer/encoder_server.h"

namespace peer {

// Whole decimal number within [low, high].
std::optional<long> ParseNumber(std::string_view text, long low, long high);
// Whole hexadecimal number within [0, high].
std::optional<long> ParseHexNumber(std::string_view text, long high);

// The value after the option argv[i] (i moves on to it); nullopt, said on
// stderr as "program: OPTION needs a value", when there is none.
std::optional<std::string> OptionValue(const char* program, int argc, char** argv, int& i);
// The same read as a whole number in [low, high]; a bad one is said as
// "program: bad value for OPTION: 'VALUE'".
std::optional<long> OptionNumber(const char* program, int argc, char** argv, int& i, long low, long high);

// The same read as a rate (0 < R <= 1e6 per second); a bad one is said as
// "program: bad rate".
std::optional<double> OptionRate(const char* program, int argc, char** argv, int& i);

// A device argument REST[/COUNT]: COUNT (1..250; 1 when absent) and REST.
bool SplitDeviceCount(std::string_view argument, std::string_view& rest, long& count, std::string& error);
// count loopback addresses from host on (the last part counts up); hosts
// outside 127.0.0.0/8 are refused.
bool LoopbackHosts(const std::string& host, long count, std::vector<std::string>& hosts, std::string& error);

// Sets one encoder option by key (mode, delay, code, ta-on-code, ta-on-mode, close,
// unsolicited, answer, addr, short); false with error for an unknown key or a bad value.
bool SetEncoderOption(EncoderOptions& options, std::string_view key, std::string_view value, std::string& error);

// Expands one encoder argument KIND[/COUNT][:PORT][,key=value...] into specs,
// starting from the given defaults.
bool ParseEncoderArgument(std::string_view argument, const EncoderOptions& defaults, std::vector<EncoderSpec>& specs,
                          std::string& error);

} // namespace peer
