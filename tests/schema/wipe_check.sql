-- Checks that db/schema.sql lets the demo reset wipe a database.
--
-- The demo reset deletes only sessions, journal_attachments, gardens,
-- species, tags, users, non-system roles and species_categories, and relies
-- on the schema's delete rules for everything else. This script fills every
-- table with a few rows (shaped like the rows the tool writes), runs those
-- deletes in the reset's order, and fails if any table still holds rows other
-- than the built-in roles, their permissions and the settings row.
--
-- Run it against a database loaded with db/schema.sql:
--
--   psql -X -q -v ON_ERROR_STOP=1 -d DBNAME -f tests/schema/wipe_check.sql
--
-- It prints "wipe check passed" and exits 0, or stops with an error naming
-- the table at fault. Everything happens in one transaction that is rolled
-- back at the end, so the database is left as it was.

\set ON_ERROR_STOP 1
BEGIN;

-- What must survive: the built-in roles and their permissions.
CREATE TEMP TABLE builtin_roles ON COMMIT DROP AS
    SELECT name FROM roles WHERE system;
CREATE TEMP TABLE builtin_permissions ON COMMIT DROP AS
    SELECT rp.role_name, rp.permission
    FROM role_permissions rp JOIN roles r ON r.name = rp.role_name
    WHERE r.system;

DO $check$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM builtin_roles WHERE name = 'owner')
       OR NOT EXISTS (SELECT 1 FROM builtin_roles WHERE name = 'admin')
       OR NOT EXISTS (SELECT 1 FROM builtin_roles WHERE name = 'member')
       OR NOT EXISTS (SELECT 1 FROM builtin_roles WHERE name = 'viewer')
       OR NOT EXISTS (SELECT 1 FROM builtin_roles WHERE name = 'worker') THEN
        RAISE EXCEPTION 'built-in garden roles missing: %',
            (SELECT string_agg(name, ', ' ORDER BY name) FROM builtin_roles);
    END IF;
    IF EXISTS (SELECT 1 FROM roles
               WHERE system AND name IN ('owner', 'admin', 'member', 'viewer', 'worker')
                 AND (scope <> 'garden' OR garden_id IS NOT NULL)) THEN
        RAISE EXCEPTION 'built-in garden roles must have scope garden and no garden';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM application_settings) THEN
        RAISE EXCEPTION 'application_settings has no row';
    END IF;
END
$check$;

-- ---------------------------------------------------------------------------
-- Fixture: two gardens, three accounts (one soft-deleted), a custom role of
-- the garden and a global custom role, and at least one row in every table.
-- ---------------------------------------------------------------------------

DO $fixture$
-- Variables are prefixed with v_ so that they never shadow a column.
DECLARE
    v_owner    bigint;
    v_member   bigint;
    v_gone     bigint;
    v_garden   bigint;
    v_other    bigint;
    v_role     text;
    v_image    bigint;
    v_image2   bigint;
    v_area     bigint;
    v_bed      bigint;
    v_category bigint;
    v_species  bigint;
    v_shared   bigint;
    v_template bigint;
    v_plant    bigint;
    v_wild     bigint;
    v_task     bigint;
    v_tag      bigint;
    v_entry    bigint;
    v_ctl      bigint;
    v_zone     bigint;
    v_plan     bigint;
    v_joined   timestamptz;
    v_photo    bytea := decode(repeat('ffd8ffe0', 16) || 'ffd9', 'hex');
