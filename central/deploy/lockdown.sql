-- What only a superuser can take from the stores, run in the central database after
-- schema.sql (deploy/stack does at each start; on a server: psql as postgres -d central -f).
-- Running it again changes nothing. The gateway refuses store logins' scripts on a database
-- without it.
--
-- Built-in functions every role may call by default, which a store's SELECT could otherwise
-- reach:
--   pg_advisory_*, pg_try_advisory_*  lock keys: a store could take the key the gateway
--                                     serialises every store's scripts with, or another
--                                     store's, and hold the whole chain
--   set_config                        lifts the time and lock limits the gateway sets on a
--                                     store's transaction
--   pg_sleep, pg_sleep_for,           hold a worker and the store's transaction open doing
--   pg_sleep_until                    nothing, up to the script's whole time
--   lo_*, lowrite, ...                large objects: storage beside the tables, outside
--                                     row-level security and the record of scripts
-- The database's owner keeps them: the gateway takes the lock keys as the owner.
--
-- Temporary files (a sort or hash that outgrows its memory) are bounded for every role but the
-- owner, 1 GB for one session at a time: unbounded, one store's query could fill the disk the
-- database writes to and stop every store. A store cannot lift the bound (only a superuser
-- may set it); the owner's central work keeps no bound.

DO $$
DECLARE
    owner_name name := (SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database());
    f regprocedure;
BEGIN
    FOR f IN
        SELECT p.oid::regprocedure FROM pg_proc p
        WHERE p.pronamespace = 'pg_catalog'::regnamespace
          AND (p.proname LIKE 'pg\_advisory\_%' OR p.proname LIKE 'pg\_try\_advisory\_%'
               OR p.proname IN ('set_config', 'pg_sleep', 'pg_sleep_for', 'pg_sleep_until')
               OR p.proname IN ('lo_creat', 'lo_create', 'lo_from_bytea', 'lo_import', 'lo_export', 'lo_open',
                                'lo_put', 'lo_get', 'lowrite', 'loread', 'lo_unlink', 'lo_truncate',
                                'lo_truncate64', 'lo_lseek', 'lo_lseek64', 'lo_tell', 'lo_tell64', 'lo_close'))
    LOOP
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', f, owner_name);
    END LOOP;
END $$;

DO $$
DECLARE
    owner_name name := (SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database());
BEGIN
    EXECUTE format('ALTER DATABASE %I SET temp_file_limit = %L', current_database(), '1GB');
    EXECUTE format('ALTER ROLE %I IN DATABASE %I SET temp_file_limit = -1', owner_name, current_database());
END $$;
