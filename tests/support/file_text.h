#pragma once
// Whole files as text, for tests that look into logs and written files.
#include <cstddef>
#include <string>
#include <vector>

// The lines as a file's text, each ended by a newline.
std::string FileOfLines(const std::vector<std::string>& lines);
// The file's bytes; empty when it cannot be read.
std::string FileText(const std::string& path);
// How often what stands in text (overlapping places counted).
std::size_t Occurrences(const std::string& text, const std::string& what);