BEGIN
    -- Accounts as users create writes them (no colour) and as the demo does.
    INSERT INTO users (name, email, password_hash, activated, application_role)
    VALUES ('Ada Gärtner', 'ada@example.org', convert_to(repeat('h', 60), 'UTF8'),
            false, 'application:user')
    RETURNING id INTO v_owner;
    INSERT INTO users (name, email, password_hash, activated, application_role, color)
    VALUES ('Mara Beispiel', 'mara@example.org', convert_to(repeat('h', 60), 'UTF8'),
            true, 'application:user', '#7570b3')
    RETURNING id INTO v_member;
    INSERT INTO users (name, email, password_hash, activated, application_role, deleted_at)
    VALUES ('Gone', 'gone@example.org', convert_to(repeat('h', 60), 'UTF8'),
            true, 'application:admin', now())
    RETURNING id INTO v_gone;

    INSERT INTO tokens (hash, user_id, expiry, scope) VALUES
        (sha256('activation token'), v_owner, now() + interval '72 hours', 'activation'),
        (sha256('auth token'), v_member, now() + interval '1 day', 'authentication'),
        (sha256('reset token'), v_gone, now() + interval '1 hour', 'password-reset');

    INSERT INTO sessions (token, data, expiry)
    VALUES ('session-1', '\x00', now() + interval '1 day');

    INSERT INTO gardens (name, description)
    VALUES ('Sonnengarten', 'Ein Garten zum Testen.')
    RETURNING id INTO v_garden;
    INSERT INTO gardens (name, description)
    VALUES ('Nachbargarten', '')
    RETURNING id INTO v_other;

    v_role := 'erntehilfe-' || v_garden;
    INSERT INTO roles (name, scope, label, garden_id)
    VALUES (v_role, 'garden', 'Erntehilfe', v_garden);
    -- A non-system role that is not tied to a garden.
    INSERT INTO roles (name, scope, label) VALUES ('helper', 'garden', 'Helper');
    INSERT INTO role_permissions (role_name, permission) VALUES
        (v_role, 'garden:read'), (v_role, 'tasks:complete:own'), ('helper', 'garden:read');

    INSERT INTO garden_members (garden_id, user_id, role) VALUES
        (v_garden, v_owner, 'owner'),
        (v_garden, v_member, v_role),
        (v_other, v_member, 'helper');
    -- The membership insert of gardens add-user, reading joined_at back.
    INSERT INTO garden_members (garden_id, user_id, role)
    SELECT v_other, u.id, 'viewer' FROM users u
    WHERE u.email = 'ADA@example.org' AND u.deleted_at IS NULL
      AND EXISTS (SELECT 1 FROM gardens WHERE id = v_other)
      AND EXISTS (SELECT 1 FROM roles WHERE name = 'viewer' AND scope = 'garden'
                  AND (garden_id IS NULL OR garden_id = v_other))
    RETURNING joined_at INTO v_joined;
    IF v_joined IS NULL THEN
        RAISE EXCEPTION 'membership insert by e-mail found no row';
    END IF;

    INSERT INTO garden_role_permission_overrides (garden_id, role_name, permission, granted)
    VALUES (v_garden, 'member', 'plants:delete:own', false),
           (v_garden, v_role, 'tasks:read:other', true);

    INSERT INTO garden_invites (garden_id, email, role, token_hash, invited_by, expires_at)
    VALUES (v_garden, 'gast@example.org', 'viewer', decode(repeat('ab', 32), 'hex'),
            v_owner, CURRENT_TIMESTAMP + interval '5 days');

    INSERT INTO images (garden_id, file_name, media_type, data, size, checksum, source, created_by)
    VALUES (v_garden, 'garten.jpg', 'image/jpeg', v_photo, length(v_photo),
            encode(sha256(v_photo), 'hex'), 'demo', v_owner)
    RETURNING id INTO v_image;
    INSERT INTO images (garden_id, file_name, media_type, data, size, checksum, source, created_by)
    VALUES (v_other, 'nachbar.jpg', 'image/jpeg', v_photo, length(v_photo),
            encode(sha256(v_photo), 'hex'), 'demo', v_member)
    RETURNING id INTO v_image2;
    -- Each garden shows one of its own images.
    UPDATE gardens SET image_id = v_image WHERE id = v_garden;
    UPDATE gardens SET image_id = v_image2 WHERE id = v_other;

    INSERT INTO locations (garden_id, parent_id, name, description, kind, area_sqm,
                           sun_exposure, soil_condition, soil_reaction, attributes,
                           image_id, created_by, updated_by)
    VALUES (v_garden, NULL, 'Gemüsegarten', 'Sonnig.', 'Bereich', 42::double precision,
            'sunny'::sun_exposure, 'moist'::soil_condition, 'neutral'::soil_reaction,
            '{"mulch":"Rasenschnitt"}'::jsonb, NULL, v_owner, v_owner)
    RETURNING id INTO v_area;
    INSERT INTO locations (garden_id, parent_id, name, description, kind, area_sqm,
                           sun_exposure, soil_condition, soil_reaction, attributes,
                           image_id, created_by, updated_by)
    VALUES (v_garden, v_area, 'Beet Nord', '', 'Beet', 9.75,
            'partial_shade'::sun_exposure, 'boggy'::soil_condition, 'acidic'::soil_reaction,
            '{"reihen":4}'::jsonb, v_image, v_member, v_owner)
    RETURNING id INTO v_bed;

    INSERT INTO entity_image_history (garden_id, entity_type, entity_id, image_id, changed_by)
    VALUES (v_garden, 'garden', v_garden, v_image, v_owner),
           (v_garden, 'location', v_bed, v_image, v_member);

    INSERT INTO species_categories (name, sort_order, lifecycle)
    VALUES ('Gemüse', 20, 'annual'), ('Staude', 50, 'perennial');
    SELECT id INTO v_category FROM species_categories WHERE name = 'Staude';

    -- The species insert of the demo seeder: category chosen by name.
    INSERT INTO species (garden_id, category_id, common_name, cultivar, botanical_name,
                         sun_exposure, soil_condition, soil_reaction, spacing_cm, height_cm_to,
                         sow_month_from, sow_month_to, planting_month_from, planting_month_to,
                         harvest_month_from, harvest_month_to, notes, created_by, updated_by)
    SELECT v_garden, id, 'Tomate', 'San Marzano', 'Solanum lycopersicum',
           'sunny', 'moist', 'neutral', 60, 180,
           NULLIF(2, 0), NULLIF(4, 0), NULLIF(5, 0), NULLIF(6, 0), NULLIF(7, 0), NULLIF(10, 0),
           'Robust.', v_owner, v_owner
    FROM species_categories WHERE name = 'Gemüse'
    RETURNING id INTO v_species;
    UPDATE species SET sun_exposure = 'sunny', soil_condition = 'dry', soil_reaction = 'alkaline',
           winter_protection = 'Frostfrei.', attributes = '{"saatgut":"bio"}'::jsonb,
           image_id = v_image, sow_day_from = NULLIF(15, 0), sow_day_to = NULLIF(0, 0),
           planting_day_from = 1, planting_day_to = 31, harvest_day_from = 1, harvest_day_to = 15
    WHERE id = v_species;
    -- A species shared by all gardens, removed only by the species delete.
    INSERT INTO species (garden_id, category_id, common_name, created_by)
    VALUES (NULL, v_category, 'Lavendel', v_member)
    RETURNING id INTO v_shared;

    INSERT INTO care_instructions (species_id, text, status, created_by, updated_by)
    VALUES (v_species, 'Morgens gießen.', 'good', v_owner, v_owner),
           (v_shared, 'Sparsam gießen.', 'untested', v_member, v_member);

    INSERT INTO species_task_templates (species_id, title, description, trigger_type,
                                        month_from, month_to, offset_days_from, offset_days_to,
                                        priority)
    VALUES (v_species, 'Tomaten düngen', 'Sparsam.', 'relative_to_planting'::task_trigger_type,
            NULL, NULL, 21, 28, 3)
    RETURNING id INTO v_template;
    UPDATE species_task_templates SET recurrence = 'weekly', recurrence_interval = 2,
           trigger_offset = 21, trigger_offset_unit = 'day', duration = 1, duration_unit = 'day',
           interval_days = CASE WHEN 'weekly' = 'weekly' THEN 7 ELSE NULL END
    WHERE id = v_template;
    INSERT INTO species_task_templates (species_id, title, trigger_type, month_from, month_to, priority)
    VALUES (v_shared, 'Lavendel schneiden', 'month_of_year', 8, 8, 0);

    INSERT INTO plants (garden_id, species_id, name, notes, acquired_at, status, removed_at,
                        attributes, image_id, created_by, updated_by, planted_by)
    VALUES (v_garden, v_species, 'Tomatenreihe', 'Vier Pflanzen.', CURRENT_DATE - 92::integer,
            'alive'::plant_status, CASE WHEN 0 > 0 THEN CURRENT_DATE - 0 ELSE NULL END,
            '{"triebzahl":2}'::jsonb, v_image, v_owner, v_owner, v_owner)
    RETURNING id INTO v_plant;
    -- A plant without species.
    INSERT INTO plants (garden_id, species_id, name, notes, acquired_at, status, removed_at,
                        attributes, image_id, created_by, updated_by, planted_by)
    VALUES (v_garden, NULL, 'Sämling', '', CURRENT_DATE - 24, 'dead', CURRENT_DATE - 2,
            '{}'::jsonb, NULL, v_member, v_member, v_member)
    RETURNING id INTO v_wild;

    INSERT INTO plant_locations (plant_id, location_id, quantity, planted_at, removed_at, notes)
    VALUES (v_plant, v_bed, 4, CURRENT_DATE - 92, NULL, 'Standort geprüft und dokumentiert'),
           (v_wild, v_area, 1, CURRENT_DATE - 24, CURRENT_DATE - 2, 'Zuordnung abgeschlossen');

    INSERT INTO plant_status_history (plant_id, from_status, to_status, reason, effective_at)
    VALUES (v_wild, 'alive', 'dead', 'Schneckenfraß', CURRENT_DATE - 2);

    INSERT INTO task_template_opt_outs (plant_id, template_id) VALUES (v_plant, v_template);

    -- The task insert of the demo seeder, and a follow-up of that recurring task.
    INSERT INTO tasks (garden_id, plant_id, location_id, template_id, title, description,
                       due_at_start, due_at_end, generated_for, completed_at, completed_by,
                       priority, active, recurrence, recurrence_interval, repeat_from_id,
                       plant_status_on_completion, created_by)
    VALUES (v_garden, v_plant, v_bed, v_template, 'Tomaten düngen', 'Sparsam.',
            CURRENT_DATE + (-1)::integer, CURRENT_DATE + (-1)::integer,
            CASE WHEN v_template::bigint IS NULL THEN NULL ELSE CURRENT_DATE END,
            CASE WHEN true THEN CURRENT_TIMESTAMP - interval '6 days' ELSE NULL END,
            CASE WHEN true THEN v_owner::bigint ELSE NULL END,
            3, true, 'weekly', 2, NULL, NULLIF('harvested', '')::plant_status, v_owner)
    RETURNING id INTO v_task;
    INSERT INTO tasks (garden_id, plant_id, location_id, template_id, title, description,
                       due_at_start, due_at_end, generated_for, completed_at, completed_by,
                       priority, active, recurrence, recurrence_interval, repeat_from_id,
                       plant_status_on_completion, created_by)
    VALUES (v_garden, NULL, v_area, NULL, 'Tomaten düngen', '',
            CURRENT_DATE + 6, CURRENT_DATE + 6, NULL, NULL, NULL,
            0, true, 'weekly', 2, v_task, NULLIF('', '')::plant_status, v_member);

    INSERT INTO tags (garden_id, name) VALUES (v_garden, 'Dringend'), (v_garden, 'Ernte');
    SELECT id INTO v_tag FROM tags WHERE garden_id = v_garden AND name = 'Ernte';
    INSERT INTO tags (garden_id, name) VALUES (v_other, 'Ernte');

    INSERT INTO task_tags (task_id, tag_id)
    SELECT tasks.id, tags.id FROM tasks JOIN tags ON tags.garden_id = tasks.garden_id
    WHERE tasks.garden_id = v_garden AND tasks.title = 'Tomaten düngen'
      AND tags.name IN ('Dringend', 'Ernte');
    INSERT INTO plant_tags (plant_id, tag_id) VALUES (v_plant, v_tag), (v_wild, v_tag);

    INSERT INTO journal_entries (garden_id, author_id, entry_type, title, body, created_at, updated_at)
    VALUES (v_garden, v_owner, 'pinboard', 'Willkommen', E'Absatz eins.\n\n**Fett.**',
            CURRENT_TIMESTAMP - interval '21 days', CURRENT_TIMESTAMP - interval '20 days'),
           (v_garden, v_member, 'journal', 'Tomaten wachsen gut an', E'- Eins\n- Zwei',
            CURRENT_TIMESTAMP - interval '7 days', CURRENT_TIMESTAMP - interval '6 days')
    ;
    SELECT id INTO v_entry FROM journal_entries
    WHERE garden_id = v_garden AND title = 'Tomaten wachsen gut an';

    INSERT INTO journal_entry_tags (journal_entry_id, tag_id) VALUES (v_entry, v_tag);
    -- The shared species carries a tag of this garden.
    INSERT INTO species_tags (species_id, tag_id) VALUES (v_species, v_tag), (v_shared, v_tag);

    INSERT INTO journal_attachments (journal_entry_id, image_id, file_name, media_type, data, size)
    SELECT id, v_image, 'tomaten-gewaechshaus.jpg', 'image/jpeg', v_photo, length(v_photo)
    FROM journal_entries
    WHERE garden_id = v_garden AND title = 'Tomaten wachsen gut an';

    INSERT INTO garden_extensions (garden_id, extension_id) VALUES (v_garden, 'irrigation');
    INSERT INTO irrigation_controllers (garden_id, name, driver, config, max_open)
    VALUES (v_garden, 'Gartenpumpe', 'simulation', '{}'::jsonb, 2)
    RETURNING id INTO v_ctl;
    INSERT INTO irrigation_zones (garden_id, controller_id, name, channel, max_minutes, rain_adjust)
    VALUES (v_garden, v_ctl, 'Gemüsebeete', 1, 30, true)
    RETURNING id INTO v_zone;
    INSERT INTO irrigation_zone_locations (zone_id, location_id) VALUES (v_zone, v_bed);
    INSERT INTO irrigation_plans (garden_id, name, description, active)
    VALUES (v_garden, 'Sommer morgens', 'Täglich.', true)
    RETURNING id INTO v_plan;
    INSERT INTO irrigation_schedules (plan_id, zone_id, weekdays, start_minute, duration_minutes,
                                      interval_days, anchor_date)
    VALUES (v_plan, v_zone, 127, 360, 15, 1, CURRENT_DATE);
    -- The run insert of the demo seeder: times computed from the zone row.
    INSERT INTO irrigation_runs (garden_id, zone_id, zone_name, source, started_at, ends_at,
                                 planned_minutes, finished_at, status, message)
    SELECT v_garden, z.id, z.name, 'schedule', s.start, s.start + make_interval(mins => 15), 15,
           s.start + make_interval(mins => 15), 'completed', ''
    FROM irrigation_zones z,
         LATERAL (SELECT date_trunc('day', now()) - make_interval(days => 1)
                         + make_interval(mins => 360) AS start) s
    WHERE z.id = v_zone;
