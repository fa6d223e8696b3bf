/*
 * Declares every command of the program as a CLI11 tree. Groups must be given one subcommand, and
 * leaves carry a Take callback that builds the command value from member fields the options write
 * into. Each add_* helper both registers with CLI11 and records what command_parsing.cpp needs:
 * groups_ for is_group, leaves_ for take_selected, help_commands_ for run_help, and arguments_ for
 * the word and UTF-8 checks. A Take runs only after root_.parse has filled the members of the same
 * tree, so the tree is built, parsed and read within one parse_command_line call.
 */
#include "command_tree.hpp"

#include "command_tree_internal.hpp"
#include "command_words.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zidazavavide {
namespace {

constexpr const char* kProgramAbout =
    "Quillmere managed-node agent — enrollment and signed service-bundle updates, nothing else";
constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr const char* kDefaultState = "node-state.json";
constexpr const char* kVersionFlag = "--version";
constexpr const char* kVersionAbout = "Print the version and exit";

}  // namespace

// Listing root_ in groups_ lets a bare invocation with no subcommand be answered with the root's
// help as the error, through the same RequiredError path as any group.
CommandTree::CommandTree() : root_(kProgramAbout, kProgramName) {
  root_.require_subcommand(1);
  groups_.push_back(&root_);
  // The program's own flag; `dev-cp bundle --version` is an option of that
  // command and unrelated.
  arguments_.push_back({&root_, kVersionFlag, {}, false, root_.set_version_flag(kVersionFlag, "", kVersionAbout)});

  CLI::App& node = add_group(root_, "node", "This node's own local identity and state file");
  {
    CLI::App& init = add_leaf(node, "init", "Create a fresh node identity and state file", [this]() -> ParseOutcome {
      NodeInit command = node_init_;
      // Whether the optional node id was given shows only in its count.
      if (node_init_node_id_option_->count() > 0) command.node_id = node_init_node_id_;
      return command;
    });
    add_state(init, node_init_.state);
    // The pointer is kept for the init callback, which checks the option's count.
    node_init_node_id_option_ = add_value(init, "--node-id", "NODE_ID", node_init_node_id_, ValueKind::Text);
    add_switch(init, "--force", node_init_.force);

    CLI::App& status = add_leaf(node, "status", "Print this node's enrollment and committed-bundle status",
                                [this]() -> ParseOutcome { return node_status_; });
    add_state(status, node_status_.state);
    add_switch(status, "--json", node_status_.json);
    add_help_command(node);
  }

  CLI::App& enroll = add_group(root_, "enroll",
                               "Enrollment with a control plane. `approve` and `revoke` only ever run at this node's "
                               "own console — see STATUS.md");
  {
    CLI::App& offer = add_leaf(enroll, "offer",
                               "Ingest a signed enrollment offer. Moves to `pending_owner_approval` at most — never "
                               "further",
                               [this]() -> ParseOutcome { return enroll_offer_; });
    // Positionals are added directly, not through add_value, so they get no Argument entry:
    // check_option_words never matches them and check_text_values never checks their bytes. The
    // empty type_name keeps a type label out of the help.
    offer.add_option("OFFER", enroll_offer_.offer)->required()->type_name("");
    add_state(offer, enroll_offer_.state);

    CLI::App& approve = add_leaf(enroll, "approve",
                                 "The only command that can enroll this node. Prompts at this console unless `--yes` "
                                 "pre-authorises non-interactively (e.g. a scripted local install)",
                                 [this]() -> ParseOutcome { return enroll_approve_; });
    add_state(approve, enroll_approve_.state);
    add_switch(approve, "--yes", enroll_approve_.yes);

    CLI::App& revoke =
        add_leaf(enroll, "revoke", "Withdraw enrollment. The previously-trusted control plane keeps no authority",
                 [this]() -> ParseOutcome { return enroll_revoke_; });
    add_state(revoke, enroll_revoke_.state);
    add_help_command(enroll);
  }

  CLI::App& bundle = add_group(root_, "bundle", "Admit and apply a signed service bundle");
  {
    CLI::App& apply = add_leaf(bundle, "apply",
                               "Run the full pipeline: admission → pre-check → apply → post-check → "
                               "commit-or-rollback",
                               [this]() -> ParseOutcome { return bundle_apply_; });
    apply.add_option("BUNDLE", bundle_apply_.bundle)->required()->type_name("");
    add_state(apply, bundle_apply_.state);
    add_required(apply, "--precheck", "PRECHECK", bundle_apply_.precheck);
    add_required(apply, "--postcheck", "POSTCHECK", bundle_apply_.postcheck);
    add_help_command(bundle);
  }

  CLI::App& audit = add_group(root_, "audit", "Inspect this node's tamper-evident local audit log");
  {
    CLI::App& show = add_leaf(audit, "show", "", [this]() -> ParseOutcome { return audit_show_; });
    add_state(show, audit_show_.state);
    add_switch(show, "--json", audit_show_.json);
    CLI::App& verify = add_leaf(audit, "verify", "", [this]() -> ParseOutcome { return audit_verify_; });
    add_state(verify, audit_verify_.state);
    add_switch(verify, "--json", audit_verify_.json);
    add_help_command(audit);
  }

  CLI::App& dev_cp = add_group(root_, "dev-cp",
                               "Offline test harness that plays a control plane, for exercising this CLI without a "
                               "second product or a network. NOT part of Quillmere's own trust surface");
  {
    CLI::App& keygen = add_leaf(dev_cp, "keygen", "Generate a fake control-plane signing key",
                                [this]() -> ParseOutcome { return dev_cp_keygen_; });
    add_required(keygen, "--control-plane-id", "CONTROL_PLANE_ID", dev_cp_keygen_.control_plane_id, ValueKind::Text);
    add_required(keygen, "--out", "OUT", dev_cp_keygen_.out);

    CLI::App& offer =
        add_leaf(dev_cp, "offer", "Mint a signed enrollment offer", [this]() -> ParseOutcome { return dev_cp_offer_; });
    add_required(offer, "--key", "KEY", dev_cp_offer_.key);
    add_required(offer, "--node-hint", "NODE_HINT", dev_cp_offer_.node_hint, ValueKind::Text);
    add_required(offer, "--out", "OUT", dev_cp_offer_.out);

    CLI::App& mint = add_leaf(
        dev_cp, "bundle", "Mint a signed service bundle, using the key id an earlier offer advertised",
        [this]() -> ParseOutcome {
          // The version is stored as text and parsed only here. The validator on the option has
          // already refused bad text during CLI11's parse, so this branch is a fallback that
          // reports through usage_error; "42" becomes 42.
          const auto version = parse_decimal_u64(dev_cp_bundle_version_);
          if (!version) {
            return usage_error(deepest_selected(), "--version: " + decimal_u64_problem(dev_cp_bundle_version_));
          }
          DevCpBundle command = dev_cp_bundle_;
          command.version = *version;
          return command;
        });
    add_required(mint, "--key", "KEY", dev_cp_bundle_.key);
    add_required(mint, "--offer", "OFFER", dev_cp_bundle_.offer);
    add_required(mint, "--node-id", "NODE_ID", dev_cp_bundle_.node_id, ValueKind::Text);
    // CLI11 treats an empty string returned by a validator as success, so decimal_u64_problem must
    // return "" for acceptable text.
    add_required(mint, "--version", "VERSION", dev_cp_bundle_version_)
        ->check(CLI::Validator([](std::string& text) { return decimal_u64_problem(text); }, ""));
    add_required(mint, "--services", "SERVICES", dev_cp_bundle_.services);
    add_required(mint, "--out", "OUT", dev_cp_bundle_.out);
    add_help_command(dev_cp);
  }

  // The root's help command is added last. run_help starts at its parent, root_, and walks the
  // topics, so `help node init` reaches the init leaf.
  add_help_command(root_);
}

