// Texts the effects hand their host, read the one way every host side needs
// them: a popup's labels, the about text's summary line.
#ifndef HOST_EFFECT_TEXT_H
#define HOST_EFFECT_TEXT_H

#include <string>
#include <vector>

namespace fx {

// The first `count` labels of `names`, separated by '|', blanks around each
// label not part of it (fewer when it holds fewer); none for null.
std::vector<std::string> ChoiceLabels(const char* names, int count);

// The last line of an about text that is not empty (lines end in '\r').
std::string AboutSummary(const std::string& about);

}  // namespace fx

#endif
