#include "cli/commands/users/account.hpp"

#include <charconv>

#include "core/text.hpp"

namespace verdanel::cli {

Fields userFields(const store::UserView& u) {
  return {
      {"id", "ID", u.id},
      {"name", "Name", u.name},
      {"email", "Email", u.email},
      {"activated", "Active", u.activated},
      {"role", "Role", u.role},
      {"created_at", "", u.createdAt},
      {"updated_at", "", u.updatedAt},
  };
}

json::Value userJSON(const store::UserView& u) { return recordJSON(userFields(u)); }

json::Value userMutationJSON(const UserMutationOutput& o) {
  json::Object rec{{"user", userJSON(o.user)}};
  if (!o.activationToken.empty()) rec.emplace_back("activation_token", o.activationToken);
  if (!o.activationURL.empty()) rec.emplace_back("activation_url", o.activationURL);
  if (o.tokenExpiry) rec.emplace_back("token_expiry", *o.tokenExpiry);
  if (!o.generatedPassword.empty()) rec.emplace_back("generated_password", o.generatedPassword);
  if (o.emailSent) rec.emplace_back("email_sent", true);
  return rec;
}

void appendUserJSON(std::string& out, const store::UserRow& u, int depth, const Timestamp* deletedAt) {
  const int in = depth + 1;
  // Room for all of it but escapes, so that the appends do not reallocate.
  out.reserve(out.size() + 200 + static_cast<std::size_t>(in) * 16 + u.name.size() + u.email.size() + u.role.size());
  out += '{';
  json::newline(out, in);
  out += "\"id\": ";
  char id[24];
  out.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.id).ptr - id));
  out += ',';
  json::newline(out, in);
  out += "\"name\": ";
  json::appendString(out, u.name);
  out += ',';
  json::newline(out, in);
  out += "\"email\": ";
  json::appendString(out, u.email);
  out += ',';
  json::newline(out, in);
  out += "\"activated\": ";
  out += u.activated ? "true" : "false";
  out += ',';
  json::newline(out, in);
  out += "\"role\": ";
  json::appendString(out, u.role);
  out += ',';
  json::newline(out, in);
  out += "\"created_at\": ";
  out += '"';
  u.createdAt.appendRfc3339(out, true);
  out += '"';
  out += ',';
  json::newline(out, in);
  out += "\"updated_at\": ";
  out += '"';
  u.updatedAt.appendRfc3339(out, true);
  out += '"';
  if (deletedAt != nullptr) {
    out += ',';
    json::newline(out, in);
    out += "\"deleted_at\": \"";
    deletedAt->appendRfc3339(out, true);
    out += '"';
  }
  json::newline(out, depth);
  out += '}';
}

Error writeUser(Application& app, bool json, const store::UserView& user) {
  return writeRecord(*app.stdOut, userFields(user), json);
}

Error writeUserMutation(Application& app, bool json, const UserMutationOutput& out) {
  if (json) return writeJSON(*app.stdOut, userMutationJSON(out));
  if (auto err = writeUser(app, false, out.user)) return err;
  std::string extra;
  if (!out.generatedPassword.empty()) extra += "Generated password: " + out.generatedPassword + "\n";
  if (!out.activationToken.empty()) {
    extra += "Activation token: " + out.activationToken + "\n";
    extra += "Activation URL: " + terminalText(out.activationURL) + "\n";
    extra += "Token expires: " + (out.tokenExpiry ? out.tokenExpiry->rfc3339Seconds() : std::string()) + "\n";
  }
  if (out.emailSent) extra += "Invitation email sent.\n";
  if (extra.empty()) return {};
  return app.stdOut->write(extra);
}

}  // namespace verdanel::cli