END
$fixture$;

-- ---------------------------------------------------------------------------
-- Constraints the tool relies on.
-- ---------------------------------------------------------------------------

DO $check$
DECLARE
    v_constraint text;
BEGIN
    -- Addresses differing only in case are the same account.
    BEGIN
        INSERT INTO users (name, email, password_hash, activated, application_role)
        VALUES ('Ada', 'ADA@Example.ORG', '\x00', false, 'application:user');
        RAISE EXCEPTION 'an e-mail differing only in case was accepted';
    EXCEPTION WHEN unique_violation THEN
        GET STACKED DIAGNOSTICS v_constraint = CONSTRAINT_NAME;
        IF v_constraint <> 'users_email_key' THEN
            RAISE EXCEPTION 'duplicate e-mail violated % instead of users_email_key', v_constraint;
        END IF;
    END;
    BEGIN
        INSERT INTO users (name, email, password_hash, activated, application_role, color)
        VALUES ('Bunt', 'bunt@example.org', '\x00', false, 'application:user', '#12345g');
        RAISE EXCEPTION 'a colour that is not # and six hex digits was accepted';
    EXCEPTION WHEN check_violation THEN
        NULL;
    END;
    IF EXISTS (SELECT 1 FROM users
               WHERE email = 'ada@example.org' AND (version <> 1 OR created_at IS NULL
                                                    OR updated_at IS NULL OR color IS NOT NULL)) THEN
        RAISE EXCEPTION 'users defaults are not version 1, now() and no colour';
    END IF;
