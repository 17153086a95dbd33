// The words of a procedure call as the model reads them: the flags and valued options the script
// uses, and the positional words. Anything else is unknown to the model.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vc_model {

struct Words {
  std::set<std::string> flags;
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
  bool unknown = false;
  bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

inline Words parseWords(const std::vector<std::string>& args, const std::set<std::string>& flagNames,
                        const std::set<std::string>& valueNames) {
  Words words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (flagNames.count(word)) {
      words.flags.insert(word);
    } else if (valueNames.count(word) && i + 1 < args.size()) {
      words.values[word] = args[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      words.unknown = true;
    } else {
      words.positional.push_back(word);
    }
  }
  return words;
}

}  // namespace vc_model
