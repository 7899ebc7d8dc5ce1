#include "cli/command_table.hpp"

#include <array>

#include "cli/commands.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::string_view kGlobalOptions = "[global options] ";

// The usage text keeps the order in which the commands came: the later
// ones follow the first set, whose lines and messages stay as they were.
constexpr std::array kCommands{
    Command{"users", "create",
            "[global options] users create --name NAME --email EMAIL (--active|--invite) [--role ROLE] [options]",
            createUser, Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"users", "list", "[global options] users list", listUsers, Needs::kDatabase, Missing::kNamed,
            Options::kOwn},
    Command{"users", "show", "[global options] users show --email EMAIL", showUser, Needs::kDatabase, Missing::kNamed,
            Options::kOwn},
    Command{"users", "activate", "[global options] users activate|deactivate --email EMAIL", activateUser,
            Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"users", "deactivate", "", deactivateUser, Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"users", "invite", "[global options] users invite --email EMAIL [--send-email]", inviteUser,
            Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"users", "reset-password", "[global options] users reset-password --email EMAIL [options]", resetPassword,
            Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"users", "set-role", "[global options] users set-role --email EMAIL --role ROLE", setUserRole,
            Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"gardens", "add-user", "[global options] gardens add-user --garden-id ID --email EMAIL [--role ROLE]",
            addGardenMember, Needs::kDatabase, Missing::kNamed, Options::kOwn},
    Command{"db", "ping", "[global options] db ping", pingDatabase, Needs::kDatabase, Missing::kUsage, Options::kNone},
    Command{"demo", "reset", "--yes demo reset --password-stdin [--name NAME] [--email EMAIL]", resetDemo,
            Needs::kDatabase, Missing::kUsage, Options::kOwn},
    Command{"version", "", "[global options] version", printVersion, Needs::kNothing, Missing::kUsage, Options::kNone},
    Command{"users", "list", "[global options] users list [--active|--inactive] [--role ROLE] [--search TEXT]", nullptr,
            Needs::kDatabase, Missing::kUnnamed, Options::kOwn},
    Command{"users", "delete", "[global options] users delete --email EMAIL", deleteUser, Needs::kDatabase,
            Missing::kUnnamed, Options::kOwn},
    Command{"gardens", "list", "[global options] gardens list", listGardens, Needs::kDatabase, Missing::kUnnamed,
            Options::kOwn},
    Command{"gardens", "members", "[global options] gardens members --garden-id ID", listGardenMembers,
            Needs::kDatabase, Missing::kUnnamed, Options::kOwn},
    Command{"gardens", "remove-user", "[global options] gardens remove-user --garden-id ID --email EMAIL",
            removeGardenMember, Needs::kDatabase, Missing::kUnnamed, Options::kOwn},
    Command{"mail", "test", "[global options] mail test --to EMAIL", testMail, Needs::kNothing, Missing::kNamed,
            Options::kOwn},
};

// The group's command that answers a missing or unknown word with its usage
// line, or none.
const Command* usageCommand(std::string_view group) {
  for (const Command& c : kCommands) {
    if (c.group == group && c.run != nullptr && c.missing == Missing::kUsage) return &c;
  }
  return nullptr;
}

// "missing users command: create, list, ..., or set-role".
Error missingCommand(std::string_view group) {
  if (const Command* c = usageCommand(group)) return usageError(*c);
  std::vector<std::string_view> names;
  for (const Command& c : kCommands) {
    if (c.group == group && c.run != nullptr && c.missing == Missing::kNamed) names.push_back(c.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? ", or " : ", ";
    list += names[i];
  }
  return Error::make("missing " + std::string(group) + " command: " + list);
}

Error unknownCommand(std::string_view group, const std::string& word) {
  if (const Command* c = usageCommand(group)) return usageError(*c);
  return Error::make("unknown " + std::string(group) + " command " + quote(word));
}

}  // namespace

std::string Command::path() const {
  std::string p(group);
  if (!name.empty()) p.append(" ").append(name);
  return p;
}

std::string Invocation::path() const { return cmd.path(); }

std::span<const Command> commandTable() { return kCommands; }

std::string usageText() {
  std::string text = "Verdanel administration CLI\n\nUsage:\n";
  for (const Command& c : kCommands) {
    if (!c.synopsis.empty()) text.append("  verdanel ").append(c.synopsis).append("\n");
  }
  return text + "\nGlobal options:";
}

Error usageError(const Command& cmd) {
  std::string_view synopsis = cmd.synopsis;
  if (synopsis.substr(0, kGlobalOptions.size()) == kGlobalOptions) synopsis.remove_prefix(kGlobalOptions.size());
  return Error::make("usage: verdanel " + std::string(synopsis));
}

Needs needsOf(std::string_view group) {
  for (const Command& c : kCommands) {
    if (c.group == group) return c.needs;
  }
  return Needs::kDatabase;
}

Error dispatch(Application& app, const Context& ctx, const Config& cfg, store::AdminStore* st, const Words& words) {
  const std::string& group = words.at(0);
  const Command* found = nullptr;
  bool known = false;
  for (const Command& c : kCommands) {
    if (c.group != group) continue;
    known = true;
    if (c.run == nullptr) continue;
    if (c.name.empty() || (words.size() > 1 && c.name == words[1])) {
      found = &c;
      break;
    }
  }
  if (!known) return Error::make("unknown command " + quote(group) + "; run verdanel help");
  if (found == nullptr) return words.size() < 2 ? missingCommand(group) : unknownCommand(group, words[1]);
  const std::size_t used = found->name.empty() ? 1 : 2;
  Invocation call{app, ctx, cfg, *found, Words(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()), st};
  return found->run(call);
}

}  // namespace verdanel::cli