END
$check$;

-- ---------------------------------------------------------------------------
-- Every one of the 36 tables holds rows before the wipe; otherwise the check
-- below would prove nothing.
-- ---------------------------------------------------------------------------

CREATE TEMP TABLE expected_tables (name text PRIMARY KEY) ON COMMIT DROP;
INSERT INTO expected_tables (name) VALUES
    ('users'), ('tokens'), ('sessions'), ('roles'), ('role_permissions'),
    ('garden_members'), ('garden_role_permission_overrides'), ('garden_invites'),
    ('application_settings'),
    ('gardens'), ('images'), ('entity_image_history'), ('locations'),
    ('species_categories'), ('species'), ('care_instructions'),
    ('species_task_templates'), ('plants'), ('plant_locations'),
    ('plant_status_history'), ('task_template_opt_outs'), ('tasks'), ('tags'),
    ('task_tags'), ('plant_tags'), ('journal_entries'), ('journal_entry_tags'),
    ('species_tags'), ('journal_attachments'),
    ('garden_extensions'), ('irrigation_controllers'), ('irrigation_zones'),
    ('irrigation_zone_locations'), ('irrigation_plans'), ('irrigation_schedules'),
    ('irrigation_runs');

DO $check$
DECLARE
    t      text;
    n      bigint;
    absent text;
    extra  text;
