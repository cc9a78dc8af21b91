<?php
declare(strict_types=1);

require_once __DIR__ . '/Settings.php';
require_once __DIR__ . '/Login.php';

/**
 * The central database behind the gateway: an SQLite file by default, created with its
 * tables on first use; or any PDO data source named by [database] dsn (PostgreSQL for a
 * chain whose central database serves many stores), whose tables are created if absent.
 * Text is UTF-8 in the database.
 *
 * On PostgreSQL a store login connects as its own role (Login::role()), whose password the
 * gateway derives from [database] store_role_secret; the role may touch only what
 * deploy/schema.sql grants the stores. Every other request connects as db_user.
 */
final class Database
{
    private const TABLES = [
        'CUSTOMER' => 'CREATE TABLE CUSTOMER (
            CUST_ID VARCHAR(10) NOT NULL PRIMARY KEY,
            CUST_NAME VARCHAR(50),
            PASS_WD VARCHAR(20),
            CUST_ADDR VARCHAR(80),
            CUST_TEL VARCHAR(20),
            CONTACT VARCHAR(20),
            AREA_ID VARCHAR(4),
            STATUS VARCHAR(1),
            CREATE_DATE VARCHAR(10))',
        'UNI_PAYTEMP' => 'CREATE TABLE UNI_PAYTEMP (
            STORE_ID VARCHAR(10),
            ACC_MONTH VARCHAR(7),
            PROVIDER_ID VARCHAR(10),
            PROVIDER_NAME VARCHAR(50),
            CENTER_PROVIDERID VARCHAR(10),
            OSURPLUS DOUBLE PRECISION,
            DISCOUNT_AMT DOUBLE PRECISION,
            TAMT DOUBLE PRECISION,
            KEYINTIME VARCHAR(20),
            TRN_CODE VARCHAR(1) DEFAULT NULL)',
    ];
    private const INDEXES = [
        'UNI_PAYTEMP_STORE_MONTH' => 'CREATE INDEX UNI_PAYTEMP_STORE_MONTH ON UNI_PAYTEMP (STORE_ID, ACC_MONTH)',
    ];

    // One row per script the gateway ran or refused, written by the gateway itself. Rows can
    // be added, never changed or removed (the triggers below refuse it, whoever asks).
    private const AUDIT_TABLE = [
        'sqlite' => 'CREATE TABLE GATEWAY_AUDIT (
            ID INTEGER PRIMARY KEY AUTOINCREMENT,
            AUDIT_TIME VARCHAR(30) NOT NULL DEFAULT (strftime(\'%Y-%m-%d %H:%M:%f\', \'now\')),
            LOGIN VARCHAR(40) NOT NULL,
            STORE_ID VARCHAR(10),
            STATEMENTS INTEGER NOT NULL,
            ROWS_DELETED INTEGER NOT NULL,
            ROWS_INSERTED INTEGER NOT NULL,
            ROWS_UPDATED INTEGER NOT NULL,
            OUTCOME VARCHAR(200) NOT NULL)',
        'pgsql' => 'CREATE TABLE GATEWAY_AUDIT (
            ID BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
            AUDIT_TIME TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp(),
            LOGIN VARCHAR(40) NOT NULL,
            STORE_ID VARCHAR(10),
            STATEMENTS INTEGER NOT NULL,
            ROWS_DELETED BIGINT NOT NULL,
            ROWS_INSERTED BIGINT NOT NULL,
            ROWS_UPDATED BIGINT NOT NULL,
            OUTCOME VARCHAR(200) NOT NULL)',
    ];
    private const AUDIT_TRIGGERS = [
        'sqlite' => [
            'GATEWAY_AUDIT_NO_UPDATE' => "CREATE TRIGGER GATEWAY_AUDIT_NO_UPDATE BEFORE UPDATE ON GATEWAY_AUDIT
                BEGIN SELECT RAISE(ABORT, 'GATEWAY_AUDIT is append-only'); END",
            'GATEWAY_AUDIT_NO_DELETE' => "CREATE TRIGGER GATEWAY_AUDIT_NO_DELETE BEFORE DELETE ON GATEWAY_AUDIT
                BEGIN SELECT RAISE(ABORT, 'GATEWAY_AUDIT is append-only'); END",
        ],
        'pgsql' => [
            'GATEWAY_AUDIT_APPEND_ONLY' => "CREATE OR REPLACE FUNCTION GATEWAY_AUDIT_APPEND_ONLY() RETURNS trigger LANGUAGE plpgsql AS \$\$
                BEGIN RAISE EXCEPTION 'GATEWAY_AUDIT is append-only'; END \$\$;
                CREATE TRIGGER GATEWAY_AUDIT_APPEND_ONLY BEFORE UPDATE OR DELETE ON GATEWAY_AUDIT
                    FOR EACH ROW EXECUTE FUNCTION GATEWAY_AUDIT_APPEND_ONLY();
                CREATE TRIGGER GATEWAY_AUDIT_NO_TRUNCATE BEFORE TRUNCATE ON GATEWAY_AUDIT
                    FOR EACH STATEMENT EXECUTE FUNCTION GATEWAY_AUDIT_APPEND_ONLY()",
        ],
    ];

    // How a script runs on PostgreSQL: in one call of ZELVO_RUN_SCRIPT, in the caller's
    // transaction and as the caller (so a store's role under its policies), one round trip for
    // the whole script. Each statement runs as the statement of an EXPLAIN ANALYZE opened as
    // a cursor, so the database's own parser admits exactly one statement per piece, and only
    // one it can explain (SELECT, INSERT, UPDATE, DELETE, MERGE; DECLARE, CREATE TABLE AS and
    // EXECUTE too, which a store's role has nothing to run with): a second statement hidden
    // in a piece, transaction control (COMMIT, ROLLBACK, SAVEPOINT), SET, LOCK, COPY, DO,
    // ALTER and the like fail, however the text is written. The plan it prints is read by no
    // one. A failure names its statement ("statement K: ..."); a time-out is not caught and
    // ends the call as it is. It returns the rows the script deleted, inserted and updated as
    // the database counted them (a DELETE inside WITH too); the count of the session's
    // transaction may include earlier transactions not yet reported, hence the difference.
    public const SCRIPT_FUNCTIONS = [
        'ZELVO_ROWS_CHANGED' => "CREATE OR REPLACE FUNCTION public.zelvo_rows_changed() RETURNS bigint[]
            LANGUAGE sql STABLE
            SET search_path = pg_catalog, pg_temp
            AS \$\$ SELECT ARRAY[coalesce(sum(n_tup_del), 0), coalesce(sum(n_tup_ins), 0), coalesce(sum(n_tup_upd), 0)]::bigint[]
                FROM pg_catalog.pg_stat_xact_user_tables \$\$",
        'ZELVO_RUN_SCRIPT' => "CREATE OR REPLACE FUNCTION public.zelvo_run_script(statements text[]) RETURNS bigint[]
            LANGUAGE plpgsql
            AS \$\$
            DECLARE
                statement text;
                piece refcursor;
                plan_line text;
                i integer := 0;
                before bigint[] := public.zelvo_rows_changed();
                failure_state text;
                failure_message text;
                failure_detail text;
            BEGIN
                BEGIN
                    -- In order, one pass: an element found by its index is looked for from the
                    -- array's start each time.
                    FOREACH statement IN ARRAY coalesce(statements, '{}') LOOP
                        i := i + 1;
                        OPEN piece FOR EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) ' || statement;
                        FETCH piece INTO plan_line;
                        CLOSE piece;
                    END LOOP;
                EXCEPTION WHEN OTHERS THEN
                    GET STACKED DIAGNOSTICS failure_state = RETURNED_SQLSTATE, failure_message = MESSAGE_TEXT,
                        failure_detail = PG_EXCEPTION_DETAIL;
                    RAISE EXCEPTION USING ERRCODE = failure_state, MESSAGE = 'statement ' || i || ': ' || failure_message,
                        DETAIL = failure_detail;
                END;
                RETURN ARRAY(SELECT now.n - before[now.k]
                    FROM pg_catalog.unnest(public.zelvo_rows_changed()) WITH ORDINALITY AS now(n, k));
            END \$\$",
    ];

    public static function open(Settings $settings, ?Login $login = null): PDO
    {
        $dsn = $settings->get('database', 'dsn');
        $options = [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION];
        if ($login !== null && !$login->isShared()) {
            if (!self::isPostgres($settings)) {
                throw new RuntimeException('store logins need the PostgreSQL database; this gateway takes only its shared login');
            }
            $pdo = new PDO($dsn, $login->role(), self::rolePassword($settings, $login->role()), $options + self::PGSQL_OPTIONS);
            self::configurePostgres($pdo);
            // The role cannot create tables: the schema is the owner's (gateway schema).
            return $pdo;
        }
        if ($dsn === null) {
            $file = $settings->filePath('database', 'sqlite', 'central.sqlite');
            $pdo = new PDO('sqlite:' . $file, null, null, $options);
            $busyMs = max(0, (int) $settings->get('database', 'busy_timeout_ms', '5000'));
            $pdo->exec('PRAGMA busy_timeout = ' . $busyMs);
            // WAL lets queries read while a script's transaction writes.
            $pdo->exec('PRAGMA journal_mode = WAL');
            // The full-text module's fts3_tokenizer() hands out the address of a tokenizer in the
            // server's memory with one argument, and takes one (to call into) with two.
            foreach ([1, 2] as $arguments) {
                $pdo->sqliteCreateFunction('fts3_tokenizer', static function (): never {
                    throw new RuntimeException('fts3_tokenizer is refused by this gateway');
                }, $arguments);
            }
        } else {
            $postgres = self::isPostgres($settings);
            $pdo = new PDO($dsn, $settings->get('database', 'db_user'), $settings->get('database', 'db_password'), $options + ($postgres ? self::PGSQL_OPTIONS : []));
            if ($postgres) {
                self::configurePostgres($pdo);
            }
        }
        self::createSchema(self::driver($pdo), static fn (string $sql): array => $pdo->query($sql)->fetchAll(PDO::FETCH_COLUMN),
            static fn (string $ddl): int|false => $pdo->exec($ddl));
        return $pdo;
    }

    /**
     * The SQLite file (made ready by open()) through the SQLite3 class, whose authorizer sees
     * every table, trigger and function a statement touches (ScriptConnection).
     */
    public static function openSqlite3(Settings $settings, ?Login $login = null): SQLite3
    {
        self::open($settings, $login);
        $sqlite = new SQLite3($settings->filePath('database', 'sqlite', 'central.sqlite'), SQLITE3_OPEN_READWRITE);
        $sqlite->enableExceptions(true);
        $sqlite->busyTimeout(max(0, (int) $settings->get('database', 'busy_timeout_ms', '5000')));
        return $sqlite;
    }

    public static function isPostgres(Settings $settings): bool
    {
        return str_starts_with(strtolower($settings->get('database', 'dsn') ?? ''), 'pgsql:');
    }

    /**
     * The password of a store login's role: an HMAC of the role name under the gateway's
     * secret, so that the settings hold one secret however many stores there are.
     */
    public static function rolePassword(Settings $settings, string $role): string
    {
        $secret = $settings->get('database', 'store_role_secret');
        if ($secret === null || strlen($secret) < 16) {
            throw new RuntimeException('[database] store_role_secret is missing: run "gateway add-login" to set it');
        }
        return rtrim(strtr(base64_encode(hash_hmac('sha256', $role, $secret, true)), '+/', '-_'), '=');
    }

    // Queries go out through the extended protocol without a named prepared statement: one
    // round trip, and the server refuses a text holding more than one statement.
    private const PGSQL_OPTIONS = [PDO::PGSQL_ATTR_DISABLE_PREPARES => true];

    // Forced on every PostgreSQL connection, whatever the server's defaults. The client writes
    // a quote inside a literal by doubling it and leaves backslashes alone, as standard SQL
    // does: with standard_conforming_strings off, a name ending in a backslash would swallow
    // the closing quote, and a crafted name could go on as SQL of its own.
    private const POSTGRES_SESSION = "SET client_encoding TO 'UTF8'; SET standard_conforming_strings = on";

    private static function configurePostgres(PDO $pdo): void
    {
        $pdo->exec(self::POSTGRES_SESSION);
    }

    public static function driver(PDO $pdo): string
    {
        return (string) $pdo->getAttribute(PDO::ATTR_DRIVER_NAME);
    }

    /**
     * A PostgreSQL connection through ext/pgsql, on which a script's statements go out as they
     * are (ScriptConnection), set up as open() sets up its PDO connections.
     */
    public static function openPgsql(Settings $settings, Login $login): PgSql\Connection
    {
        [$user, $password] = $login->isShared()
            ? [$settings->get('database', 'db_user'), $settings->get('database', 'db_password')]
            : [$login->role(), self::rolePassword($settings, $login->role())];
        $connection = self::connectPgsql($settings, $user, $password);
        if ($login->isShared()) {
            $run = self::pgsqlRunner($connection);
            self::createSchema('pgsql', static fn (string $sql): array => pg_fetch_all_columns($run($sql)), $run);
        }
        return $connection;
    }

    /**
     * A connection as the database owner ([database] db_user) beside a store login's own: it
     * holds the lock that serialises the store's scripts and writes their record, neither of
     * which the store's role may do.
     */
    public static function openPgsqlOwner(Settings $settings): PgSql\Connection
    {
        return self::connectPgsql($settings, $settings->get('database', 'db_user'), $settings->get('database', 'db_password'), true);
    }

    /**
     * @param bool $kept the connection stays open in the worker for its next request (pg_pconnect),
     *                   for the owner's connection, which runs no store's SQL; a transaction left
     *                   open by an ended request is rolled back before use
     */
    private static function connectPgsql(Settings $settings, ?string $user, #[\SensitiveParameter] ?string $password, bool $kept = false): PgSql\Connection
    {
        // The DSN's own form is libpq's, with ";" between the settings (pdo_pgsql does the same).
        $conninfo = str_replace(';', ' ', substr((string) $settings->get('database', 'dsn'), strlen('pgsql:')));
        foreach (['user' => $user, 'password' => $password] as $key => $value) {
            if ($value !== null) {
                $conninfo .= " $key='" . addcslashes($value, "'\\") . "'";
            }
        }
        $connection = $kept ? @pg_pconnect($conninfo) : @pg_connect($conninfo, PGSQL_CONNECT_FORCE_NEW);
        if ($connection === false) {
            throw new RuntimeException('cannot connect to the database: ' . preg_replace('/^pg_p?connect\(\): /', '', error_get_last()['message'] ?? ''));
        }
        if ($kept && pg_connection_status($connection) !== PGSQL_CONNECTION_OK) {
            pg_connection_reset($connection);
        }
        if ($kept && pg_transaction_status($connection) !== PGSQL_TRANSACTION_IDLE) {
            @pg_query($connection, 'ROLLBACK');
        }
        self::pgsqlRunner($connection)(self::POSTGRES_SESSION);
        return $connection;
    }

    /** @return Closure(string): PgSql\Result runs gateway SQL on the connection, throws on failure */
    private static function pgsqlRunner(PgSql\Connection $connection): Closure
    {
        return static function (string $sql) use ($connection): PgSql\Result {
            $result = @pg_query($connection, $sql);
            if ($result === false) {
                throw new RuntimeException(trim(pg_last_error($connection)));
            }
            return $result;
        };
    }

    /**
     * Creates the tables, indexes, triggers and functions that are missing; leaves existing ones alone.
     *
     * @param Closure(string): list<mixed> $column the first column of a query's rows
     * @param Closure(string): mixed $exec runs DDL, throws on failure
     */
    private static function createSchema(string $driver, Closure $column, Closure $exec): void
    {
        $existing = self::existingNames($driver, $column);
        $audit = isset(self::AUDIT_TABLE[$driver]) ? ['GATEWAY_AUDIT' => self::AUDIT_TABLE[$driver]] + self::AUDIT_TRIGGERS[$driver] : [];
        $functions = $driver === 'pgsql' ? self::SCRIPT_FUNCTIONS : [];
        foreach (self::TABLES + self::INDEXES + $audit + $functions as $name => $ddl) {
            if (!isset($existing[$name])) {
                try {
                    $exec($ddl);
                } catch (Throwable $e) {
                    // Another request may have created it meanwhile.
                    if (!isset(self::existingNames($driver, $column)[$name])) {
                        throw $e;
                    }
                }
            }
        }
    }

    /**
     * @param Closure(string): list<mixed> $column
     * @return array<string, true> upper-cased names of the tables, indexes, triggers and (PostgreSQL) functions present
     */
    private static function existingNames(string $driver, Closure $column): array
    {
        $sql = match ($driver) {
            'sqlite' => "SELECT name FROM sqlite_master WHERE type IN ('table', 'index', 'trigger')",
            'pgsql' => 'SELECT relname FROM pg_class WHERE pg_table_is_visible(oid) UNION ALL SELECT tgname FROM pg_trigger'
                . ' UNION ALL SELECT proname FROM pg_proc WHERE pg_function_is_visible(oid)',
            default => 'SELECT table_name FROM information_schema.tables',
        };
        $names = [];
        foreach ($column($sql) as $name) {
            $names[strtoupper((string) $name)] = true;
        }
        return $names;
    }

    /**
     * Demo accounts: S001 with a Big5 name holding 0x5C trail bytes, and S002 whose
     * 2024/04 upload the central side has already taken over (TRN_CODE 'Y'). S001 has
     * an earlier, unmarked 2024/03 upload, so re-sending that month asks to confirm.
     * Re-running replaces exactly these rows.
     */
    public static function seed(PDO $pdo, string $storePassword): void
    {
        $customers = [
            ['S001', '台北許功蓋門市', $storePassword, '台北市中正區重慶南路一段12號', '02-2311-0001', '許美玲', 'TPE', 'A', '2019/03/01'],
            ['S002', '台中逢甲門市', $storePassword, '台中市西屯區文華路100號', '04-2451-0002', '林志明', 'TXG', 'A', '2020/07/15'],
        ];
        $payments = [
            ['S001', '2024/03', 'P001', '統一企業股份有限公司', 'C0001', 15000, 500, 14500, '2024/04/02 10:15:00', null],
            ['S002', '2024/04', 'P001', '統一企業股份有限公司', 'C0001', 12000, 300, 11700, '2024/05/03 09:30:12', 'Y'],
            ['S002', '2024/04', 'P002', '功學社文具', 'C0002', 5600.5, 0, 5600.5, '2024/05/03 09:30:12', 'Y'],
        ];
        $pdo->beginTransaction();
        try {
            $deleteCustomer = $pdo->prepare('DELETE FROM CUSTOMER WHERE CUST_ID = ?');
            $insertCustomer = $pdo->prepare('INSERT INTO CUSTOMER (CUST_ID, CUST_NAME, PASS_WD, CUST_ADDR, CUST_TEL, CONTACT, AREA_ID, STATUS, CREATE_DATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)');
            foreach ($customers as $row) {
                $deleteCustomer->execute([$row[0]]);
                $insertCustomer->execute($row);
            }
            $deleteMonth = $pdo->prepare('DELETE FROM UNI_PAYTEMP WHERE STORE_ID = ? AND ACC_MONTH = ?');
            $insertPayment = $pdo->prepare('INSERT INTO UNI_PAYTEMP (STORE_ID, ACC_MONTH, PROVIDER_ID, PROVIDER_NAME, CENTER_PROVIDERID, OSURPLUS, DISCOUNT_AMT, TAMT, KEYINTIME, TRN_CODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)');
            $months = [];
            foreach ($payments as $row) {
                $months[$row[0] . ' ' . $row[1]] = [$row[0], $row[1]];
            }
            foreach ($months as $month) {
                $deleteMonth->execute($month);
            }
            foreach ($payments as $row) {
                $insertPayment->execute($row);
            }
            $pdo->commit();
        } catch (Throwable $e) {
            $pdo->rollBack();
            throw $e;
        }
    }
}
