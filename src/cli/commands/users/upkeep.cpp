/*
 * Carries out update, restore, purge and the garden listing for one account, named by its address
 * or its id. Each parses its flags, settles which account is meant, calls the store and then
 * prints either JSON or text. The three that change something record the commit between the
 * store's success and the first output, so that a failed write is still reported as a change that
 * was made. Update and purge can also run dry, which skips the production lookups and marks the
 * output.
 */
#include "cli/commands/users/upkeep.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/dry_run.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/align.hpp"
#include "cli/output/json.hpp"
#include "cli/output/record.hpp"
#include "core/text.hpp"
#include "store/account_rules.hpp"
#include "store/errors.hpp"
#include "validate/validator.hpp"

namespace verdanel::cli {

namespace {

// The operator's texts for the refusals of restore and purge.
Error deletionError(const AccountOptions& account, const Error& err, const char* live) {
  // The live text is added to this refusal alone. Purge passes ": delete the account first",
  // giving "user X is not deleted: delete the account first"; restore passes an empty text, as
  // there is nothing to do first.
  if (err.is(store::kErrUserNotDeleted))
    return Error::wrapWith("user " + account.who() + " is not deleted" + live, err);
  if (err.is(store::kErrUserPurged)) return Error::wrapWith("user " + account.who() + " has been purged", err);
  return account.userError(err);
}

}  // namespace

Error updateUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs, "id");
  std::string newEmail, name;
  fs.string("new-email", &newEmail, "", "the account's new email address");
  fs.string("name", &name, "", "the account's new name");
  DryRun dryRun(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  dryRun.begin(call);
  account.record(call);
  store::UserChange change;
  newEmail = trimSpace(newEmail);
  name = trimSpace(name);
  // A value that is blank after trimming counts as not given: with only --name "  " the call ends
  // in "nothing to change", and a name cannot be cleared this way.
  if (!newEmail.empty()) change.email = newEmail;
  if (!name.empty()) change.name = name;
  if (change.email && app.audit.active()) app.audit.target("new_email", *change.email);
  if (auto err = account.check()) return err;
  if (!change.email && !change.name)
    return Error::make("nothing to change: give --new-email or --name").classed(ErrorClass::kUsage);
  validate::Validator v;
  // Both values go through one validator, so that a bad name and a bad address are reported
  // together.
  if (change.name) store::validateName(v, *change.name);
  if (change.email) store::validateEmail(v, *change.email);
  if (!v.valid()) return validationError(v.errors);

  // Only a new address leads to the question; a change of the name alone goes through without one,
  // in production too. A dry run needs neither the question nor the lookup for it.
  if (change.email && !dryRun.on()) {
    // The question names the address the account has now.
    std::string old = account.email();
    if (account.byID()) {
      auto found = call.store().findUser(call.ctx, account.ref());
      if (!found.ok()) return account.userError(found.error());
      // The lookup can return a deleted account. It is reported as not found here, before the
      // operator is asked anything about it.
      if (found->deletedAt) return account.userError(store::kErrUserNotFound);
      old = found->user.email;
    }
    if (auto err = confirmProduction(app, "change the e-mail of " + old + " to " + *change.email, call.cfg)) {
      return err;
    }
  }
  auto updated = call.store().updateAccount(call.ctx, account.ref(), change);
  if (!updated.ok()) {
    if (updated.error().is(store::kErrDuplicateEmail)) {
      return Error::wrapWith("a user with email " + *change.email + " already exists", updated.error());
    }
    return account.userError(updated.error());
  }
  // Named by its address, the account's old address is the target already.
  if (app.audit.active() && account.byID() && change.email) app.audit.target("old_email", updated->oldEmail);
  // The old address has to be in the record by now: recordCommit writes the audit line at once,
  // and a target added later would be missing from it.
  app.recordCommit(call.cfg, "the account was updated");
  if (call.cfg.json) {
    Fields out = userFields(updated->user);
    out.emplace_back("tokens_removed", json::Value(updated->tokens));
    dryRun.mark(out);
    return writeRecord(*app.stdOut, out, true);
  }
  if (auto err = writeUser(app, false, updated->user)) return err;
  if (auto err = app.stdOut->write("Tokens removed: " + std::to_string(updated->tokens) + "\n")) return err;
  return dryRun.finish(call);
}

