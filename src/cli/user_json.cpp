/*
 * Encodes account and membership records as JSON, either as json::Value trees or, for a listed
 * account row, as text appended straight to a string. userMutationJSON nests the object from
 * userJSON under "user" and adds what the command produced. The two account encoders share no
 * code, so a key added, renamed or moved in userJSON must change in appendUserJSON too, and in the
 * record parts of the user listing.
 */
#include "cli/user_json.hpp"

#include <charconv>

namespace verdanel::cli {

json::Value userJSON(const store::userView& u) {
  return json::Object{
      {"id", u.ID},
      {"name", u.Name},
      {"email", u.Email},
      {"activated", u.Activated},
      {"role", u.Role},
      {"created_at", u.CreatedAt},
      {"updated_at", u.UpdatedAt},
  };
}

json::Value gardenMemberJSON(const store::gardenMemberView& m) {
  return json::Object{
      {"garden_id", m.GardenID},
      {"user_id", m.UserID},
      {"email", m.Email},
      {"role", m.Role},
      {"joined_at", m.JoinedAt},
  };
}

// Only "user" is present in every result; a reader must take a missing "email_sent" as false,
// since false is never written.
json::Value userMutationJSON(const userMutationOutput& o) {
  json::Object rec{{"user", userJSON(o.User)}};
  if (!o.ActivationToken.empty()) rec.emplace_back("activation_token", o.ActivationToken);
  if (!o.ActivationURL.empty()) rec.emplace_back("activation_url", o.ActivationURL);
  if (o.TokenExpiry) rec.emplace_back("token_expiry", *o.TokenExpiry);
  if (!o.GeneratedPassword.empty()) rec.emplace_back("generated_password", o.GeneratedPassword);
  if (o.EmailSent) rec.emplace_back("email_sent", true);
  return rec;
}

// The opening brace gets no indentation, because the caller has already placed it. At depth 1 the
// keys start four blanks in and the closing brace two.
void appendUserJSON(std::string& out, const store::userRow& u, int depth) {
  const int in = depth + 1;
  // Room for all of it but escapes, so that the appends do not reallocate.
  out.reserve(out.size() + 200 + static_cast<std::size_t>(in) * 16 + u.Name.size() + u.Email.size() + u.Role.size());
  out += '{';
  json::newline(out, in);
  out += "\"id\": ";
  // A 64-bit integer needs at most 20 characters with its sign, so the conversion fits; to_chars
  // adds no NUL, hence the length from ptr.
  char id[24];
  out.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.ID).ptr - id));
  out += ',';
  json::newline(out, in);
  out += "\"name\": ";
  json::appendString(out, u.Name);
  out += ',';
  json::newline(out, in);
  out += "\"email\": ";
  json::appendString(out, u.Email);
  out += ',';
  json::newline(out, in);
  out += "\"activated\": ";
  out += u.Activated ? "true" : "false";
  out += ',';
  json::newline(out, in);
  out += "\"role\": ";
  json::appendString(out, u.Role);
  out += ',';
  json::newline(out, in);
  out += "\"created_at\": ";
  out += '"';
  u.CreatedAt.appendRfc3339(out, true);
  out += '"';
  out += ',';
  json::newline(out, in);
  out += "\"updated_at\": ";
  out += '"';
  u.UpdatedAt.appendRfc3339(out, true);
  out += '"';
  json::newline(out, depth);
  out += '}';
}

}  // namespace verdanel::cli
