// A popup's choices as the effects declare them: one string of labels
// separated by '|', blanks around each label not part of it.
#ifndef HOST_CHOICE_LABELS_H
#define HOST_CHOICE_LABELS_H

#include <string>
#include <vector>

namespace fx {

// The first `count` labels of `names` (fewer when it holds fewer); none for null.
std::vector<std::string> ChoiceLabels(const char* names, int count);

}  // namespace fx

#endif
