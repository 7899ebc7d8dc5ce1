/*
 * Compares a PostgreSQL database with what the tool's statements expect and returns one
 * Requirement per area, with a line of detail for what is lacking. The constant lists of tables,
 * defaults, cascades, enumerations and garden roles are the expected side, the system catalogue
 * the actual one. checkDatabase drives it: server settings first, then all columns, read once into
 * a Facts map that several checks share, while other checks run a query of their own. A shortfall
 * is recorded and the check goes on; a query that fails ends the whole run with an error.
 */
#include "store/database_check.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "pg/querier.hpp"

namespace verdanel::store {

namespace {

// The types the statements need, as loose as they allow.
enum class Type {
  kBigint,      // read in binary by the account listing
  kId,          // a key the tool reads as a 64-bit integer
  kInteger,     // bound from a 64-bit integer
  kText,        // bound and read as text
  kBytes,       // bytea
  kBool,        // boolean
  kDate,        // CURRENT_DATE and days added to it
  kTime,        // a point in time, with its zone
  kDateOrTime,  // either of the two
  kDouble,      // bound from a double
  kJson,        // JSON text cast with ::jsonb
  kEnum,        // the enumeration named by the column's `enumType`
};

// One expected column, filled by position, so the order of the members matters to the brace lists
// below. enumType must be set whenever type is kEnum: typeFits and typeWords use it without
// testing for null.
struct Column {
  const char* name;
  Type type;
  const char* enumType = nullptr;
  bool generated = false;  // an id the tool reads back with RETURNING
};

// One expected table. An empty column list, as for sessions, means that only the table's existence
// is checked. The list serves two checks: checkTables looks for each column in it, and
// checkDefaults treats it as everything an insert fills in.
struct Table {
  const char* name;
  bool inserted;  // the tool inserts rows naming only its columns below
  std::vector<Column> columns;
};

// An integer key that the statements supply or read. Unlike generatedID it asks for no default, so
// it suits references such as tokens.user_id.
Column id(const char* name) { return {name, Type::kId}; }
// The database has to produce this id itself, which checkGeneratedIDs verifies. The column is
// always called "id". Only users passes kBigint, because a binary read depends on the exact width;
// the other tables may use any integer type.
Column generatedID(Type t = Type::kId) { return {"id", t, nullptr, true}; }
Column text(const char* name) { return {name, Type::kText}; }
Column integer(const char* name) { return {name, Type::kInteger}; }
Column time(const char* name) { return {name, Type::kTime}; }
Column date(const char* name) { return {name, Type::kDate}; }
Column boolean(const char* name) { return {name, Type::kBool}; }
Column bytes(const char* name) { return {name, Type::kBytes}; }
Column json(const char* name) { return {name, Type::kJson}; }
Column enumeration(const char* name, const char* type) { return {name, Type::kEnum, type}; }

// Built on the first call and kept for the life of the program, so references into it stay valid.
// Keep it in step with the statements: a column they use but this list omits is not missed when
// absent, and if it is NOT NULL without a default, checkDefaults reports that the tool never sets
// it. The order here is the order in which problems are listed.
const std::vector<Table>& tables() {
  static const std::vector<Table> kTables = {
      {"users",
       true,
       {generatedID(Type::kBigint), text("name"), text("email"), bytes("password_hash"), boolean("activated"),
        text("application_role"), text("color"), time("created_at"), time("updated_at"), integer("version"),
        time("deleted_at")}},
      {"tokens", true, {bytes("hash"), id("user_id"), time("expiry"), text("scope")}},
      {"sessions", false, {}},
      {"roles", true, {text("name"), text("scope"), text("label"), id("garden_id"), boolean("system")}},
      {"role_permissions", true, {text("role_name"), text("permission")}},
      {"garden_members", true, {id("garden_id"), id("user_id"), text("role"), time("joined_at")}},
      {"garden_role_permission_overrides",
       true,
       {id("garden_id"), text("role_name"), text("permission"), boolean("granted")}},
      {"garden_invites",
       true,
       {id("garden_id"), text("email"), text("role"), bytes("token_hash"), id("invited_by"), time("expires_at")}},
      {"application_settings",
       false,
       {boolean("lifecycle_status_enabled"), integer("lifecycle_removal_month"), integer("lifecycle_removal_day"),
        text("timezone"), time("updated_at"), integer("version")}},
      {"gardens", true, {generatedID(), text("name"), text("description"), id("image_id")}},
      {"images",
       true,
       {generatedID(), id("garden_id"), text("file_name"), text("media_type"), bytes("data"), integer("size"),
        text("checksum"), text("source"), id("created_by")}},
      {"entity_image_history",
       true,
       {id("garden_id"), text("entity_type"), id("entity_id"), id("image_id"), id("changed_by")}},
      {"locations",
       true,
       {generatedID(),
        id("garden_id"),
        id("parent_id"),
        text("name"),
        text("description"),
        text("kind"),
        {"area_sqm", Type::kDouble},
        enumeration("sun_exposure", "sun_exposure"),
        enumeration("soil_condition", "soil_condition"),
        enumeration("soil_reaction", "soil_reaction"),
        json("attributes"),
        id("image_id"),
        id("created_by"),
        id("updated_by")}},
      {"species_categories", true, {generatedID(), text("name"), integer("sort_order"), text("lifecycle")}},
      {"species",
       true,
       {generatedID(),
        id("garden_id"),
        id("category_id"),
        text("common_name"),
        text("cultivar"),
        text("botanical_name"),
        enumeration("sun_exposure", "sun_exposure"),
        enumeration("soil_condition", "soil_condition"),
        enumeration("soil_reaction", "soil_reaction"),
        integer("spacing_cm"),
        integer("height_cm_to"),
        integer("sow_month_from"),
        integer("sow_month_to"),
        integer("planting_month_from"),
        integer("planting_month_to"),
        integer("harvest_month_from"),
        integer("harvest_month_to"),
        integer("sow_day_from"),
        integer("sow_day_to"),
        integer("planting_day_from"),
        integer("planting_day_to"),
        integer("harvest_day_from"),
        integer("harvest_day_to"),
        text("notes"),
        text("winter_protection"),
        json("attributes"),
        id("image_id"),
        id("created_by"),
        id("updated_by")}},
      {"care_instructions", true, {id("species_id"), text("text"), text("status"), id("created_by"), id("updated_by")}},
      {"species_task_templates",
       true,
       {generatedID(), id("species_id"), text("title"), text("description"),
        enumeration("trigger_type", "task_trigger_type"), integer("month_from"), integer("month_to"),
        integer("offset_days_from"), integer("offset_days_to"), integer("priority"), text("recurrence"),
        integer("recurrence_interval"), integer("trigger_offset"), text("trigger_offset_unit"), integer("duration"),
        text("duration_unit"), integer("interval_days")}},
      {"plants",
       true,
       {generatedID(), id("garden_id"), id("species_id"), text("name"), text("notes"), date("acquired_at"),
        enumeration("status", "plant_status"), date("removed_at"), json("attributes"), id("image_id"), id("created_by"),
        id("updated_by"), id("planted_by")}},
      {"plant_locations",
       true,
       {id("plant_id"), id("location_id"), integer("quantity"), date("planted_at"), date("removed_at"), text("notes")}},
      {"plant_status_history",
       true,
       {id("plant_id"), enumeration("from_status", "plant_status"), enumeration("to_status", "plant_status"),
        text("reason"), date("effective_at")}},
      {"task_template_opt_outs", true, {id("plant_id"), id("template_id")}},
      {"tasks",
       true,
       {generatedID(),
        id("garden_id"),
        id("plant_id"),
        id("location_id"),
        id("template_id"),
        text("title"),
        text("description"),
        {"due_at_start", Type::kDateOrTime},
        {"due_at_end", Type::kDateOrTime},
        {"generated_for", Type::kDateOrTime},
        time("completed_at"),
        id("completed_by"),
        integer("priority"),
        boolean("active"),
        text("recurrence"),
        integer("recurrence_interval"),
        id("repeat_from_id"),
        enumeration("plant_status_on_completion", "plant_status"),
        id("created_by")}},
      {"tags", true, {generatedID(), id("garden_id"), text("name")}},
      {"task_tags", true, {id("task_id"), id("tag_id")}},
      {"plant_tags", true, {id("plant_id"), id("tag_id")}},
      {"journal_entries",
       true,
       {generatedID(), id("garden_id"), id("author_id"), text("entry_type"), text("title"), text("body"),
        time("created_at"), time("updated_at")}},
      {"journal_entry_tags", true, {id("journal_entry_id"), id("tag_id")}},
      {"species_tags", true, {id("species_id"), id("tag_id")}},
      {"journal_attachments",
       true,
       {id("journal_entry_id"), id("image_id"), text("file_name"), text("media_type"), bytes("data"), integer("size")}},
      {"garden_extensions", true, {id("garden_id"), text("extension_id")}},
      {"irrigation_controllers",
       true,
       {generatedID(), id("garden_id"), text("name"), text("driver"), json("config"), integer("max_open")}},
      {"irrigation_zones",
       true,
       {generatedID(), id("garden_id"), id("controller_id"), text("name"), integer("channel"), integer("max_minutes"),
        boolean("rain_adjust")}},
      {"irrigation_zone_locations", true, {id("zone_id"), id("location_id")}},
      {"irrigation_plans",
       true,
       {generatedID(), id("garden_id"), text("name"), text("description"), boolean("active")}},
      {"irrigation_schedules",
       true,
       {id("plan_id"), id("zone_id"), integer("weekdays"), integer("start_minute"), integer("duration_minutes"),
        integer("interval_days"), date("anchor_date")}},
      {"irrigation_runs",
       true,
       {id("garden_id"), id("zone_id"), text("zone_name"), text("source"), time("started_at"), time("ends_at"),
        time("finished_at"), integer("planned_minutes"), text("status"), text("message")}},
  };
  return kTables;
}

// The columns whose defaults the tool reads back or relies on.
struct Default {
  const char* table;
  const char* column;
};
// Only the presence of a default is checked, not its value. These columns are also in tables(), so
// a missing one is reported there and skipped here.
constexpr Default kDefaults[] = {
    {"users", "created_at"}, {"users", "updated_at"}, {"users", "version"}, {"garden_members", "joined_at"}};

// A foreign key whose rows must go with the row they refer to: the demo
// wipe deletes only a few tables and leaves the rest to these.
struct Cascade {
  const char* table;
  const char* column;
  const char* parent;
};
// The chain can have several links: deleting a garden removes its tasks through tasks.garden_id,
// and those remove their task_tags through task_tags.task_id. Both table and parent must also
// appear in tables(), because the foreign key query looks only among those names; an entry outside
// them would be reported as having no foreign key.
constexpr Cascade kCascades[] = {
    {"tokens", "user_id", "users"},
    {"roles", "garden_id", "gardens"},
    {"role_permissions", "role_name", "roles"},
    {"garden_members", "garden_id", "gardens"},
    {"garden_members", "user_id", "users"},
    {"garden_role_permission_overrides", "garden_id", "gardens"},
    {"garden_invites", "garden_id", "gardens"},
    {"images", "garden_id", "gardens"},
    {"entity_image_history", "garden_id", "gardens"},
    {"locations", "garden_id", "gardens"},
    {"species", "garden_id", "gardens"},
    {"care_instructions", "species_id", "species"},
    {"species_task_templates", "species_id", "species"},
    {"plants", "garden_id", "gardens"},
    {"plant_locations", "plant_id", "plants"},
    {"plant_status_history", "plant_id", "plants"},
    {"task_template_opt_outs", "plant_id", "plants"},
    {"tasks", "garden_id", "gardens"},
    {"tags", "garden_id", "gardens"},
    {"task_tags", "task_id", "tasks"},
    {"task_tags", "tag_id", "tags"},
    {"plant_tags", "plant_id", "plants"},
    {"plant_tags", "tag_id", "tags"},
    {"journal_entries", "garden_id", "gardens"},
    {"journal_entry_tags", "journal_entry_id", "journal_entries"},
    {"journal_entry_tags", "tag_id", "tags"},
    {"species_tags", "species_id", "species"},
    {"species_tags", "tag_id", "tags"},
    {"garden_extensions", "garden_id", "gardens"},
    {"irrigation_controllers", "garden_id", "gardens"},
    {"irrigation_zones", "garden_id", "gardens"},
    {"irrigation_zone_locations", "zone_id", "irrigation_zones"},
    {"irrigation_zone_locations", "location_id", "locations"},
    {"irrigation_plans", "garden_id", "gardens"},
    {"irrigation_schedules", "plan_id", "irrigation_plans"},
    {"irrigation_runs", "garden_id", "gardens"},
};

// Every value the tool stores in each enumeration.
struct Enumeration {
  // The type's name in the database, the same text that a column's enumType carries.
  const char* name;
  std::vector<const char*> values;
};
// A value the tool starts to store has to be added here, or its absence from the database goes
// unnoticed. Further labels in the database do no harm, since only the listed ones are looked up.
const std::vector<Enumeration>& enumerations() {
  static const std::vector<Enumeration> kEnumerations = {
      {"sun_exposure", {"sunny", "partial_shade"}},
      {"soil_condition", {"moist", "dry", "boggy"}},
      {"soil_reaction", {"neutral", "alkaline", "acidic"}},
      {"plant_status", {"alive", "harvested", "dead", "infested"}},
      {"task_trigger_type",
       {"month_of_year", "relative_to_planting", "relative_to_sowing", "relative_to_harvest", "relative_to_last_task",
        "relative_to_species_planting"}},
  };
  return kEnumerations;
}

// The roles every garden can use without defining them; checkGardenRoles expects a row of roles
// for each that belongs to no garden.
constexpr const char* kGardenRoles[] = {"owner", "admin", "member", "viewer", "worker"};

// Compares by the bare type name, so lengths and precision play no part: varchar(20) arrives as
// "varchar" and passes for kText. For a column whose type is a domain, base is the name of the
// type beneath it.
bool typeFits(Type want, const std::string& base, const char* enumType) {
  auto among = [&](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return base == n; });
  };
  switch (want) {
    case Type::kBigint: return base == "int8";
    // Any integer width will do here: an int4 garden_id passes, while the same int4 under kBigint
    // fails.
    case Type::kId:
    case Type::kInteger: return among({"int2", "int4", "int8"});
    case Type::kText: return among({"text", "varchar", "citext"});
    case Type::kBytes: return base == "bytea";
    case Type::kBool: return base == "bool";
    case Type::kDate: return base == "date";
    // A timestamp without time zone is refused, because the same stored value would mean different
    // moments under different session time zones.
    case Type::kTime: return base == "timestamptz";
    case Type::kDateOrTime: return among({"date", "timestamp", "timestamptz"});
    case Type::kDouble: return among({"float8", "float4", "numeric"});
    case Type::kJson: return among({"jsonb", "json"});
    // base is a std::string and enumType a plain pointer, so this compares the characters, not the
    // addresses.
    case Type::kEnum: return base == enumType;
  }
  // Reached only by a value outside the enumeration. The switch has no default label, which lets a
  // compiler warn when a new Type is not handled; typeWords is built the same way.
  return false;
}

