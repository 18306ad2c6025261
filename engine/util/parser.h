#pragma once
// Field tokenizer over one separator character, for the ';'- and ','-separated
// lists of the configuration. Fields count from 0. No shared state: use one
// instance per call site and thread.
#include <string>
#include <string_view>

class CParser {
public:
    explicit CParser(char separator = ',') : m_sep(separator) {}

    // Length of field n copied to out, or -1 (error set) when the text has
    // fewer than n separators. No quoting; an empty field gives "".
    int GetField(std::string_view text, int n, std::string& out);

    // Quote-aware: '"' toggles quoting and is never copied; the text's last
    // character is taken to be the line end and is not scanned.
    bool GetQuotedField(std::string_view text, int n, std::string& out);

    // Field n read as "%x" / "%d"; -1 and error -1 when missing or unreadable.
    int GetHexField(std::string_view text, int n);
    int GetIntField(std::string_view text, int n);
    // Field n read as "%f", rounded to four decimals; -1.0 on error.
    double GetFloatField(std::string_view text, int n);
    static double RoundFloat(double value);

    int GetError() const { return m_error; }
    int CountFields(std::string_view text) const;

private:
    char m_sep;
    int m_error = 0;
};
