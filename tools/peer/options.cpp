/*
 * Parses command-line values for the peer programs. Numbers are accepted only when the whole text
 * parses and lies in range. Option readers advance the argument index and print their own stderr
 * messages. ParseEncoderArgument reads the kind, count, port and key=value options in that order,
 * applying the options through SetEncoderOption. It then expands the result into one spec per
 * count with consecutive ports.
 */
#include "tools/peer/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace peer {

std::optional<long> ParseNumber(std::string_view text, long low, long high)
{
    long value = 0;
    // from_chars rejects a leading '+' or spaces and reports overflow through ec. E.g. "12x" fails
    // because end stops at 'x', and "" fails outright.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<long> ParseHexNumber(std::string_view text, long high)
{
    // The prefix is dropped only when digits may follow. E.g. "0x" alone parses "0", stops at 'x'
    // and is refused. A negative value from a leading '-' is refused by the range check.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::string> OptionValue(const char* program, int argc, char** argv, int& i)
{
    // When the value is missing, i is left on the option itself.
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", program, argv[i]);
        return std::nullopt;
    }
    ++i;
    return std::string(argv[i]);
}

std::optional<long> OptionNumber(const char* program, int argc, char** argv, int& i, long low, long high)
{
    // The option name is saved before OptionValue moves i. A missing value was already reported
    // there, so only bad values are reported here.
    const char* option = argv[i];
    const auto value = OptionValue(program, argc, argv, i);
    const auto n = value ? ParseNumber(*value, low, high) : std::nullopt;
    if (value && !n)
        std::fprintf(stderr, "%s: bad value for %s: '%s'\n", program, option, value->c_str());
    return n;
}

std::optional<double> OptionRate(const char* program, int argc, char** argv, int& i)
{
    const auto value = OptionValue(program, argc, argv, i);
    char* end = nullptr;
    const double rate = value ? std::strtod(value->c_str(), &end) : 0;
    // end == c_str() catches text with no number, and *end != '\0' catches trailing text, e.g.
    // "5x".
    if (!value || end == value->c_str() || *end != '\0' || rate <= 0 || rate > 1e6) {
        std::fprintf(stderr, "%s: bad rate\n", program);
        return std::nullopt;
    }
    return rate;
}

bool SplitDeviceCount(std::string_view argument, std::string_view& rest, long& count, std::string& error)
{
    rest = argument;
    count = 1;
    // Only the first slash splits. E.g. "dev/3" gives "dev" and 3, while "dev/3/4" fails on "3/4".
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const auto n = ParseNumber(rest.substr(slash + 1), 1, 250);
        if (!n) {
            error = "bad device count in '" + std::string(argument) + "'";
            return false;
        }
        count = *n;
        rest = rest.substr(0, slash);
    }
    return true;
}

bool LoopbackHosts(const std::string& host, long count, std::vector<std::string>& hosts, std::string& error)
{
    in_addr first{};
    if (inet_pton(AF_INET, host.c_str(), &first) != 1 || (ntohl(first.s_addr) >> 24) != 127) {
        error = "not a loopback address: '" + host + "'";
        return false;
    }
    for (long i = 0; i < count; ++i) {
        in_addr a{};
        a.s_addr = htonl(ntohl(first.s_addr) + static_cast<uint32_t>(i));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, text, sizeof text);
        hosts.push_back(text);
    }
    return true;
}