// Completes the sentence of checkTables, as in "users.version is text, not an integer". It names
// the expected type in general words, so it can be narrower than what typeFits accepts: json
// passes, yet the wording is jsonb.
std::string typeWords(Type t, const char* enumType) {
  switch (t) {
    case Type::kBigint: return "bigint";
    case Type::kId: return "an integer key";
    case Type::kInteger: return "an integer";
    case Type::kText: return "text";
    case Type::kBytes: return "bytea";
    case Type::kBool: return "boolean";
    case Type::kDate: return "date";
    case Type::kTime: return "timestamp with time zone";
    case Type::kDateOrTime: return "a date or a timestamp";
    case Type::kDouble: return "a floating-point number";
    case Type::kJson: return "jsonb";
    case Type::kEnum: return std::string("the enumeration ") + enumType;
  }
  return "";
}

// What the catalogue says about one column.
struct ColumnFacts {
  std::string type;  // as the server writes it ("character varying(20)")
  std::string base;  // the type's name, or a domain's base type's ("varchar")
  // Matters for columns the tool does not name, where it makes a default necessary, and for
  // users.deleted_at, which has to allow NULL.
  bool notNull = false;
  bool hasDefault = false;  // a default, an identity or a generated column
};

using Facts = std::map<std::string, std::map<std::string, ColumnFacts>>;  // table, column

