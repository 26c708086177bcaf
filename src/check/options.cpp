#include "check/options.h"

#include <optional>
#include <string_view>

#include "check/error_line.h"

namespace zoknit {

namespace {

// A wrong value: said with the help's pointer; false, as an option's reader returns then.
bool WrongValue(std::string_view what, std::string_view value) {
  PrintErrorLine(std::string(what) + " '" + std::string(value) + "'; see zoknit-check --help");
  return false;
}

// A value that must not be empty; false, said, when it is.
bool Named(std::string_view value, std::string* into, std::string_view needs) {
  *into = value;
  if (!value.empty()) return true;
  PrintErrorLine(needs);
  return false;
}

// The lowest status that --fail-on=LEVEL lets through: error 2, warning 1, never none.
std::optional<int> ParseFailOn(std::string_view level) {
  if (level == "error") return 2;
  if (level == "warning") return 1;
  if (level == "never") return 3;
  return std::nullopt;
}

// An option: a name ending in "=" takes the rest of the argument as its value, any other is
// the whole argument. Its reader returns false on a wrong value, said on standard error.
struct Option {
  std::string_view name;
  OptionsRead stop;  // kCheck: read on; kHelp, kVersion: the option ends the reading
  bool (*read)(std::string_view value, CheckOptions* options);
};

constexpr Option kOptions[] = {
    {"--help", OptionsRead::kHelp, nullptr},
    {"--version", OptionsRead::kVersion, nullptr},
    {"--json", OptionsRead::kCheck,
     [](std::string_view, CheckOptions* o) {
       o->format = Format::kJson;
       return true;
     }},
    {"--format=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       std::optional<Format> named = ParseFormat(value);
       if (!named) return WrongValue("no format is named", value);
       o->format = *named;
       return true;
     }},
    {"--fail-on=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       std::optional<int> level = ParseFailOn(value);
       if (!level) return WrongValue("--fail-on takes error, warning or never, not", value);
       o->fail_from = *level;
       return true;
     }},
    {"-q", OptionsRead::kCheck,
     [](std::string_view, CheckOptions* o) {
       o->quiet = true;
       return true;
     }},
    {"--depfile=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       return Named(value, &o->depfile, "--depfile= needs a file name");
     }},
    {"--depfile-target=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       return Named(value, &o->depfile_target, "--depfile-target= needs a target");
     }},
    {"--pages-using=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       return Named(value, &o->views.pages_using, "--pages-using= needs a file name");
     }},
    {"--graph=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       return Named(value, &o->views.graph, "--graph= needs a file name");
     }},
    {"--findings-in=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       return Named(value, &o->views.findings_in, "--findings-in= needs a file name");
     }},
    {"--stdin-filename=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       return Named(value, &o->views.stdin_filename, "--stdin-filename= needs a file name");
     }},
    {"--ignore=", OptionsRead::kCheck,
     [](std::string_view value, CheckOptions* o) {
       std::optional<FindingId> id = ParseFindingId(value);
       if (!id) return WrongValue("no finding has the id", value);
       o->ignored.push_back(*id);
       return true;
     }},
};

// The option that `arg` is, its value in `*value`; nullptr when it is none (it is zoknit's).
const Option* Find(std::string_view arg, std::string_view* value) {
  for (const Option& option : kOptions) {
    bool takes_value = option.name.back() == '=';
    if (takes_value ? arg.substr(0, option.name.size()) == option.name : arg == option.name) {
      *value = arg.substr(option.name.size());
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

OptionsRead ReadOptions(const std::vector<std::string>& args, CheckOptions* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view value;
    const Option* option = i == 0 ? nullptr : Find(args[i], &value);
    if (option == nullptr) {
      options->zoknit_args.push_back(args[i]);
    } else if (option->stop != OptionsRead::kCheck) {
      return option->stop;
    } else if (!option->read(value, options)) {
      return OptionsRead::kWrong;
    }
  }
  if (options->depfile.empty() && !options->depfile_target.empty()) {
    PrintErrorLine("--depfile-target needs --depfile=FILE");
    return OptionsRead::kWrong;
  }
  return OptionsRead::kCheck;
}

}  // namespace zoknit
