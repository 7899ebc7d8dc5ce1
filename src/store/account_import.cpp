// The store's operations on many accounts at once: the checks of an import,
// the import itself in one transaction, and the cull of lapsed invitations.
#include "store/account_import.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "pg/server_error.hpp"
#include "store/errors.hpp"
#include "store/postgres_store.hpp"

namespace verdanel::store {

namespace {

// Rows per statement: large enough that the round trips vanish beside the
// server's work, small enough that one batch stays well inside a deadline.
constexpr std::size_t kImportBatch = 500;

std::string linesOf(const std::vector<ImportAccount>& accounts, std::size_t from, std::size_t to) {
  if (to - from == 1) return "line " + std::to_string(accounts[from].line);
  return "lines " + std::to_string(accounts[from].line) + " to " + std::to_string(accounts[to - 1].line);
}

// An error of a batch names the lines it held: which row of them the server
// stumbled on it does not say.
Error batchError(const std::vector<ImportAccount>& accounts, std::size_t from, std::size_t to, const Error& err) {
  return Error::wrap(linesOf(accounts, from, to), err);
}

}  // namespace

Result<std::vector<ImportConflict>> PostgresStore::checkImport(const Context& ctx,
                                                               const std::vector<ImportAccount>& accounts) {
  std::vector<ImportConflict> out;
  for (std::size_t from = 0; from < accounts.size(); from += kImportBatch) {
    const std::size_t to = std::min(accounts.size(), from + kImportBatch);
    auto c = ctx.withTimeout(kOperationTimeout).doing("check import");
    pg::TextArray emails, gardens, roles;
    for (std::size_t i = from; i < to; ++i) {
      emails.items.push_back(accounts[i].email);
      gardens.items.push_back(accounts[i].gardenID > 0 ? std::to_string(accounts[i].gardenID) : "");
      roles.items.push_back(accounts[i].gardenRole);
    }
    // Deleted accounts count: their addresses stay taken.
    auto taken = db_.query(c,
                           "SELECT a.i FROM unnest($1::text[]) WITH ORDINALITY AS a(e, i) "
                           "WHERE EXISTS (SELECT 1 FROM users u WHERE u.email = a.e::citext) ORDER BY a.i",
                           {emails});
    if (!taken.ok()) return batchError(accounts, from, to, taken.error());
    for (int r = 0; r < taken->size(); ++r) {
      out.push_back(
          {from + static_cast<std::size_t>(taken->row(r).getInt64(0) - 1), ImportConflict::Kind::kAddressTaken});
    }
    // The rules of addGardenMember: the garden exists, and the role is a
    // garden role that is global or the garden's own.
    auto missing = db_.query(c,
                             "SELECT b.i, b.garden FROM (SELECT a.i, "
                             "EXISTS (SELECT 1 FROM gardens g WHERE g.id = a.g::bigint) AS garden, "
                             "EXISTS (SELECT 1 FROM roles r WHERE r.name = a.r AND r.scope = 'garden' "
                             "AND (r.garden_id IS NULL OR r.garden_id = a.g::bigint)) AS role "
                             "FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS a(g, r, i) WHERE a.g <> '') b "
                             "WHERE NOT (b.garden AND b.role) ORDER BY b.i",
                             {gardens, roles});
    if (!missing.ok()) return batchError(accounts, from, to, missing.error());
    for (int r = 0; r < missing->size(); ++r) {
      const pg::Row row = missing->row(r);
      out.push_back({from + static_cast<std::size_t>(row.getInt64(0) - 1),
                     row.getBool(1) ? ImportConflict::Kind::kRoleMissing : ImportConflict::Kind::kGardenMissing});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ImportConflict& a, const ImportConflict& b) { return a.index < b.index; });
  return out;
}

Error PostgresStore::importUsers(const Context& ctx, const ImportInput& in, const ImportSink& each) {
  const auto& accounts = *in.accounts;
  // Every hash is there before the transaction begins: their time is the
  // client's, and the transaction then holds its connection only as long as
  // the database work takes. A dry run writes nothing that could be
  // checked, so it hashes nothing.
  auto known = [&](std::size_t i) { return in.skipExisting && in.taken != nullptr && (*in.taken)[i]; };
  const bool rehearsal = db_.rehearsal();
  std::vector<std::string> hashes;
  if (!rehearsal) {
    hashes.resize(accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (known(i)) continue;
      auto h = in.hashOf(i);
      if (!h.ok()) return h.error();
      hashes[i] = std::move(h).value();
    }
  }
  static const std::string kPlaceholder(60, '*');

  auto c0 = ctx.withTimeout(kOperationTimeout).doing("import users");
  auto tx = db_.begin(c0);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // Returning rolls the transaction back.
  auto stopped = [&] { return in.stopRequested && in.stopRequested(); };
  for (std::size_t from = 0; from < accounts.size(); from += kImportBatch) {
    if (stopped()) return Error(kErrImportStopped);
    const std::size_t to = std::min(accounts.size(), from + kImportBatch);
    auto c = ctx.withTimeout(kOperationTimeout).doing("import users");
    pg::TextArray names, emails, hashTexts, roles;
    for (std::size_t i = from; i < to; ++i) {
      if (known(i)) continue;
      names.items.push_back(accounts[i].name);
      emails.items.push_back(accounts[i].email);
      hashTexts.items.push_back(rehearsal ? kPlaceholder : hashes[i]);
      roles.items.push_back(accounts[i].role);
    }
    // An address taken since the check (or, with skipExisting, before it)
    // inserts nothing; the rows returned say which went in.
    Result<pg::Rows> inserted = pg::Rows();
    if (!emails.items.empty()) {
      inserted = t.query(c,
                         "INSERT INTO users (name, email, password_hash, activated, application_role) "
                         "SELECT a.n, a.e, convert_to(a.h, 'UTF8'), $5, a.r "
                         "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[]) WITH ORDINALITY "
                         "AS a(n, e, h, r, i) ORDER BY a.i "
                         "ON CONFLICT ON CONSTRAINT users_email_key DO NOTHING "
                         "RETURNING id, name, email, activated, application_role, created_at, updated_at",
                         {names, emails, hashTexts, roles, in.activated});
    }
    if (!inserted.ok()) return batchError(accounts, from, to, mapPostgresError(inserted.error()));
    std::unordered_map<std::string_view, std::size_t> byEmail;
    for (std::size_t i = from; i < to; ++i) byEmail.emplace(accounts[i].email, i);
    std::vector<ImportedAccount> batch(to - from);
    for (std::size_t i = from; i < to; ++i) {
      batch[i - from].index = i;
      batch[i - from].skipped = true;
      batch[i - from].user.email = accounts[i].email;
    }
    for (int r = 0; r < inserted->size(); ++r) {
      UserView u = scanUser(inserted->row(r));
      auto it = byEmail.find(u.email);
      if (it == byEmail.end()) return Error::make("import users: the database returned an address not imported");
      auto& out = batch[it->second - from];
      out.skipped = false;
      out.user = std::move(u);
    }
    for (const auto& a : batch) {
      if (a.skipped && !in.skipExisting) {
        return Error::wrapWith("line " + std::to_string(accounts[a.index].line) + ": a user with email " +
                                   accounts[a.index].email + " already exists",
                               kErrDuplicateEmail);
      }
    }
    if (in.invite) {
      pg::TextArray tokenHashes, userIDs, expiries;
      for (auto& a : batch) {
        if (a.skipped) continue;
        a.token = auth::Token::issue(a.user.id, in.tokenTTL, auth::kScopeActivation);
        tokenHashes.items.push_back(hexEncode(a.token->hash));
        userIDs.items.push_back(std::to_string(a.user.id));
        expiries.items.push_back(a.token->expiry.postgresText());
      }
      if (!userIDs.items.empty()) {
        if (auto err = t.exec(c,
                              "INSERT INTO tokens (hash, user_id, expiry, scope) "
                              "SELECT decode(a.h, 'hex'), a.u::bigint, a.x::timestamptz, $4 "
                              "FROM unnest($1::text[], $2::text[], $3::text[]) AS a(h, u, x)",
                              {tokenHashes, userIDs, expiries, std::string(auth::kScopeActivation)})) {
          return batchError(accounts, from, to, err);
        }
      }
    }
    pg::TextArray gardens, members, gardenRoles;
    for (const auto& a : batch) {
      if (a.skipped || accounts[a.index].gardenID <= 0) continue;
      gardens.items.push_back(std::to_string(accounts[a.index].gardenID));
      members.items.push_back(std::to_string(a.user.id));
      gardenRoles.items.push_back(accounts[a.index].gardenRole);
    }
    if (!members.items.empty()) {
      // The rules of addGardenMember once more, inside the transaction: a
      // garden or role removed since the check joins nobody.
      auto joined = t.query(c,
                            "INSERT INTO garden_members (garden_id, user_id, role) "
                            "SELECT a.g::bigint, a.u::bigint, a.r FROM unnest($1::text[], $2::text[], $3::text[]) "
                            "AS a(g, u, r) WHERE EXISTS (SELECT 1 FROM gardens g WHERE g.id = a.g::bigint) "
                            "AND EXISTS (SELECT 1 FROM roles r WHERE r.name = a.r AND r.scope = 'garden' "
                            "AND (r.garden_id IS NULL OR r.garden_id = a.g::bigint)) RETURNING user_id",
                            {gardens, members, gardenRoles});
      if (!joined.ok()) return batchError(accounts, from, to, mapPostgresError(joined.error()));
      if (static_cast<std::size_t>(joined->size()) != members.items.size()) {
        std::unordered_set<int64_t> joinedIDs;
        for (int r = 0; r < joined->size(); ++r) joinedIDs.insert(joined->row(r).getInt64(0));
        for (const auto& a : batch) {
          const auto& acc = accounts[a.index];
          if (a.skipped || acc.gardenID <= 0 || joinedIDs.count(a.user.id) > 0) continue;
          return Error::wrapWith("line " + std::to_string(acc.line) + ": garden " + std::to_string(acc.gardenID) +
                                     ", user " + acc.email + ", or role " + acc.gardenRole + " was not found",
                                 kErrRecordNotFound);
        }
      }
    }
    for (const auto& a : batch) {
      if (auto err = each(a)) return err;
    }
  }
  if (stopped()) return Error(kErrImportStopped);
  // A dry run's commit rolls back.
  auto c = ctx.withTimeout(kOperationTimeout).doing("import users");
  return t.commit(c);
}

Error PostgresStore::cullUsers(const Context& ctx, int64_t days, const CullSink& each) {
  auto c0 = ctx.withTimeout(kOperationTimeout).doing("cull users");
  auto tx = db_.begin(c0);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // The newest activation token of an inactive account expired more than
  // `days` ago: then all have expired, and there is one at least.
  constexpr const char* kLapsedFor =
      "NOT activated AND (SELECT max(t.expiry) FROM tokens t WHERE t.user_id = users.id AND t.scope = 'activation') "
      "< now() - make_interval(days => $1)";
  std::vector<std::string> candidates;
  {
    auto rows = t.query(
        c0, std::string("SELECT email FROM users WHERE deleted_at IS NULL AND ") + kLapsedFor + " ORDER BY id", {days});
    if (!rows.ok()) return rows.error();
    for (int r = 0; r < rows->size(); ++r) candidates.push_back(rows->row(r).getText(0));
  }
  for (const auto& email : candidates) {
    auto c = ctx.withTimeout(kOperationTimeout).doing("cull users");
    // An invitation or activation since the list was read has locked and
    // changed the row first; once the row is ours, it is looked at again.
    auto still = t.query(
        c, std::string("SELECT 1 FROM users WHERE email = $2 AND deleted_at IS NULL AND ") + kLapsedFor + " FOR UPDATE",
        {days, email});
    if (!still.ok()) return still.error();
    if (still->empty()) continue;
    CulledUser out;
    auto deleted = softDeleteUser(c, t, email);
    if (!deleted.ok()) {
      const auto* last = deleted.error().detail<LastOwner>();
      if (last == nullptr) return Error::wrap(email, deleted.error());
      auto user = t.queryRow(c,
                             "SELECT id, name, email, activated, application_role, created_at, updated_at "
                             "FROM users WHERE email = $1 AND deleted_at IS NULL",
                             {email});
      if (!user.ok()) return user.error();
      out.deleted.user = scanUser(user->front());
      out.skipped = *last;
    } else {
      out.deleted = *deleted;
    }
    if (auto err = each(out)) return err;
  }
  return t.commit(ctx.withTimeout(kOperationTimeout).doing("cull users"));
}

}  // namespace verdanel::store
