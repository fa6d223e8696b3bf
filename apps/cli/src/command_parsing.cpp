#include "command_tree_internal.hpp"

#include "command_words.hpp"

#include <brackfern/contracts/utf8.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>

namespace zidazavavide {
namespace {

constexpr const char* kHelpHint = "Run with --help for more information.\n";

// The command path shown in help and usage lines, e.g. "zidazavavide node init".
std::string path_of(const CLI::App& app) {
  const CLI::App* parent = app.get_parent();
  return parent == nullptr ? app.get_name() : path_of(*parent) + " " + app.get_name();
}

// What `zidazavavide --version` prints: the program's name and the version
// of the package it was built as.
std::string version_line() {
  return std::string(kProgramName) + " " + ZZV_VERSION + "\n";
}

std::vector<const CLI::App*> children_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

const CLI::App* find_child(const CLI::App& app, const std::string& name) {
  for (const CLI::App* child : children_of(app)) {
    if (child->get_name() == name) return child;
  }
  return nullptr;
}

std::vector<std::string> child_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* child : children_of(app)) names.push_back(child->get_name());
  return names;
}

}  // namespace

std::string help_text(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, path_of(app), CLI::AppFormatMode::Normal);
}

ParseExit usage_error(const CLI::App& app, const std::string& what) {
  return ParseExit{2, {}, what + "\n" + CLI::Formatter().make_usage(&app, path_of(app)) + kHelpHint};
}

const CommandTree::Argument* CommandTree::find_argument(const CLI::App& app, std::string_view name) const {
  for (const Argument& argument : arguments_) {
    if (argument.leaf == &app && argument.name == name) return &argument;
  }
  return nullptr;
}

// The long options `app` accepts, in declaration order, help last.
std::vector<std::string> CommandTree::option_names(const CLI::App& app) const {
  std::vector<std::string> names;
  for (const Argument& argument : arguments_) {
    if (argument.leaf == &app) names.push_back(argument.name);
  }
  names.emplace_back("--help");
  return names;
}

// The checks CLI11 cannot make, run over the words before CLI11 sees them,
// following the subcommands as CLI11 will: a flag given a value (`--yes=true`,
// `--help=1`, `-h=1`), an option without its value (at the end, or followed
// by a word that looks like an option), and an option or flag given twice.
// Words after a bare `--` are positional and left alone.
std::optional<ParseExit> CommandTree::check_option_words(const std::vector<std::string>& args) const {
  const CLI::App* app = &root_;
  std::vector<const Argument*> seen;
  const auto flag_with_value = [&](const std::string& flag) {
    return usage_error(*app, "the flag '" + flag + "' takes no value; write '" + flag + "' alone");
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word.starts_with("--")) {
      const std::size_t equals = word.find('=');
      const std::string name = word.substr(0, equals);
      if (name == "--help") {
        if (equals != std::string::npos) return flag_with_value(name);
        continue;
      }
      const Argument* argument = find_argument(*app, name);
      if (argument == nullptr) continue;  // not this command's: CLI11 reports it
      if (std::find(seen.begin(), seen.end(), argument) != seen.end()) {
        return usage_error(*app, std::string(argument->is_flag() ? "the flag '" : "the option '") +
                                     argument->spelled() + "' can be given only once");
      }
      seen.push_back(argument);
      if (argument->is_flag()) {
        if (equals != std::string::npos) return flag_with_value(name);
        continue;
      }
      if (equals != std::string::npos) continue;
      const std::string needs_value = "the option '" + argument->spelled() + "' needs a value";
      if (i + 1 == args.size()) return usage_error(*app, needs_value);
      const std::string& next = args[i + 1];
      if (looks_like_an_option(next)) {
        std::string message = needs_value;
        message.append("; to give it '").append(next).append("', write '").append(name).append("=").append(next);
        message.push_back('\'');
        return usage_error(*app, message);
      }
      ++i;  // the value, whatever it reads like
    } else if (word.starts_with("-h") && word.size() > 2) {
      // `-h=1`, `-hx`: CLI11 would take the -h and print help.
      return flag_with_value("-h");
    } else if (!looks_like_an_option(word)) {
      if (const CLI::App* child = find_child(*app, word)) app = child;
    }
  }
  return std::nullopt;
}