// Problems, joined into one requirement's detail.
class Problems {
 public:
  void add(std::string p) { list_.push_back(std::move(p)); }
  // The requirement is met exactly when nothing was added. okDetail is shown only then; otherwise
  // the problems replace it, in the order they were added, as in "table tags is missing; column
  // plants.notes is missing".
  Requirement result(const char* key, const char* label, std::string okDetail = "") const {
    Requirement r{key, label, list_.empty(), std::move(okDetail)};
    if (!list_.empty()) {
      r.detail.clear();
      for (const auto& p : list_) r.detail += (r.detail.empty() ? "" : "; ") + p;
    }
    return r;
  }

 private:
  std::vector<std::string> list_;
};

// The array bound as $1 for both the column query and the foreign key query, so the two look at
// the same set of tables.
std::vector<std::string> tableNames() {
  std::vector<std::string> names;
  for (const Table& t : tables()) names.emplace_back(t.name);
  return names;
}

// The column's facts, or nullptr when the table or the column is missing.
const ColumnFacts* find(const Facts& facts, const std::string& table, const std::string& column) {
  // Looks up without operator[], which would insert an empty entry and make a missing table appear
  // present. The pointer leads into facts and is valid only as long as that map lives.
  auto t = facts.find(table);
  if (t == facts.end()) return nullptr;
  auto c = t->second.find(column);
  return c == t->second.end() ? nullptr : &c->second;
}

