#include "cli/commands/table.hpp"

#include <array>

#include "cli/commands/db.hpp"
#include "cli/commands/demo.hpp"
#include "cli/commands/gardens.hpp"
#include "cli/commands/mail.hpp"
#include "cli/commands/users/create.hpp"
#include "cli/commands/users/cull.hpp"
#include "cli/commands/users/delete.hpp"
#include "cli/commands/users/export.hpp"
#include "cli/commands/users/import.hpp"
#include "cli/commands/users/invite.hpp"
#include "cli/commands/users/list.hpp"
#include "cli/commands/users/reset_password.hpp"
#include "cli/commands/users/show.hpp"
#include "cli/commands/users/status.hpp"
#include "cli/commands/users/upkeep.hpp"
#include "cli/commands/version.hpp"

namespace verdanel::cli {

namespace {

// The usage text keeps the order in which the commands came: the later
// ones follow the first set, whose lines and messages stay as they were.
constexpr std::array kCommands{
    Command{"users", "create",
            "[global options] users create --name NAME --email EMAIL (--active|--invite) [--role ROLE] [options]",
            createUser, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "list", "[global options] users list", listUsers, Needs::kDatabase, Missing::kNamed, Options::kOwn,
            Effect::kReads, ""},
    Command{"users", "show", "[global options] users show --email EMAIL", showUser, Needs::kDatabase, Missing::kNamed,
            Options::kOwn, Effect::kReads, ""},
    // Activation asks nothing in production; locking an account out is the
    // harmful direction.
    Command{"users", "activate", "[global options] users activate|deactivate --email EMAIL", activateUser,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "deactivate", "", deactivateUser, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kHarms,
            "deactivate user {email}"},
    Command{"users", "invite", "[global options] users invite --email EMAIL [--send-email]", inviteUser,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "reset-password", "[global options] users reset-password --email EMAIL [options]", resetPassword,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kHarms, "reset password for {email}"},
    Command{"users", "set-role", "[global options] users set-role --email EMAIL --role ROLE", setUserRole,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"gardens", "add-user", "[global options] gardens add-user --garden-id ID --email EMAIL [--role ROLE]",
            addGardenMember, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"db", "ping", "[global options] db ping", pingDatabase, Needs::kDatabase, Missing::kUsage, Options::kNone,
            Effect::kReads, ""},
    // Its one confirmation is the global --yes, asked in every environment.
    Command{"demo", "reset", "--yes demo reset --password-stdin [--name NAME] [--email EMAIL]", resetDemo,
            Needs::kDatabase, Missing::kUsage, Options::kOwn, Effect::kChanges, ""},
    Command{"version", "", "[global options] version", printVersion, Needs::kNothing, Missing::kUsage, Options::kNone,
            Effect::kReads, ""},
    Command{"users", "list", "[global options] users list [--active|--inactive] [--role ROLE] [--search TEXT]", nullptr,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kReads, ""},
    Command{"users", "delete", "[global options] users delete --email EMAIL", deleteUser, Needs::kDatabase,
            Missing::kNamed, Options::kOwn, Effect::kHarms, "delete user {email}"},
    Command{"gardens", "list", "[global options] gardens list", listGardens, Needs::kDatabase, Missing::kNamed,
            Options::kOwn, Effect::kReads, ""},
    Command{"gardens", "members", "[global options] gardens members --garden-id ID", listGardenMembers,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kReads, ""},
    Command{"gardens", "remove-user", "[global options] gardens remove-user --garden-id ID --email EMAIL",
            removeGardenMember, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kHarms,
            "remove user {email} from garden {garden}"},
    // A mail reaches someone: it is recorded like a change.
    Command{"mail", "test", "[global options] mail test --to EMAIL", testMail, Needs::kNothing, Missing::kNamed,
            Options::kOwn, Effect::kChanges, ""},
    // ---- Many accounts at once.
    // An import asks in production once it knows how many accounts it
    // would create, which takes the file and the database.
    Command{"users", "import",
            "[global options] users import --file FILE (--active|--invite) [--send-email] [--skip-existing] "
            "[--dry-run]",
            importUsers, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "list",
            "[global options] users list [--pending|--lapsed|--deactivated] [--role ROLE] [--search TEXT]", nullptr,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kReads, ""},
    // Like an import, a cull asks once it knows how many accounts it would
    // delete.
    Command{"users", "cull", "[global options] users cull --lapsed-for DAYS [--dry-run]", cullUsers, Needs::kDatabase,
            Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    // The upkeep of accounts and memberships. Changing an address and
    // lowering a member's role ask in production only when they do that,
    // so they ask for themselves; erasure always asks.
    Command{"users", "update",
            "[global options] users update (--email EMAIL | --id ID) [--new-email EMAIL] [--name NAME] [--dry-run]",
            updateUser, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "list", "[global options] users list --deleted [--role ROLE] [--search TEXT]", nullptr,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kReads, ""},
    Command{"users", "restore", "[global options] users restore (--email EMAIL | --id ID) [--activate]", restoreUser,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "purge", "[global options] users purge (--email EMAIL | --id ID) [--dry-run]", purgeUser,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kHarms,
            "erase the personal data of user {email}"},
    Command{"users", "gardens", "[global options] users gardens (--email EMAIL | --id ID)", listUserGardens,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kReads, ""},
    Command{"gardens", "set-role",
            "[global options] gardens set-role --garden-id ID (--email EMAIL | --user-id ID) --role ROLE [--dry-run]",
            setGardenRole, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kChanges, ""},
    Command{"users", "delete", "[global options] users delete --email EMAIL --dry-run", nullptr, Needs::kDatabase,
            Missing::kNamed, Options::kOwn, Effect::kHarms, "delete user {email}"},
    Command{"users", "deactivate", "[global options] users deactivate --email EMAIL --dry-run", nullptr,
            Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kHarms, "deactivate user {email}"},
    Command{"gardens", "remove-user", "[global options] gardens remove-user --garden-id ID --email EMAIL --dry-run",
            nullptr, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kHarms,
            "remove user {email} from garden {garden}"},
    // "db" alone still answers with the ping's usage line.
    Command{"db", "check", "[global options] db check", checkDatabase, Needs::kDatabase, Missing::kNamed,
            Options::kNone, Effect::kReads, ""},
    // ---- Many accounts at once, the way out: what an import reads.
    Command{"users", "export",
            "[global options] users export [--format csv|ndjson] [--active|--inactive|--pending|--lapsed|"
            "--deactivated] [--role ROLE] [--search TEXT]",
            exportUsers, Needs::kDatabase, Missing::kNamed, Options::kOwn, Effect::kReads, ""},
};

}  // namespace

std::span<const Command> commandTable() { return kCommands; }

}  // namespace verdanel::cli
