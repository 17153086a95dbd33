/*
 * Splits the arguments of an SQL call into options and positional words in one left-to-right pass.
 * vaskmereCmdParseArgs clears the outputs, allocates the positional arrays and runs an ArgReader,
 * whose index_ is shared by the main loop and the option readers so that a value taken from the
 * next argument is not read again as a word. Results point into the text of the SQL values and are
 * not copied. A failure sets the context's error and stops the pass.
 */
#include "vc/cmd_args.h"

#include <cstring>

#include "vc/cmd_errors.h"

namespace {

constexpr const char* kNulBytesMessage = "command arguments may not contain NUL bytes";

// Walks the arguments once; every error sets the context's error and returns its code.
class ArgReader {
 public:
  ArgReader(sqlite3_context* context, int argc, sqlite3_value** argv, const VaskmereCmdOption* options,
            int optionCount, bool clusters, VaskmereCmdArgs* args)
      : context_(context), argc_(argc), argv_(argv), options_(options), optionCount_(optionCount),
        clusters_(clusters), args_(args) {}

  int run() {
    bool optionsEnded = false;
    for (index_ = 0; index_ < argc_; ++index_) {
      const char* word = nullptr;
      int rc = cmdValueText(context_, argv_[index_], &word);
      if (rc != SQLITE_OK) return rc;
      if (word == nullptr) continue;
      // A lone - counts as a positional word, and after -- so does every word, so -- followed by
      // -m yields the positional word -m.
      if (optionsEnded || word[0] != '-' || word[1] == '\0') {
        appendPositional(word);
      } else if (std::strcmp(word, "--") == 0) {
        optionsEnded = true;
      } else if (word[1] == '-') {
        rc = readLongOption(word);
      } else {
        rc = readShortOptions(word);
      }
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

 private:
  void appendPositional(const char* word) {
    // Needs no bounds check: the arrays hold argc entries and each argument is appended at most
    // once.
    args_->values[args_->count] = argv_[index_];
    args_->texts[args_->count] = word;
    ++args_->count;
  }

  // A repeated option overwrites its earlier value, so the last one wins; a flag passes null and
  // leaves the value pointer alone.
  static void mark(const VaskmereCmdOption& option, const char* value) {
    if (option.seen != nullptr) *option.seen = 1;
    if (option.value != nullptr && value != nullptr) *option.value = value;
  }

  // The next argument as the option's value. A missing or NULL argument is a missing value.
  int takeNextValue(const VaskmereCmdOption& option, const char* displayName) {
    const char* value = nullptr;
    // The next argument is taken whatever it looks like, so -m followed by -- gives the value --.
    if (index_ + 1 < argc_) {
      int rc = cmdValueText(context_, argv_[index_ + 1], &value);
      if (rc != SQLITE_OK) return rc;
    }
    if (value == nullptr) {
      vaskmereCmdResultMissingOptionValue(context_, displayName);
      return SQLITE_ERROR;
    }
    ++index_;
    mark(option, value);
    return SQLITE_OK;
  }

  int readLongOption(const char* word) {
    const char* name = word + 2;
    const char* equals = std::strchr(name, '=');
    const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
    const VaskmereCmdOption* option = nullptr;
    for (int i = 0; i < optionCount_ && option == nullptr; ++i) {
      const char* longName = options_[i].longName;
      // Lengths are compared too: for --message=x the name is the 7 characters before the equals
      // sign, and a shortened --mess does not match message.
      if (longName != nullptr && std::strlen(longName) == nameLength && std::memcmp(longName, name, nameLength) == 0) {
        option = &options_[i];
      }
    }
    if (option == nullptr || (option->takesValue == 0 && equals != nullptr)) {
      vaskmereCmdResultUnknownOption(context_, word);
      return SQLITE_ERROR;
    }
    return cmdSetOption(*option, equals != nullptr ? equals + 1 : nullptr);
  }

  // A long option: a flag, or a value given inline or, when that is absent or empty, by the next word.
  int cmdSetOption(const VaskmereCmdOption& option, const char* inlineValue) {
    if (option.takesValue == 0) {
      mark(option, nullptr);
      return SQLITE_OK;
    }
    if (inlineValue != nullptr && inlineValue[0] != '\0') {
      mark(option, inlineValue);
      return SQLITE_OK;
    }
    return takeNextValue(option, option.longName);
  }

  const VaskmereCmdOption* findShort(char letter) const {
    for (int i = 0; i < optionCount_; ++i) {
      if (options_[i].shortName != 0 && options_[i].shortName == letter) return &options_[i];
    }
    return nullptr;
  }

  int readShortOptions(const char* word) {
    // Reading word[2] stays in bounds because run sends only words with a character after the
    // dash. Without clusters even an attached value such as -mx is refused.
    if (!clusters_ && word[2] != '\0') {
      vaskmereCmdResultUnknownOption(context_, word);
      return SQLITE_ERROR;
    }
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
      const VaskmereCmdOption* option = findShort(*letter);
      if (option == nullptr) {
        const char unknown[3] = {'-', *letter, '\0'};
        vaskmereCmdResultUnknownOption(context_, unknown);
        return SQLITE_ERROR;
      }
      if (option->takesValue == 0) {
        mark(*option, nullptr);
        continue;
      }
      // With clusters and m taking a value, -amx marks a and gives m the text x, while -am leaves
      // nothing after m and takes the next argument.
      if (option->takesValue == 1 && letter[1] != '\0') {
        mark(*option, letter + 1);
        return SQLITE_OK;
      }
      const char shortName[2] = {*letter, '\0'};
      int rc = takeNextValue(*option, option->longName != nullptr ? option->longName : shortName);
      // For other non-zero takesValue the walk goes on, and a further such letter takes the
      // argument after that.
      if (rc != SQLITE_OK || option->takesValue == 1) return rc;
    }
    return SQLITE_OK;
  }

  sqlite3_context* context_;
  const int argc_;
  sqlite3_value** argv_;
  const VaskmereCmdOption* options_;
  const int optionCount_;
  const bool clusters_;
  VaskmereCmdArgs* args_;
  int index_ = 0;
};

}  // namespace

int cmdValueText(sqlite3_context* context, sqlite3_value* value, const char** text) {
  *text = nullptr;
  if (sqlite3_value_type(value) == SQLITE_NULL) return SQLITE_OK;
  // The text call comes first because it may convert the value to UTF-8; the byte count then
  // refers to that same text.
  const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (bytes == nullptr) {
    sqlite3_result_error_nomem(context);
    return SQLITE_NOMEM;
  }
  // strlen stops at the first zero byte, so a result below the byte count reveals one inside: a,
  // NUL, b gives 1 against 3.
  if (std::strlen(bytes) != static_cast<size_t>(sqlite3_value_bytes(value))) {
    sqlite3_result_error(context, kNulBytesMessage, -1);
    return SQLITE_ERROR;
  }
  *text = bytes;
  return SQLITE_OK;
}

int vaskmereCmdParseArgs(sqlite3_context* context, int argc, sqlite3_value** argv, const VaskmereCmdOption* options,
                         int optionCount, int flags, VaskmereCmdArgs* args) {
  for (int i = 0; i < optionCount; ++i) {
    if (options[i].seen != nullptr) *options[i].seen = 0;
    if (options[i].value != nullptr) *options[i].value = nullptr;
  }
  *args = VaskmereCmdArgs{};
  if (argc <= 0) return SQLITE_OK;
  args->values = static_cast<sqlite3_value**>(sqlite3_malloc64(sizeof(sqlite3_value*) * argc));
  args->texts = static_cast<const char**>(sqlite3_malloc64(sizeof(const char*) * argc));
  int rc = SQLITE_NOMEM;
  if (args->values == nullptr || args->texts == nullptr) {
    sqlite3_result_error_nomem(context);
  } else {
    rc = ArgReader(context, argc, argv, options, optionCount, (flags & kCmdAllowClusters) != 0, args).run();
  }
  // Also covers the case where one array was allocated and the other not, since sqlite3_free
  // ignores null. Option outputs set before the failure stay set.
  if (rc != SQLITE_OK) vaskmereCmdArgsClear(args);
  return rc;
}

void vaskmereCmdArgsClear(VaskmereCmdArgs* args) {
  if (args == nullptr) return;
  sqlite3_free(args->values);
  sqlite3_free(static_cast<void*>(args->texts));
  *args = VaskmereCmdArgs{};
}

void vaskmereCmdResultUnknownOption(sqlite3_context* context, const char* option) {
  vaskmereResultErrorf(context, "unknown option `%s`", option);
}

void vaskmereCmdResultMissingOptionValue(sqlite3_context* context, const char* name) {
  vaskmereResultErrorf(context, "no value for option `%s'", name);
}
