/*
 * Goes through the command line after the pattern and records a finding, with a note on what to
 * write instead, for arguments that are ignored or read differently than they look. CheckArguments
 * sorts each argument from index 2 on: switches go to CheckSwitch, slash forms on a non-Windows
 * host get their own finding, and the rest are gathered as extras. Repeated -o switches and extras
 * are reported once each, after the loop, because their messages need the totals. The only output
 * is what is added to the caller's findings.
 */
#include "check/arguments.h"

#include <algorithm>
#include <string_view>

#include "cmdline.h"

namespace zoknit {

namespace {

bool IsSwitch(std::string_view arg, const HostRules& rules) {
  // The empty test must come first: CheckSwitch reads arg[0] unchecked, relying on this having
  // passed.
  return !arg.empty() && IsSwitchChar(arg[0], rules);
}

bool Begins(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The long spelling of -o that other tools take.
constexpr std::string_view kLongOutput = "--output=";

// A switch as zoknit reads it: the two-letter prefix, case and all, and nothing more.
void CheckSwitch(const std::vector<std::string>& args, std::size_t i, const HostRules& rules,
                 Findings& findings) {
  const std::string& arg = args[i];
  // The min keeps substr in range for a lone "-", which then has letter 0 and ends up reported as
  // an ignored switch.
  std::string_view rest = std::string_view(arg).substr(std::min<std::size_t>(2, arg.size()));
  char lead = arg[0];
  char letter = arg.size() > 1 ? arg[1] : 0;
  std::string sep(1, rules.separator);
  if (letter == 'o') {
    if (rest.empty()) {
      Finding* f = findings.Add(FindingId::kEmptyO,
                                Quoted(arg) + " with nothing after it: zoknit writes every page "
                                "into " + Quoted(sep) + ", the root folder");
      AddNote(f, "the root folder holds the system's own folders");
      // The same following argument is skipped by CheckArguments, so it isn't also counted as an
      // extra; the two conditions must stay in step.
      if (i + 1 < args.size() && !IsSwitch(args[i + 1], rules)) {
        AddNote(f, "the folder after the blank is ignored: write " + std::string(1, lead) + "o" +
                       args[i + 1] + " in one piece");
      } else {
        AddNote(f, "write -oFOLDER in one piece");
      }
    } else if (rest[0] == '=') {
      AddNote(findings.Add(FindingId::kOddSwitch,
                           MessageOf(FindingId::kOddSwitch, 0, {Quoted(rest), Quoted(arg)})),
              "write -o" + std::string(rest.substr(1)));
    } else if (Begins(rest, "utput") || Begins(rest, "ut=")) {
      AddNote(findings.Add(FindingId::kOddSwitch,
                           MessageOf(FindingId::kOddSwitch, 1, {Quoted(arg), Quoted(rest)})),
              "write -oFOLDER");
    }
    return;
  }
  if (letter == 'v' || letter == 'd') {
    if (!rest.empty()) {
      AddNote(findings.Add(FindingId::kIgnoredSwitch,
                           MessageOf(FindingId::kIgnoredSwitch, 0,
                                     {Quoted(arg), std::string(1, letter)})),
              "write each switch on its own");
    }
    return;
  }
  Finding* f = findings.Add(FindingId::kIgnoredSwitch,
                            MessageOf(FindingId::kIgnoredSwitch, 1, {Quoted(arg)}));
  AddNote(f, "it knows only -oFOLDER (in one piece), -v and -d, in small letters");
  if (Begins(arg, kLongOutput)) AddNote(f, "write -o" + arg.substr(kLongOutput.size()));
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "-Odocs" yields the advice
  // "write -odocs".
  if (letter == 'O' || letter == 'V' || letter == 'D') {
    AddNote(f, "write -" + std::string(1, static_cast<char>(letter | 0x20)) + std::string(rest));
  }
}

}  // namespace

void CheckArguments(const std::vector<std::string>& args, const HostRules& rules,
                    Findings& findings) {
  std::vector<std::string> extra;
  std::vector<std::string> outs;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsSwitch(arg, rules)) {
      CheckSwitch(args, i, rules, findings);
      if (arg.size() >= 2 && arg[1] == 'o') outs.push_back(arg);
    } else if (!rules.windows && arg.size() >= 2 && arg[0] == '/' &&
               arg.find_first_of("/.", 1) == std::string::npos &&
               (arg[1] == 'o' || arg[1] == 'v' || arg[1] == 'd')) {
      AddNote(findings.Add(FindingId::kIgnoredSwitch,
                           MessageOf(FindingId::kIgnoredSwitch, 2, {Quoted(arg)})),
              "write -" + arg.substr(1));
    } else if (i > 2 && args[i - 1].size() == 2 && IsSwitch(args[i - 1], rules) &&
               args[i - 1][1] == 'o') {
      continue;  // the folder meant for a lone -o (/o on Windows): reported with it
    } else {
      extra.push_back(arg);
    }
  }
  if (outs.size() > 1) {
    AddNote(findings.Add(FindingId::kOddSwitch,
                         MessageOf(FindingId::kOddSwitch, 2,
                                   {std::to_string(outs.size()), Quoted(outs.back())})),
            "give one");
  }
  if (!extra.empty()) {
    std::string list;
    // Names at most three; with five extras the message still gives the count 5 and ends the list
    // in ", ...".
    for (std::size_t i = 0; i < extra.size() && i < 3; ++i) list += (i ? ", " : "") + Quoted(extra[i]);
    if (extra.size() > 3) list += ", ...";
    AddNote(findings.Add(FindingId::kExtraArgument,
                         "zoknit ignores " + std::to_string(extra.size()) +
                             (extra.size() == 1 ? " argument" : " arguments") +
                             " after the pattern (" + list + ")"),
            "it takes only its first argument as the pattern; if the shell expanded an unquoted "
            "pattern, quote it (" + Quoted(args[1]) + " is what zoknit gets)");
  }
}

}  // namespace zoknit
