/*
 * Picks a command by its first one or two words and runs it, and builds the usage text and the
 * answers to missing or unknown words from the same rows. Rows are scanned in table order and the
 * first match wins, so their order matters. A row without a run function adds usage text but is
 * never dispatched to. For an audited command, dispatch begins the record, checks standard output
 * and opens the trail before the command's function is called.
 */
#include "cli/entry/command_table.hpp"

#include <vector>

#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::string_view kGlobalOptions = "[global options] ";

// The group's command that answers a missing or unknown word with its usage
// line, or none.
const Command* usageCommand(std::span<const Command> table, std::string_view group) {
  for (const Command& c : table) {
    if (c.group == group && c.run != nullptr && c.missing == Missing::kUsage) return &c;
  }
  return nullptr;
}

// "missing users command: create, list, ..., or delete": every command of
// the group in the order of the table.
Error missingCommand(std::span<const Command> table, std::string_view group) {
  if (const Command* c = usageCommand(table, group)) return usageError(*c);
  std::vector<std::string_view> names;
  for (const Command& c : table) {
    if (c.group == group && c.run != nullptr) names.push_back(c.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The names create, list, delete come out as "create, list, or delete"; two names also keep
    // the comma, as in "create, or list".
    if (i > 0) list += i + 1 == names.size() ? ", or " : ", ";
    list += names[i];
  }
  return Error::make("missing " + std::string(group) + " command: " + list);
}

Error unknownCommand(std::span<const Command> table, std::string_view group, const std::string& word) {
  if (const Command* c = usageCommand(table, group)) return usageError(*c);
  return Error::make("unknown " + std::string(group) + " command " + quote(word));
}

}  // namespace

std::string Command::path() const {
  std::string p(group);
  if (!name.empty()) p.append(" ").append(name);
  return p;
}

std::string usageText(std::span<const Command> table) {
  std::string text = "Verdanel administration CLI\n\nUsage:\n";
  for (const Command& c : table) {
    if (!c.synopsis.empty()) text.append("  verdanel ").append(c.synopsis).append("\n");
  }
  return text + "\nGlobal options:";
}

Error usageError(const Command& cmd) {
  std::string_view synopsis = cmd.synopsis;
  // "[global options] db ping" becomes "db ping"; a synopsis shorter than the placeholder is
  // simply compared whole and kept.
  if (synopsis.substr(0, kGlobalOptions.size()) == kGlobalOptions) synopsis.remove_prefix(kGlobalOptions.size());
  return Error::make("usage: verdanel " + std::string(synopsis));
}

// The group's first row answers for the whole group, even a row without a run function, so
// differing needs further down are not seen.
Needs needsOf(std::span<const Command> table, std::string_view group) {
  for (const Command& c : table) {
    if (c.group == group) return c.needs;
  }
  return Needs::kDatabase;
}

Error dispatch(Application& app, const Context& ctx, const Config& cfg, store::AdminStore* st, const Words& words) {
  const std::string& group = words.at(0);
  const Command* found = nullptr;
  bool known = false;
  for (const Command& c : app.commands) {
    if (c.group != group) continue;
    // Set before the run check, so a group made up of usage rows alone still counts as known.
    known = true;
    if (c.run == nullptr) continue;
    // A row with an empty name matches whatever follows the group word, so placed above named rows
    // of its group it would hide them.
    if (c.name.empty() || (words.size() > 1 && c.name == words[1])) {
      found = &c;
      break;
    }
  }
  if (!known) return Error::make("unknown command " + quote(group) + "; run verdanel help");
  if (found == nullptr)
    return words.size() < 2 ? missingCommand(app.commands, group) : unknownCommand(app.commands, group, words[1]);
  // The words that selected the command are dropped: "users create -json" leaves "-json", while a
  // one-word command loses just its group word.
  const std::size_t used = found->name.empty() ? 1 : 2;
  Invocation call{app, ctx, cfg, *found, Words(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()), st};
  if (found->audited()) {
    app.audit.begin(found->path());
    // What a change prints (a generated password, a token) must be able to
    // reach the operator before anything is changed.
    if (auto err = app.stdOut->usable()) return err;
    // Must follow begin, since the trail is opened for a record already begun; an error here
    // returns without running the command.
    if (auto err = app.openAuditTrail(cfg)) return err;
  }
  return found->run(call);
}

}  // namespace verdanel::cli
