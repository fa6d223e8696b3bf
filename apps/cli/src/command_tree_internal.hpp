#pragma once

// What the command tree's two sources share: command_tree.cpp declares the
// commands and their arguments, command_parsing.cpp reads a command line
// against them.

#include "command_tree.hpp"

#include <CLI/CLI.hpp>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidazavavide {

inline constexpr const char* kProgramName = "zidazavavide";

// The help of `app` (the text of `--help` given to it).
[[nodiscard]] std::string help_text(const CLI::App& app);
// A usage error of `app`: `what`, then its usage line and the hint to ask for help.
[[nodiscard]] ParseExit usage_error(const CLI::App& app, const std::string& what);

// Holds the CLI11 tree and the storage its options write into. Built afresh
// for every parse; not copyable because CLI11 keeps pointers into it.
class CommandTree {
 public:
  CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  [[nodiscard]] ParseOutcome parse(const std::vector<std::string>& args);

 private:
  using Take = std::function<ParseOutcome()>;
  struct HelpCommand {
    CLI::App* app = nullptr;
    std::vector<std::string> topics;
  };
  // A long option of a leaf as the tree declares it. A flag has no value name.
  struct Argument {
    const CLI::App* leaf = nullptr;
    std::string name;        // "--state"
    std::string value_name;  // "STATE"; empty for a flag
    bool text = false;       // its value must be valid UTF-8
    const CLI::Option* option = nullptr;

    [[nodiscard]] bool is_flag() const { return value_name.empty(); }
    // The argument as the command line spells it: "--state <STATE>", "--force".
    [[nodiscard]] std::string spelled() const { return is_flag() ? name : name + " <" + value_name + ">"; }
  };
  enum class ValueKind { Path, Text };

  CLI::App& add_group(CLI::App& parent, const std::string& name, const std::string& about);
  CLI::App& add_leaf(CLI::App& group, const std::string& name, const std::string& about, Take take);
  void add_help_command(CLI::App& group);
  void add_state(CLI::App& leaf, std::string& state);
  void add_switch(CLI::App& leaf, const std::string& name, bool& target);
  CLI::Option* add_value(CLI::App& leaf, const std::string& name, const std::string& value_name, std::string& target,
                         ValueKind kind = ValueKind::Path);
  CLI::Option* add_required(CLI::App& leaf, const std::string& name, const std::string& value_name, std::string& target,
                            ValueKind kind = ValueKind::Path);

  [[nodiscard]] const Argument* find_argument(const CLI::App& app, std::string_view name) const;
  [[nodiscard]] std::vector<std::string> option_names(const CLI::App& app) const;
  [[nodiscard]] std::optional<ParseExit> check_option_words(const std::vector<std::string>& args) const;
  [[nodiscard]] std::optional<ParseExit> check_text_values(const CLI::App& leaf) const;
  [[nodiscard]] ParseExit unexpected_words(const CLI::App& app, const std::vector<std::string>& words) const;
  [[nodiscard]] const CLI::App& deepest_selected() const;
  [[nodiscard]] bool is_group(const CLI::App& app) const;
  [[nodiscard]] ParseOutcome take_selected() const;
  [[nodiscard]] ParseOutcome run_help(const HelpCommand& help) const;

  CLI::App root_;
  std::vector<const CLI::App*> groups_;
  std::vector<std::pair<const CLI::App*, Take>> leaves_;
  std::deque<HelpCommand> help_commands_;  // deque: CLI11 holds pointers to the topics
  std::vector<Argument> arguments_;

  NodeInit node_init_;
  std::string node_init_node_id_;
  CLI::Option* node_init_node_id_option_ = nullptr;
  NodeStatus node_status_;
  EnrollOffer enroll_offer_;
  EnrollApprove enroll_approve_;
  EnrollRevoke enroll_revoke_;
  BundleApply bundle_apply_;
  AuditShow audit_show_;
  AuditVerify audit_verify_;
  DevCpKeygen dev_cp_keygen_;
  DevCpOffer dev_cp_offer_;
  DevCpBundle dev_cp_bundle_;
  std::string dev_cp_bundle_version_;
};

}  // namespace zidazavavide
