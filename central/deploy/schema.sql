-- What the stores may do in the central database (PostgreSQL 15 or later). Applied by
-- "gateway schema" as the gateway's database owner ([database] db_user) after the gateway has
-- created the central tables; running it again changes nothing. The tables live in the
-- schema "public".
--
-- Each store login of the gateway is a role of its own, "zelvo:" and the login name, member
-- of zelvo_stores, and has a row in GATEWAY_LOGIN naming its store (CUSTOMER.CUST_ID). The
-- gateway connects as that role for every request of the login, so the session's user is
-- the store's role for the whole connection: a role of a pooled connection switched with
-- SET ROLE could be switched back by the store's own SQL (RESET ROLE). The owner, which the
-- central side uses, is not subject to the policies below.
--
-- What a store's role may do, whatever SQL it sends:
--   CUSTOMER       read its own row; nothing else
--   UNI_PAYTEMP    read, insert and delete rows of its own STORE_ID; it cannot insert a row
--                  with TRN_CODE set, nor delete a row whose TRN_CODE is 'Y', nor add rows to
--                  a month holding such a row; no updates
--   GATEWAY_AUDIT  nothing: the gateway writes the record of a store's scripts as the owner
-- Rows of other stores are invisible to reads and deletes; an insert or a change the
-- policies refuse fails with an error.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelvo_stores') THEN
        CREATE ROLE zelvo_stores NOLOGIN;
    END IF;
END $$;

CREATE TABLE IF NOT EXISTS public.GATEWAY_LOGIN (
    ROLE_NAME VARCHAR(63) NOT NULL PRIMARY KEY,
    LOGIN VARCHAR(40) NOT NULL UNIQUE,
    CUST_ID VARCHAR(10) NOT NULL
);

-- The store of the connected role, or NULL for any role that is no store login. Named
-- relations are qualified and the search path fixed: a temporary table of the caller's
-- cannot stand in for GATEWAY_LOGIN.
CREATE OR REPLACE FUNCTION public.zelvo_store() RETURNS VARCHAR
    LANGUAGE sql STABLE
    SET search_path = pg_catalog, pg_temp
AS $$ SELECT CUST_ID FROM public.GATEWAY_LOGIN WHERE ROLE_NAME = current_user $$;

-- A store's script runs in one call of public.zelvo_run_script(text[]), made with the
-- tables (lib/Database.php), as the caller and so under the policies below.
REVOKE ALL ON FUNCTION public.zelvo_run_script(text[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.zelvo_run_script(text[]) TO zelvo_stores;

-- Rows the central side has taken over stay as they are.
CREATE OR REPLACE FUNCTION public.zelvo_keep_taken_over() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
    IF OLD.TRN_CODE = 'Y' AND public.zelvo_store() IS NOT NULL THEN
        RAISE EXCEPTION 'rows taken over by the central side (TRN_CODE Y) cannot be deleted or changed by a store'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    IF TG_OP = 'DELETE' THEN
        RETURN OLD;
    END IF;
    RETURN NEW;
END $$;

-- Nor does a month the central side has taken over get rows from a store. The check runs
-- after the row passed the policies, so the row is the store's own; as the owner, so that it
-- is one index lookup rather than the policies' look-up of the store for every row. The
-- session's user is the store's role for the whole connection (schema comment above).
CREATE OR REPLACE FUNCTION public.zelvo_keep_month_taken_over() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
    IF pg_has_role(session_user, 'zelvo_stores', 'MEMBER') AND EXISTS (
            SELECT FROM public.UNI_PAYTEMP
            WHERE STORE_ID = NEW.STORE_ID AND ACC_MONTH = NEW.ACC_MONTH AND TRN_CODE = 'Y') THEN
        RAISE EXCEPTION 'the month % was taken over by the central side (TRN_CODE Y); a store cannot add rows to it', NEW.ACC_MONTH
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION public.zelvo_keep_month_taken_over() FROM PUBLIC;

-- The check's look-up: the rows of a month taken over, and only those. Without it the look-up
-- reads every row of the month so far, for each row inserted, and a month of many rows takes
-- time growing with the square of its rows.
CREATE INDEX IF NOT EXISTS UNI_PAYTEMP_TAKEN_OVER ON public.UNI_PAYTEMP (STORE_ID, ACC_MONTH) WHERE TRN_CODE = 'Y';

DROP TRIGGER IF EXISTS zelvo_keep_month_taken_over ON public.UNI_PAYTEMP;
CREATE TRIGGER zelvo_keep_month_taken_over AFTER INSERT ON public.UNI_PAYTEMP
    FOR EACH ROW EXECUTE FUNCTION public.zelvo_keep_month_taken_over();

DROP TRIGGER IF EXISTS zelvo_keep_taken_over ON public.UNI_PAYTEMP;
CREATE TRIGGER zelvo_keep_taken_over BEFORE DELETE OR UPDATE ON public.UNI_PAYTEMP
    FOR EACH ROW EXECUTE FUNCTION public.zelvo_keep_taken_over();

-- Nothing beyond the grants below: no temporary tables (one named like a table the policies
-- read would be found first), no objects of the stores' own.
DO $$
BEGIN
    EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
END $$;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
REVOKE ALL ON public.CUSTOMER, public.UNI_PAYTEMP, public.GATEWAY_AUDIT, public.GATEWAY_LOGIN FROM PUBLIC;
REVOKE ALL ON public.CUSTOMER, public.UNI_PAYTEMP, public.GATEWAY_AUDIT, public.GATEWAY_LOGIN FROM zelvo_stores;
GRANT USAGE ON SCHEMA public TO zelvo_stores;
GRANT SELECT ON public.GATEWAY_LOGIN TO zelvo_stores;
GRANT SELECT ON public.CUSTOMER TO zelvo_stores;
GRANT SELECT, INSERT, DELETE ON public.UNI_PAYTEMP TO zelvo_stores;
-- The record of a store's scripts is written by the gateway as the owner (a store's SQL runs
-- in the same session as its script, so anything its role could write, it could forge).
REVOKE INSERT ON public.GATEWAY_AUDIT FROM zelvo_stores;

ALTER TABLE public.GATEWAY_LOGIN ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS own_login ON public.GATEWAY_LOGIN;
CREATE POLICY own_login ON public.GATEWAY_LOGIN FOR SELECT TO zelvo_stores
    USING (ROLE_NAME = current_user);

ALTER TABLE public.CUSTOMER ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS own_customer ON public.CUSTOMER;
CREATE POLICY own_customer ON public.CUSTOMER FOR SELECT TO zelvo_stores
    USING (CUST_ID = (SELECT public.zelvo_store()));

ALTER TABLE public.UNI_PAYTEMP ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS own_rows_read ON public.UNI_PAYTEMP;
CREATE POLICY own_rows_read ON public.UNI_PAYTEMP FOR SELECT TO zelvo_stores
    USING (STORE_ID = (SELECT public.zelvo_store()));
DROP POLICY IF EXISTS own_rows_insert ON public.UNI_PAYTEMP;
CREATE POLICY own_rows_insert ON public.UNI_PAYTEMP FOR INSERT TO zelvo_stores
    WITH CHECK (STORE_ID = (SELECT public.zelvo_store()) AND TRN_CODE IS NULL);
DROP POLICY IF EXISTS own_rows_delete ON public.UNI_PAYTEMP;
CREATE POLICY own_rows_delete ON public.UNI_PAYTEMP FOR DELETE TO zelvo_stores
    USING (STORE_ID = (SELECT public.zelvo_store()));

ALTER TABLE public.GATEWAY_AUDIT ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS own_audit ON public.GATEWAY_AUDIT;