// Tables are found the way the tool's statements find them: by the
// session's search_path.
constexpr const char* kColumnsQuery =
    "SELECT t.name, a.attname, format_type(a.atttypid, a.atttypmod), "
    "CASE WHEN ty.typtype = 'd' THEN bt.typname ELSE ty.typname END, "
    "a.attnotnull, a.atthasdef OR a.attidentity <> '' OR a.attgenerated <> '' "
    "FROM unnest($1::text[]) AS t(name) "
    "LEFT JOIN pg_attribute a ON a.attrelid = to_regclass(t.name) AND a.attnum > 0 AND NOT a.attisdropped "
    "LEFT JOIN pg_type ty ON ty.oid = a.atttypid "
    "LEFT JOIN pg_type bt ON bt.oid = ty.typbasetype "
    "WHERE to_regclass(t.name) IS NOT NULL";

// Each single-column foreign key among the tables, with its delete rule.
constexpr const char* kForeignKeysQuery =
    "SELECT ch.name, a.attname, pa.name, c.confdeltype "
    "FROM unnest($1::text[]) AS ch(name) "
    "JOIN pg_constraint c ON c.conrelid = to_regclass(ch.name) AND c.contype = 'f' AND array_length(c.conkey, 1) = 1 "
    "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = c.conkey[1] "
    "JOIN unnest($1::text[]) AS pa(name) ON c.confrelid = to_regclass(pa.name)";

