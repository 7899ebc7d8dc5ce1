/*
 * Renders an account as JSON or aligned text along two routes. The view route starts at one field
 * list, which feeds both the JSON tree and the text record, and the result of a change adds its
 * one-time secrets to that. The row route writes the same JSON straight into a character buffer:
 * the size bound comes first, then the unchecked writes, then the cut to the real length. The two
 * routes share no field list, so a key added, renamed or moved in one has to follow in the other.
 */
#include "cli/commands/users/account.hpp"

#include <charconv>

#include "core/text.hpp"

namespace verdanel::cli {

// An empty label marks a field that only the JSON shows. The order here is the order of the
// output, which putUserJSON repeats by hand.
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

std::size_t userJSONBound(const store::UserRow& u, int depth) {
  // Nine keys at most, each with its line break, indentation and
  // punctuation; four times; the id; the texts at their most escaped.
  const auto in = static_cast<std::size_t>(depth + 1);
  // At depth 1, in is 2 and each key has 28 bytes; the longest fixed text, "activated": false with
  // its comma and line break, takes 20.
  return 9 * (24 + 2 * in) + 4 * (Timestamp::kRfc3339Max + 2) + 64 + json::stringBound(u.name.size()) +
         json::stringBound(u.email.size()) + json::stringBound(u.role.size());
}

// Nothing here checks for room: a new key or a longer literal needs its share in userJSONBound
// first.
char* putUserJSON(char* p, const store::UserRow& u, int depth, const Timestamp* deletedAt, bool withTokenExpiry) {
  const int in = depth + 1;
  using json::put;
  using json::putNewline;
  // Captures p by reference, so a time moves the same write position as the lines around it.
  auto putTime = [&p](const Timestamp& t) {
    *p++ = '"';
    p = t.putRfc3339(p, true);
    *p++ = '"';
  };
  *p++ = '{';
  p = putNewline(p, in);
  p = put(p, "\"id\": ");
  // A 64-bit number takes at most 20 characters, so the conversion cannot run out of its 24;
  // to_chars adds no terminator.
  p = std::to_chars(p, p + 24, u.id).ptr;
  *p++ = ',';
  p = putNewline(p, in);
  p = put(p, "\"name\": ");
  p = json::putString(p, u.name);
  *p++ = ',';
  p = putNewline(p, in);
  p = put(p, "\"email\": ");
  p = json::putString(p, u.email);
  *p++ = ',';
  p = putNewline(p, in);
  p = put(p, u.activated ? std::string_view("\"activated\": true") : std::string_view("\"activated\": false"));
  *p++ = ',';
  p = putNewline(p, in);
  p = put(p, "\"role\": ");
  p = json::putString(p, u.role);
  *p++ = ',';
  p = putNewline(p, in);
  p = put(p, "\"created_at\": ");
  putTime(u.createdAt);
  *p++ = ',';
  p = putNewline(p, in);
  p = put(p, "\"updated_at\": ");
  putTime(u.updatedAt);
  if (deletedAt != nullptr) {
    *p++ = ',';
    p = putNewline(p, in);
    p = put(p, "\"deleted_at\": ");
    putTime(*deletedAt);
  }
  if (withTokenExpiry) {
    *p++ = ',';
    p = putNewline(p, in);
    p = put(p, "\"token_expiry\": ");
    if (u.tokenExpiry) {
      putTime(*u.tokenExpiry);
    } else {
      // The key stays even without an expiry, unlike in userMutationJSON, which drops it.
      p = put(p, "null");
    }
  }
  p = putNewline(p, depth);
  *p++ = '}';
  return p;
}

void appendUserJSON(std::string& out, const store::UserRow& u, int depth, const Timestamp* deletedAt) {
  const std::size_t at = out.size();
  out.resize(at + userJSONBound(u, depth));
  // The pointer is taken after the resize, which may move the text to new memory.
  char* end = putUserJSON(out.data() + at, u, depth, deletedAt);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

Error writeUser(Application& app, bool json, const store::UserView& user) {
  return writeRecord(*app.stdOut, userFields(user), json);
}

Error writeUserMutation(Application& app, bool json, const UserMutationOutput& out) {
  if (json) return writeJSON(*app.stdOut, userMutationJSON(out));
  // A failed write ends here, before the secrets are put together.
  if (auto err = writeUser(app, false, out.user)) return err;
  std::string extra;
  if (!out.generatedPassword.empty()) extra += "Generated password: " + out.generatedPassword + "\n";
  if (!out.activationToken.empty()) {
    extra += "Activation token: " + out.activationToken + "\n";
    extra += "Activation URL: " + terminalText(out.activationURL) + "\n";
    // The text shows the expiry only beside a token, whereas the JSON tests it separately.
    extra += "Token expires: " + (out.tokenExpiry ? out.tokenExpiry->rfc3339Seconds() : std::string()) + "\n";
  }
  if (out.emailSent) extra += "Invitation email sent.\n";
  if (extra.empty()) return {};
  return app.stdOut->write(extra);
}

}  // namespace verdanel::cli