BEGIN
    SELECT string_agg(e.name, ', ' ORDER BY e.name) INTO absent
    FROM expected_tables e
    WHERE NOT EXISTS (SELECT 1 FROM pg_tables p
                      WHERE p.schemaname = current_schema() AND p.tablename = e.name);
    IF absent IS NOT NULL THEN
        RAISE EXCEPTION 'tables missing from the schema: %', absent;
    END IF;
    SELECT string_agg(p.tablename, ', ' ORDER BY p.tablename) INTO extra
    FROM pg_tables p
    WHERE p.schemaname = current_schema()
      AND NOT EXISTS (SELECT 1 FROM expected_tables e WHERE e.name = p.tablename);
    IF extra IS NOT NULL THEN
        RAISE EXCEPTION 'tables not covered by this check: %', extra;
    END IF;
    FOR t IN SELECT name FROM expected_tables ORDER BY name LOOP
        EXECUTE format('SELECT count(*) FROM %I', t) INTO n;
        IF n = 0 THEN
            RAISE EXCEPTION 'fixture left table % empty', t;
        END IF;
    END LOOP;
END
$check$;

-- ---------------------------------------------------------------------------
-- The demo reset's wipe, in its order, with its settings update.
-- ---------------------------------------------------------------------------

DELETE FROM sessions;
DELETE FROM journal_attachments;
DELETE FROM gardens;
DELETE FROM species;
DELETE FROM tags;
DELETE FROM users;
DELETE FROM roles WHERE system = false;
DELETE FROM species_categories;
UPDATE application_settings SET lifecycle_status_enabled = true, lifecycle_removal_month = 12,
       lifecycle_removal_day = 1, timezone = 'Europe/Berlin', updated_at = CURRENT_TIMESTAMP,
       version = version + 1;

