-- The lookup service's role on a PostgreSQL archive. The archive's owner
-- makes and upgrades the schema (quorlin-cli archive import, or any command
-- run as the owner); the service connects as a role that may read the notes,
-- keep the accounts and the watch list, and only read and add to the audit
-- trail: it cannot change or remove an entry, truncate the table, or lift
-- its triggers (only the owner may ALTER it).
--
-- Run as the owner, in the archive's database, once the archive is made (and
-- again after an upgrade that adds tables), with psql:
--   psql "postgresql://OWNER@HOST/ARCHIVE" -v ON_ERROR_STOP=1 -f postgres-service-role.sql
-- Make the role first (CREATE ROLE quorlin_service LOGIN PASSWORD '...'),
-- or put another role's name for quorlin_service below.
GRANT SELECT ON meta, files, notes, tallies TO quorlin_service;
GRANT SELECT, INSERT, UPDATE, DELETE ON accounts TO quorlin_service;
GRANT SELECT, INSERT, DELETE ON watch_entries, watch_hits TO quorlin_service;
GRANT USAGE ON SEQUENCE watch_entries_id_seq TO quorlin_service;
GRANT SELECT, INSERT ON audit TO quorlin_service;
GRANT USAGE ON SEQUENCE audit_id_seq TO quorlin_service;
