/*
 * Cuts up the two kinds of packed text an effect supplies, popup labels at '|' and about text at
 * '\r'. Neither function keeps state, and both return copies of the pieces.
 */
#include "host/effect_text.h"

namespace fx {

std::vector<std::string> ChoiceLabels(const char* names, int count)
{
    std::vector<std::string> labels;
    if (names == nullptr) {
        return labels;
    }
    const std::string all = names;
    std::size_t start = 0;
    // A count of zero or less gives no labels. A blank piece still takes its place, so "A| |B"
    // with count 3 gives "A", "" and "B" and later labels keep their position.
    while (static_cast<int>(labels.size()) < count) {
        const auto bar = all.find('|', start);
        const std::string piece = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        const auto first = piece.find_first_not_of(' ');
        const auto last = piece.find_last_not_of(' ');
        labels.push_back(first == std::string::npos ? std::string() : piece.substr(first, last - first + 1));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return labels;
}

std::string AboutSummary(const std::string& about)
{
    std::string line;
    std::size_t start = 0;
    while (start <= about.size()) {
        const auto cr = about.find('\r', start);
        const std::string piece = about.substr(start, cr == std::string::npos ? cr : cr - start);
        if (!piece.empty()) {
            line = piece;
        }
        if (cr == std::string::npos) {
            break;
        }
        start = cr + 1;
    }
    return line;
}

}  // namespace fx