// Looks for the index by name, but only on the users table the search_path finds, so a namesake
// elsewhere does not count. The second column lists the indexed columns in order, "email" being
// the wanted answer. An expression has no attribute and drops out of that list, so an index on
// email and lower(name) would also read "email"; the third column tells the two apart.
constexpr const char* kEmailKeyQuery =
    "SELECT i.indisunique, "
    "(SELECT string_agg(a.attname, ',' ORDER BY k.ord) FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, "
    "ord) LEFT JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum), "
    "i.indexprs IS NOT NULL "
    "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid "
    "WHERE i.indrelid = to_regclass('users') AND ic.relname = 'users_email_key'";

// Gives one row per label. The outer joins keep a row for names that yield none: an unknown type
// has NULL in the last two columns, and a type that is not an enumeration, or has no labels, has
// NULL in the last.
constexpr const char* kEnumQuery =
    "SELECT t.name, to_regtype(t.name) IS NOT NULL, ty.typtype = 'e', e.enumlabel "
    "FROM unnest($1::text[]) AS t(name) "
    "LEFT JOIN pg_type ty ON ty.oid = to_regtype(t.name) "
    "LEFT JOIN pg_enum e ON e.enumtypid = ty.oid";

// Turns the catalogue rows into table, then column, then facts. A table that does not exist yields
// no row and so gets no entry, which is how the later checks recognise it.
Result<Facts> readColumns(const Context& ctx, pg::Querier& q) {
  auto rows = q.query(ctx, kColumnsQuery, {pg::TextArray{tableNames()}});
  if (!rows.ok()) return Error::wrap("read the tables' columns", rows.error());
  Facts facts;
  for (int i = 0; i < rows->size(); ++i) {
    pg::Row r = rows->row(i);
    // Creates the table's entry before the column is looked at. A table without columns comes back
    // as a single row with a NULL column name, and it must still count as present.
    auto& table = facts[r.getText(0)];
    if (r.isNull(1)) continue;  // a table without columns
    table[r.getText(1)] = ColumnFacts{r.getText(2), r.getText(3), r.getBool(4), r.getBool(5)};
  }
  return facts;
}

// The one check that reports every missing table and column of the list; checkGeneratedIDs and
// checkDefaults skip them so that one gap does not appear under each heading.
Requirement checkTables(const Facts& facts) {
  Problems p;
  for (const Table& t : tables()) {
    if (facts.count(t.name) == 0) {
      p.add(std::string("table ") + t.name + " is missing");
      // Without this, a missing table would add a further line for each of its columns.
      continue;
    }
    for (const Column& c : t.columns) {
      const ColumnFacts* f = find(facts, t.name, c.name);
      if (f == nullptr) {
        p.add(std::string("column ") + t.name + "." + c.name + " is missing");
      } else if (!typeFits(c.type, f->base, c.enumType)) {
        p.add(std::string(t.name) + "." + c.name + " is " + f->type + ", not " + typeWords(c.type, c.enumType));
      }
    }
  }
  return p.result("tables", "tables and columns", std::to_string(tables().size()) + " tables");
}