// require_subcommand(1) makes CLI11 throw RequiredError when the group is given alone. parse then
// checks groups_ through is_group to show this group's help instead of CLI11's message.
CLI::App& CommandTree::add_group(CLI::App& parent, const std::string& name, const std::string& about) {
  CLI::App* group = parent.add_subcommand(name, about);
  group->require_subcommand(1);
  groups_.push_back(group);
  return *group;
}

// take_selected finds the callback by comparing this pointer with the deepest selected app, so
// each leaf must be registered exactly once.
CLI::App& CommandTree::add_leaf(CLI::App& group, const std::string& name, const std::string& about, Take take) {
  CLI::App* leaf = group.add_subcommand(name, about);
  leaves_.emplace_back(leaf, std::move(take));
  return *leaf;
}

// help_commands_ is a deque, so this element and its topics vector, which CLI11 writes into by
// reference, stay in place as later help commands are appended.
void CommandTree::add_help_command(CLI::App& group) {
  HelpCommand& help = help_commands_.emplace_back();
  help.app = group.add_subcommand("help", kHelpAbout);
  help.app->add_option("COMMAND", help.topics)->type_name("");
}

// The default is assigned before CLI11 sees the target, and capture_default_str shows it in help.
// The option goes in as ValueKind::Path, so its bytes are never checked for UTF-8.
void CommandTree::add_state(CLI::App& leaf, std::string& state) {
  state = kDefaultState;
  add_value(leaf, "--state", "STATE", state)->capture_default_str();
}

// A flag is present or absent. `--force=false` never reaches CLI11 (see
// check_option_words); refusing overrides keeps CLI11 from reading one anyway.
void CommandTree::add_switch(CLI::App& leaf, const std::string& name, bool& target) {
  // The entry has an empty value name, which makes Argument::is_flag true. check_option_words then
  // refuses `--name=value` and repeats of it.
  arguments_.push_back({&leaf, name, {}, false, leaf.add_flag(name, target)->disable_flag_override()});
}

CLI::Option* CommandTree::add_value(CLI::App& leaf, const std::string& name, const std::string& value_name,
                                    std::string& target, ValueKind kind) {
  CLI::Option* option = leaf.add_option(name, target)->type_name(value_name);
  // Only ValueKind::Text sets the text field. check_text_values reads that field after the parse
  // to require valid UTF-8 in each given value.
  arguments_.push_back({&leaf, name, value_name, kind == ValueKind::Text, option});
  return option;
}

CLI::Option* CommandTree::add_required(CLI::App& leaf, const std::string& name, const std::string& value_name,
                                       std::string& target, ValueKind kind) {
  // Going through add_value keeps required options in arguments_, so a missing value and a second
  // occurrence are still caught before CLI11 reads the words.
  return add_value(leaf, name, value_name, target, kind)->required();
}

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  try {
    // A fresh tree for each call: its members are the targets CLI11 writes into and holds pointers
    // to, and the Take callbacks read them before the tree is destroyed.
    CommandTree tree;
    return tree.parse(args);
  } catch (const std::exception& e) {
    // Building the tree cannot fail with the declarations above; should CLI11
    // ever refuse one, report it rather than let it escape.
    return ParseExit{2, {}, std::string("internal error: ") + e.what() + "\n"};
  }
}

}  // namespace zidazavavide
