// Small text helpers of the command line: names and labels match without regard
// to case or surrounding blanks.
#ifndef CLI_TEXT_H
#define CLI_TEXT_H

#include <algorithm>
#include <cctype>
#include <string>

namespace fx::cli {

inline std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

inline std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace fx::cli

#endif