// Identifiers and other text arguments must be UTF-8; paths may hold any bytes.
std::optional<ParseExit> CommandTree::check_text_values(const CLI::App& leaf) const {
  for (const Argument& argument : arguments_) {
    if (argument.leaf != &leaf || !argument.text) continue;
    for (const std::string& value : argument.option->results()) {
      if (!brackfern::is_valid_utf8(value)) {
        return usage_error(leaf, "the value of '" + argument.spelled() + "' is not valid UTF-8");
      }
    }
  }
  return std::nullopt;
}

// Words that `app` has no use for, with the nearest subcommand or option
// when one of them looks like a slip of the keyboard.
ParseExit CommandTree::unexpected_words(const CLI::App& app, const std::vector<std::string>& words) const {
  const auto candidates = [&](const std::string& word) {
    return looks_like_an_option(word) ? option_names(app) : child_names(app);
  };
  return usage_error(app, extras_message(words) + suggestion_for(words, candidates));
}

const CLI::App& CommandTree::deepest_selected() const {
  const CLI::App* app = &root_;
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return *app;
}

bool CommandTree::is_group(const CLI::App& app) const {
  for (const CLI::App* group : groups_) {
    if (group == &app) return true;
  }
  return false;
}

ParseOutcome CommandTree::run_help(const HelpCommand& help) const {
  const CLI::App* target = help.app->get_parent();
  for (const std::string& topic : help.topics) {
    const CLI::App* next = find_child(*target, topic);
    if (next == nullptr) {
      const auto candidates = [&](const std::string&) { return child_names(*target); };
      return usage_error(*help.app,
                         "the subcommand '" + topic + "' wasn't recognized" + suggestion_for({topic}, candidates));
    }
    target = next;
  }
  return ParseExit{0, help_text(*target), {}};
}

// Turns the matched tree into the command value. CLI11 has already refused
// everything these checks could find; they stay as the last line of defence
// and report through the same channel as CLI11's own errors.
ParseOutcome CommandTree::take_selected() const {
  const CLI::App& selected = deepest_selected();
  for (const auto& [leaf, take] : leaves_) {
    if (leaf != &selected) continue;
    if (auto refused = check_text_values(selected)) return *refused;
    return take();
  }
  for (const HelpCommand& help : help_commands_) {
    if (help.app == &selected) return run_help(help);
  }
  if (is_group(selected)) return usage_error(selected, "a subcommand is required but one was not provided");
  return usage_error(selected, "the subcommand '" + selected.get_name() + "' wasn't recognized");
}

ParseOutcome CommandTree::parse(const std::vector<std::string>& args) {
  if (auto refused = check_option_words(args)) return *refused;
  const std::vector<std::string> words = with_empty_values_split(args);
  std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 consumes from the back
  try {
    root_.parse(reversed);
  } catch (const CLI::CallForVersion&) {
    return ParseExit{0, version_line(), {}};
  } catch (const CLI::Success&) {
    // -h or --help: the help of the command it was given to.
    return ParseExit{0, help_text(deepest_selected()), {}};
  } catch (const CLI::RequiredError& e) {
    const CLI::App& selected = deepest_selected();
    if (is_group(selected) && selected.get_subcommands().empty()) {
      // CLI11 checks for the missing subcommand before it complains about
      // words it did not recognise; those words are the real mistake.
      if (const auto unexpected = root_.remaining(true); !unexpected.empty()) {
        return unexpected_words(selected, unexpected);
      }
      // A group without its subcommand shows that group's help as the error.
      return ParseExit{2, {}, help_text(selected)};
    }
    return usage_error(selected, e.what());
  } catch (const CLI::ExtrasError&) {
    return unexpected_words(deepest_selected(), root_.remaining(true));
  } catch (const CLI::Error& e) {
    return usage_error(deepest_selected(), e.what());
  } catch (const std::exception& e) {
    return usage_error(root_, e.what());
  }
  return take_selected();
}

}  // namespace zidazavavide