DO $check$
DECLARE
    t        text;
    n        bigint;
    leftover text := '';
BEGIN
    FOR t IN SELECT name FROM expected_tables
             WHERE name NOT IN ('roles', 'role_permissions', 'application_settings')
             ORDER BY name LOOP
        EXECUTE format('SELECT count(*) FROM %I', t) INTO n;
        IF n > 0 THEN
            leftover := leftover || format(' %s (%s rows)', t, n);
        END IF;
    END LOOP;
    IF leftover <> '' THEN
        RAISE EXCEPTION 'rows left after the wipe:%', leftover;
    END IF;

    IF EXISTS (SELECT name FROM roles EXCEPT SELECT name FROM builtin_roles)
       OR EXISTS (SELECT name FROM builtin_roles EXCEPT SELECT name FROM roles) THEN
        RAISE EXCEPTION 'roles after the wipe are not exactly the built-in roles: %',
            (SELECT string_agg(name, ', ' ORDER BY name) FROM roles);
    END IF;
    IF EXISTS (SELECT role_name, permission FROM role_permissions
               EXCEPT SELECT role_name, permission FROM builtin_permissions)
       OR EXISTS (SELECT role_name, permission FROM builtin_permissions
                  EXCEPT SELECT role_name, permission FROM role_permissions) THEN
        RAISE EXCEPTION 'role permissions after the wipe differ from the built-in ones';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM application_settings)
       OR EXISTS (SELECT 1 FROM application_settings WHERE timezone <> 'Europe/Berlin') THEN
        RAISE EXCEPTION 'application_settings row missing or not updated';
    END IF;
END
$check$;

-- The reset recreates the categories right after the wipe.
INSERT INTO species_categories (name, sort_order, lifecycle) VALUES
    ('Gehölz', 10, 'perennial'), ('Gemüse', 20, 'annual'), ('Kraut', 30, 'annual'),
    ('Obst', 40, 'perennial'), ('Staude', 50, 'perennial'), ('Blume', 60, 'annual');

\echo wipe check passed
ROLLBACK;