// An insert leaves the id out and reads it back with RETURNING, so without an identity or a
// default it would have no id to return.
Requirement checkGeneratedIDs(const Facts& facts) {
  Problems p;
  for (const Table& t : tables()) {
    for (const Column& c : t.columns) {
      if (!c.generated) continue;
      const ColumnFacts* f = find(facts, t.name, c.name);
      // A missing column is null here and is left to checkTables.
      if (f != nullptr && !f->hasDefault) {
        p.add(std::string(t.name) + "." + c.name + " is neither an identity column nor has a default");
      }
    }
  }
  return p.result("generated_ids", "generated ids");
}

// Works in both directions: first the listed columns that must have a default, then the columns
// found in the database that the tool does not know.
Requirement checkDefaults(const Facts& facts) {
  Problems p;
  for (const Default& d : kDefaults) {
    const ColumnFacts* f = find(facts, d.table, d.column);
    if (f != nullptr && !f->hasDefault) p.add(std::string(d.table) + "." + d.column + " has no default");
  }
  // Inserts list only the columns the tool names: any other column must
  // fill itself in.
  for (const Table& t : tables()) {
    // Tables the tool does not insert into may have required columns of any kind.
    if (!t.inserted) continue;
    auto it = facts.find(t.name);
    if (it == facts.end()) continue;
    for (const auto& [column, f] : it->second) {
      const std::string& name = column;  // a lambda cannot capture a structured binding
      const bool named =
          std::any_of(t.columns.begin(), t.columns.end(), [&](const Column& c) { return name == c.name; });
      // All three conditions are needed. A nullable column simply stays NULL, and an identity or
      // generated column has hasDefault set. An added users.phone that is NOT NULL without a
      // default is reported, because each new account would fail on it.
      if (!named && f.notNull && !f.hasDefault) {
        p.add(std::string(t.name) + "." + name + " is NOT NULL without a default, and the tool never sets it");
      }
    }
  }
  return p.result("defaults", "defaults");
}

// NULL in deleted_at is what marks an account as live. A missing column is reported here as well
// as under tables, because the consequence is a different one.
Requirement checkSoftDeletion(const Facts& facts) {
  Problems p;
  const ColumnFacts* f = find(facts, "users", "deleted_at");
  if (f == nullptr) {
    p.add("users.deleted_at is missing: deleted accounts cannot be told from live ones");
  } else if (f->notNull) {
    p.add("users.deleted_at is NOT NULL: a live account has none");
  }
  return p.result("soft_deletion", "soft deletion (users.deleted_at)");
}

// The name counts as much as the uniqueness: a unique index on email under another name is still
// reported, since the tool recognises a taken address by users_email_key.
Result<Requirement> checkEmailKey(const Context& ctx, pg::Querier& q) {
  auto rows = q.query(ctx, kEmailKeyQuery);
  if (!rows.ok()) return Error::wrap("read users_email_key", rows.error());
  Problems p;
  if (rows->empty()) {
    p.add("no unique constraint named users_email_key on users: a taken address would not be recognised");
  } else {
    pg::Row r = rows->front();
    if (!r.getBool(0)) p.add("users_email_key is not unique");
    // The expression flag is tested first because a list made up only of expressions is NULL. An
    // index on (email, name) reads "email,name" and is refused: it would let one address appear
    // twice under different names.
    if (r.getBool(2) || r.text(1) != "email") p.add("users_email_key is not on users (email) alone");
  }
  return p.result("email_key", "unique constraint users_email_key");
}