bool SetEncoderOption(EncoderOptions& o, std::string_view key, std::string_view value, std::string& error)
{
    auto bad = [&] {
        error = "bad value for " + std::string(key) + ": '" + std::string(value) + "'";
        return false;
    };
    if (key == "mode" || key == "ta-on-mode") {
        auto mode = AnswerModeFromName(value);
        if (!mode)
            return bad();
        if (key == "mode")
            o.mode = *mode;
        else
            o.taOnMode = *mode;
        // Delay mode with no delay set gets 50 ms. E.g. "delay=0,mode=delay" ends with 50, while
        // "mode=delay,delay=0" ends with 0.
        if (*mode == AnswerMode::Delay && o.delayMs == 0)
            o.delayMs = 50;
    } else if (key == "delay") {
        auto v = ParseNumber(value, 0, 3600000);
        if (!v)
            return bad();
        o.delayMs = static_cast<int>(*v);
    } else if (key == "code") {
        auto v = ParseNumber(value, 0, 255);
        if (!v)
            return bad();
        o.ackCode = static_cast<uint8_t>(*v);
    } else if (key == "ta-on-code") {
        auto v = ParseNumber(value, 0, 255);
        if (!v)
            return bad();
        o.taOnCode = static_cast<int>(*v);
    } else if (key == "close") {
        auto v = ParseNumber(value, 0, 1000000000);
        if (!v)
            return bad();
        o.closeAfter = static_cast<int>(*v);
    } else if (key == "unsolicited") {
        auto v = ParseNumber(value, 0, 3600000);
        if (!v)
            return bad();
        o.unsolicitedMs = static_cast<int>(*v);
    } else if (key == "answer") {
        auto bytes = FromHex(value);
        // The answer must be 1 to 255 bytes of hex.
        if (!bytes || bytes->empty() || bytes->size() > 255)
            return bad();
        o.answer = *bytes;
    } else if (key == "addr") {
        auto v = ParseHexNumber(value, 0xFFFF);
        if (!v)
            return bad();
        o.answerAddress = static_cast<int>(*v);
    } else if (key == "short") {
        if (value != "0" && value != "1")
            return bad();
        o.shortFrames = value == "1";
    } else {
        error = "unknown encoder option '" + std::string(key) + "'";
        return false;
    }
    return true;
}

bool ParseEncoderArgument(std::string_view argument, const EncoderOptions& defaults, std::vector<EncoderSpec>& specs,
                          std::string& error)
{
    // head is the text up to the first comma, and rest is the comma-separated options after it.
    std::string_view head = argument.substr(0, argument.find(','));
    std::string_view rest = head.size() < argument.size() ? argument.substr(head.size() + 1) : std::string_view{};
    EncoderSpec spec;
    spec.options = defaults;
    long count = 1;
    // The kind ends at the first '/' or ':'. E.g. "tcp/3:7000,mode=delay" gives kind tcp, count 3
    // and port 7000.
    std::string_view kind = head.substr(0, head.find_first_of("/:"));
    if (kind == "tcp")
        spec.transport = Transport::Tcp;
    else if (kind == "udp")
        spec.transport = Transport::Udp;
    else if (kind == "pty")
        spec.transport = Transport::Pty;
    else {
        error = "unknown encoder kind in '" + std::string(argument) + "'";
        return false;
    }
    head.remove_prefix(kind.size());
    if (!head.empty() && head[0] == '/') {
        // Takes the text between '/' and ':', or everything after '/' when there is no port.
        std::string_view text = head.substr(1, head.find(':') == std::string_view::npos ? head.npos : head.find(':') - 1);
        auto v = ParseNumber(text, 1, 10000);
        if (!v) {
            error = "bad count in '" + std::string(argument) + "'";
            return false;
        }
        count = *v;
        head.remove_prefix(1 + text.size());
    }
    if (!head.empty() && head[0] == ':') {
        auto v = ParseNumber(head.substr(1), 0, 65535);
        // The whole range of ports must fit. E.g. port 65534 with count 3 would need 65536 and is
        // refused. A pty takes no port.
        if (!v || spec.transport == Transport::Pty || *v + count - 1 > 65535) {
            error = "bad port in '" + std::string(argument) + "'";
            return false;
        }
        spec.port = static_cast<int>(*v);
        // The port consumes the rest of head. Any trailing text already failed in ParseNumber.
        head = {};
    }
    if (!head.empty()) {
        error = "cannot read '" + std::string(argument) + "'";
        return false;
    }
    while (!rest.empty()) {
        std::string_view item = rest.substr(0, rest.find(','));
        rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : std::string_view{};
        std::size_t eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        // A key without '=' gets "1", so ",short" turns short frames on. Later keys override
        // earlier ones.
        std::string_view value = eq == std::string_view::npos ? std::string_view{"1"} : item.substr(eq + 1);
        if (!SetEncoderOption(spec.options, key, value, error))
            return false;
    }
    // specs grows only after everything parsed, so an error leaves it unchanged. Port 0 is copied
    // to every spec.
    for (long i = 0; i < count; ++i) {
        EncoderSpec one = spec;
        if (spec.port != 0)
            one.port = spec.port + static_cast<int>(i);
        specs.push_back(one);
    }
    return true;
}

} // namespace peer