Error restoreUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs, "id");
  bool activate = false;
  fs.boolean("activate", &activate, false, "activate the account as it comes back");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;
  // Set before the store is called, so that the audit line of a failed restore shows the choice as
  // well.
  if (app.audit.active()) app.audit.target("activate", activate ? "true" : "false");

  auto restored = call.store().restoreUser(call.ctx, account.ref(), activate);
  if (!restored.ok()) return deletionError(account, restored.error(), "");
  app.recordCommit(call.cfg, "the account was restored");
  const store::RestoredUser& r = *restored;
  if (call.cfg.json) {
    Fields out = userFields(r.user);
    out.emplace_back("deleted_at", json::Value(r.deletedAt));
    // Both values are fixed, since a restore brings back neither tokens nor memberships; they tell
    // a JSON reader what the note below tells the operator.
    out.emplace_back("tokens_restored", json::Value(false));
    out.emplace_back("memberships_restored", json::Value(false));
    return writeRecord(*app.stdOut, out, true);
  }
  if (auto err = writeUser(app, false, r.user)) return err;
  std::string note = "Restored; deleted at " + r.deletedAt.rfc3339Seconds() +
                     ". Its tokens and garden memberships went with the delete and are not restored.\n";
  // Goes by the account as the store returned it, not by the --activate flag.
  if (!r.user.activated) note += "The account is inactive: activate it or send it an invitation.\n";
  return app.stdOut->write(note);
}

Error purgeUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs, "id");
  DryRun dryRun(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  dryRun.begin(call);
  if (auto err = account.take(call)) return err;
  // The extra lookup serves the production question alone, so it is left out in a dry run, where
  // no question is due, and for an account already named by its address.
  if (!dryRun.on() && account.byID() && productionAsks(call.cfg)) {
    // The question names the address that goes, also for an account named
    // by its id.
    auto found = call.store().findUser(call.ctx, account.ref());
    if (!found.ok()) return account.userError(found.error());
    // This must come before confirm, which is handed only the call: the address found here reaches
    // the question through the audit record.
    app.audit.target("email", found->user.email);
  }
  if (auto err = dryRun.confirm(call)) return err;

  auto purged = call.store().purgeUser(call.ctx, account.ref());
  if (!purged.ok()) return deletionError(account, purged.error(), ": delete the account first");
  const store::PurgedUser& p = *purged;
  // Named by its id where production asks, the account had its address recorded before the
  // question. Where nothing was asked it is still missing, and it is taken from p.before because
  // p.user no longer holds it.
  if (app.audit.active() && account.byID() && !productionAsks(call.cfg)) app.audit.target("email", p.before.email);
  app.recordCommit(call.cfg, "the account's personal data was erased");
  if (call.cfg.json) {
    // The values before and after the purge stand side by side: p.before is the account as it was,
    // p.user what is left of it.
    json::Object out{{"id", p.user.id},
                     {"erased_email", p.before.email},
                     {"erased_name", p.before.name},
                     {"email", p.user.email},
                     {"name", p.user.name},
                     {"tokens_removed", p.tokens},
                     {"invitations_removed", p.invitations}};
    dryRun.mark(out);
    return writeJSON(*app.stdOut, std::move(out));
  }
  ColumnAligner lines(*app.stdOut);
  lines.write("ID:\t" + std::to_string(p.user.id) + "\n");
  lines.write("Erased email:\t" + terminalText(p.before.email) + "\n");
  lines.write("Erased name:\t" + terminalText(p.before.name) + "\n");
  lines.write("Email now:\t" + terminalText(p.user.email) + "\n");
  lines.write("Name now:\t" + terminalText(p.user.name) + "\n");
  lines.write("Password:\tnone matches\n");
  lines.write("Tokens removed:\t" + std::to_string(p.tokens) + "\n");
  lines.write("Invitations removed:\t" + std::to_string(p.invitations) + "\n");
  // The table's outcome is checked once, here; the closing words of a dry run follow only if the
  // table went out.
  if (auto err = lines.flush()) return err;
  return dryRun.finish(call);
}

Error listUserGardens(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs, "id");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;
  auto gardens = call.store().listUserGardens(call.ctx, account.ref());
  if (!gardens.ok()) return account.userError(gardens.error());
  if (call.cfg.json) {
    // An account without gardens gives an empty array here and the header line alone in the text
    // form; neither is an error.
    json::Array out;
    out.reserve(gardens->gardens.size());
    for (const store::UserGardenView& g : gardens->gardens) {
      out.emplace_back(json::Object{
          {"garden_id", g.gardenID}, {"garden_name", g.gardenName}, {"role", g.role}, {"joined_at", g.joinedAt}});
    }
    return writeJSON(*app.stdOut, std::move(out));
  }
  ColumnAligner lines(*app.stdOut);
  lines.write("GARDEN\tNAME\tROLE\tJOINED\n");
  for (const store::UserGardenView& g : gardens->gardens) {
    lines.write(std::to_string(g.gardenID) + "\t" + terminalText(g.gardenName) + "\t" + terminalText(g.role) + "\t" +
                g.joinedAt.rfc3339Seconds() + "\n");
  }
  return lines.flush();
}

}  // namespace verdanel::cli