// Passes only if each name in kGardenRoles has a row that is marked system, has scope garden and
// belongs to no garden. Takes the facts so that it can tell beforehand whether its query can run
// at all.
Result<Requirement> checkGardenRoles(const Context& ctx, pg::Querier& q, const Facts& facts) {
  Problems p;
  // The query below needs these columns, and a boolean flag.
  for (const char* c : {"name", "system", "scope", "garden_id"}) {
    if (find(facts, "roles", c) == nullptr) {
      p.add(std::string("cannot be checked: roles.") + c + " is missing");
      return p.result("garden_roles", "built-in garden roles");
    }
  }
  // The query uses system as a condition, which PostgreSQL rejects for other types. A failed
  // statement would end the whole check with an error instead of one unmet requirement. The loop
  // above has already ruled out a null pointer here.
  if (find(facts, "roles", "system")->base != "bool") {
    p.add("cannot be checked: roles.system is not boolean");
    return p.result("garden_roles", "built-in garden roles");
  }
  // The casts to text in the query let the comparison work alike for text, varchar and citext
  // columns. Several rows can share a name, and bool_or accepts the role if one of them is the
  // built-in one.
  std::vector<std::string> names(std::begin(kGardenRoles), std::end(kGardenRoles));
  auto rows = q.query(ctx,
                      "SELECT name::text, bool_or(system AND scope::text = 'garden' AND garden_id IS NULL) "
                      "FROM roles WHERE name::text = ANY($1::text[]) GROUP BY name",
                      {pg::TextArray{names}});
  if (!rows.ok()) return Error::wrap("read the built-in garden roles", rows.error());
  // Two sets, so that the message can differ: a garden's own role called "viewer" puts the name in
  // present but not in builtIn, and is reported as not built-in rather than missing.
  std::set<std::string> builtIn, present;
  for (int i = 0; i < rows->size(); ++i) {
    present.insert(rows->row(i).getText(0));
    if (rows->row(i).getBool(1)) builtIn.insert(rows->row(i).getText(0));
  }
  for (const char* role : kGardenRoles) {
    if (present.count(role) == 0) {
      p.add(std::string("role ") + role + " is missing");
    } else if (builtIn.count(role) == 0) {
      p.add(std::string("role ") + role + " is not a built-in garden role (system, scope garden, no garden)");
    }
  }
  return p.result("garden_roles", "built-in garden roles");
}

// Translates PostgreSQL's one-letter delete rules for the message. The code for CASCADE has no
// line because the caller asks only about other rules; an unknown code is shown as it is.
std::string deleteRule(const std::string& code) {
  if (code == "a") return "NO ACTION";
  if (code == "r") return "RESTRICT";
  if (code == "n") return "SET NULL";
  if (code == "d") return "SET DEFAULT";
  return code;
}

// Reads all foreign keys among the tables in one query and then looks up each entry of kCascades.
// A key over several columns is not among the rows and does not satisfy an entry.
Result<Requirement> checkCascades(const Context& ctx, pg::Querier& q) {
  auto rows = q.query(ctx, kForeignKeysQuery, {pg::TextArray{tableNames()}});
  if (!rows.ok()) return Error::wrap("read the foreign keys", rows.error());
  // table.column -> parent -> delete rules
  std::map<std::string, std::map<std::string, std::string>> keys;
  for (int i = 0; i < rows->size(); ++i) {
    pg::Row r = rows->row(i);
    // A new entry starts as an empty string, which later means that there is no such key. With two
    // keys from the same column to the same parent, "a" followed by "c" ends as "c", and a "c"
    // already stored is not overwritten.
    std::string& rule = keys[r.getText(0) + "." + r.getText(1)][r.getText(2)];
    if (rule != "c") rule = r.getText(3);  // one cascading key of several is enough
  }
  Problems p;
  for (const Cascade& c : kCascades) {
    std::string col = std::string(c.table) + "." + c.column;
    auto k = keys.find(col);
    // Empty in two cases: the column has no foreign key at all, or it has one that refers to a
    // different table than the expected parent.
    auto rule = k == keys.end() ? std::string() : k->second.count(c.parent) ? k->second.at(c.parent) : std::string();
    if (rule.empty()) {
      p.add(col + " has no foreign key to " + c.parent + ": its rows would outlive theirs");
    } else if (rule != "c") {
      p.add(col + " is not deleted with its " + c.parent + " row (ON DELETE " + deleteRule(rule) + ")");
    }
  }
  return p.result("cascades", "cascades of the demo wipe");
}

// Sorts each type into missing, not an enumeration, or a set of labels, and then compares that set
// with the values the tool stores.
Result<Requirement> checkEnumerations(const Context& ctx, pg::Querier& q) {
  std::vector<std::string> names;
  for (const Enumeration& e : enumerations()) names.emplace_back(e.name);
  auto rows = q.query(ctx, kEnumQuery, {pg::TextArray{names}});
  if (!rows.ok()) return Error::wrap("read the enumerations", rows.error());
  std::map<std::string, std::set<std::string>> labels;
  std::set<std::string> missing, notEnum;
  for (int i = 0; i < rows->size(); ++i) {
    pg::Row r = rows->row(i);
    std::string name = r.getText(0);
    // Has to come first, because an unknown type has NULL in the next column as well and would
    // otherwise be taken for a type of the wrong sort.
    if (!r.getBool(1)) {
      missing.insert(name);
    } else if (r.isNull(2) || !r.getBool(2)) {
      notEnum.insert(name);
    } else if (!r.isNull(3)) {
      labels[name].insert(r.getText(3));
    }
  }
  Problems p;
  for (const Enumeration& e : enumerations()) {
    if (missing.count(e.name)) {
      p.add(std::string("type ") + e.name + " is missing");
      continue;
    }
    if (notEnum.count(e.name)) {
      p.add(std::string("type ") + e.name + " is not an enumeration");
      continue;
    }
    std::string lacking;
    for (const char* v : e.values) {
      // An enumeration without labels has no entry yet; operator[] then supplies an empty set, and
      // all its values are listed as lacking.
      if (labels[e.name].count(v) == 0) lacking += (lacking.empty() ? "" : ", ") + std::string(v);
    }
    if (!lacking.empty()) p.add(std::string(e.name) + " does not accept " + lacking);
  }
  return p.result("enumerations", "enumeration values");
}

}  // namespace

// versionNum is the server's server_version_num, for example 160002 for release 16.2, and decides
// the outcome. The version text is used only for display.
Requirement serverVersionRequirement(int64_t versionNum, const std::string& version) {
  const std::string release = "PostgreSQL " + version;
  Requirement r{"server", "server version", versionNum >= kMinimumServerVersion, release};
  if (!r.ok) {
    // Dividing by 10000 leaves the major release: a minimum of 140000 would be shown as 14.
    r.detail = release + " is older than " + std::to_string(kMinimumServerVersion / 10000) +
               ", the oldest release the tool's statements run on";
  }
  return r;
}

// Counts the unmet requirements, so 0 means the database meets everything that was checked.
int DatabaseCheck::failed() const {
  return static_cast<int>(
      std::count_if(requirements.begin(), requirements.end(), [](const Requirement& r) { return !r.ok; }));
}

// The caller must already have a transaction open on q, because SET TRANSACTION has no effect
// outside one. Requirements are added in a fixed order, and an unmet one does not stop those after
// it. If a query fails, only the error is returned and the results gathered so far are dropped.
Result<DatabaseCheck> checkDatabase(const Context& ctx, pg::Querier& q) {
  // Nothing here writes; the server holds the check to it.
  if (auto err = q.exec(ctx, "SET TRANSACTION READ ONLY")) return err;
  DatabaseCheck out;

  auto server = q.query(ctx,
                        "SELECT current_setting('server_version_num')::integer, current_setting('server_version'), "
                        "pg_is_in_recovery(), current_setting('default_transaction_read_only')::boolean");
  if (!server.ok()) return Error::wrap("read the server's settings", server.error());
  {
    pg::Row r = server->front();
    out.requirements.push_back(serverVersionRequirement(r.getInt64(0), r.getText(1)));
    // Starts as met and is replaced if either condition below applies. The query reads
    // default_transaction_read_only, not transaction_read_only, which the statement at the top has
    // just turned on for this transaction and which would therefore make every server look
    // read-only.
    Requirement writes{"writes", "accepts writes", true, "a primary"};
    const char* advice =
        "; every changing command would fail with \"cannot execute ... in a read-only transaction\": connect to the "
        "primary, or add target_session_attrs=read-write to the DSN";
    // The standby is tested first because it is the stronger reason: such a server refuses writes
    // whatever the session's default is.
    if (r.getBool(2)) {
      writes = {"writes", "accepts writes", false,
                std::string("the server is a standby and accepts no writes") + advice};
    } else if (r.getBool(3)) {
      writes = {"writes", "accepts writes", false,
                std::string("sessions are read-only (default_transaction_read_only is on)") + advice};
    }
    out.requirements.push_back(writes);
  }

  // Read once, so that the checks given these facts judge the same state and need no further query
  // for columns.
  auto facts = readColumns(ctx, q);
  if (!facts.ok()) return facts.error();
  out.requirements.push_back(checkTables(*facts));
  out.requirements.push_back(checkGeneratedIDs(*facts));
  out.requirements.push_back(checkDefaults(*facts));
  auto key = checkEmailKey(ctx, q);
  if (!key.ok()) return key.error();
  out.requirements.push_back(*key);
  out.requirements.push_back(checkSoftDeletion(*facts));
  // Gets the facts as well as the connection, since it must know the columns of roles before it
  // can query them.
  auto roles = checkGardenRoles(ctx, q, *facts);
  if (!roles.ok()) return roles.error();
  out.requirements.push_back(*roles);
  auto cascades = checkCascades(ctx, q);
  if (!cascades.ok()) return cascades.error();
  out.requirements.push_back(*cascades);
  auto enums = checkEnumerations(ctx, q);
  if (!enums.ok()) return enums.error();
  out.requirements.push_back(*enums);
  return out;
}

}  // namespace verdanel::store
