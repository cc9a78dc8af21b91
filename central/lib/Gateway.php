<?php
declare(strict_types=1);

require_once __DIR__ . '/Cp950.php';
require_once __DIR__ . '/Settings.php';
require_once __DIR__ . '/Database.php';
require_once __DIR__ . '/SqlText.php';
require_once __DIR__ . '/DataPacket.php';
require_once __DIR__ . '/Login.php';
require_once __DIR__ . '/ScriptConnection.php';

/**
 * The two gateway endpoints. Each request carries the form fields user_name, password
 * and sql (multipart, CP950 bytes) and runs as the login they name (Login). Queries answer
 * with a data packet or "<RESULT>" and a message; scripts answer with a text that holds
 * "success" only when every statement was committed. Every answer goes out with status
 * 200: the client treats any other status as a broken connection, not as a gateway message.
 */
final class Gateway
{
    // ABORT is PostgreSQL's other spelling of ROLLBACK.
    private const TRANSACTION_CONTROL = ['BEGIN', 'COMMIT', 'END', 'ROLLBACK', 'ABORT', 'SAVEPOINT', 'RELEASE', 'START'];

    // SQLite statements that reach past the database file: ATTACH opens or creates a file at
    // any path (and writes into it), VACUUM INTO writes a copy anywhere, PRAGMA switches the
    // engine's own safeguards off. No upload needs them.
    private const SQLITE_REFUSED = ['ATTACH', 'DETACH', 'PRAGMA', 'VACUUM'];

    // Advisory lock keys (PostgreSQL) that serialise the scripts writing one store's rows.
    private const LOCK_ALL_STORES = 0x5A6C;
    private const LOCK_ONE_STORE = 0x5A6D;
    // The first of the keys (with the store's key) of the places of a store's requests.
    private const LOCK_STORE_PLACES = 0x5A6E0;

    public function __construct(private Settings $settings)
    {
    }

    /** The folder name under /Tirno/ that selects this gateway's endpoints. */
    public function driverFolder(): string
    {
        return $this->settings->get('gateway', 'driver', 'ado');
    }

    /** @param array<string, mixed> $form */
    public function query(#[\SensitiveParameter] array $form): string
    {
        $login = $this->login($form);
        if ($login === null) {
            return '<RESULT>access denied: wrong gateway user name or password';
        }
        return $this->inPlace($login, fn (): string => $this->runQuery($login, $form), static fn (string $refusal): string => '<RESULT>' . Cp950::fromUtf8($refusal));
    }

    /** @param array<string, mixed> $form */
    private function runQuery(Login $login, #[\SensitiveParameter] array $form): string
    {
        try {
            $sql = Cp950::toUtf8($this->field($form, 'sql'));
            if (str_contains($sql, "\0")) {
                return '<RESULT>a query cannot hold a NUL byte';
            }
            $pdo = Database::open($this->settings, $login);
            $driver = Database::driver($pdo);
            $statements = SqlText::split($sql, $driver === 'pgsql');
            if (count($statements) !== 1) {
                return '<RESULT>' . (count($statements) === 0 ? 'no SQL statement' : 'a query must be a single SELECT statement');
            }
            if (!in_array(SqlText::firstKeyword($statements[0], $driver === 'pgsql'), ['SELECT', 'WITH'], true)) {
                return '<RESULT>only SELECT statements can be queried; send changes as a script';
            }
            // A WITH clause can lead into a data change: the connection itself is made read-only.
            if ($driver === 'sqlite') {
                $pdo->exec('PRAGMA query_only = ON');
            } else {
                $pdo->beginTransaction();
                if ($driver === 'pgsql') {
                    $pdo->exec(sprintf("SET TRANSACTION READ ONLY; SET LOCAL statement_timeout = '%ds'; SET LOCAL lock_timeout = '%ds';"
                        . " SET LOCAL client_connection_check_interval = '2s'", $this->limitOf('statement_seconds'), $this->limitOf('lock_seconds')));
                }
            }
            try {
                return DataPacket::fromStatement($pdo->query($statements[0]), $driver);
            } finally {
                if ($pdo->inTransaction()) {
                    $pdo->rollBack();
                }
            }
        } catch (PDOException $e) {
            return '<RESULT>' . Cp950::fromUtf8(self::databaseMessage($e));
        } catch (Throwable $e) {
            return '<RESULT>' . Cp950::fromUtf8($e->getMessage());
        }
    }

    /**
     * Runs a script in one transaction and records it in GATEWAY_AUDIT: with the changes when
     * it commits, on its own after the rollback when it fails.
     *
     * On PostgreSQL a store login's script runs on its role's connection, and beside it a
     * connection as the owner holds the lock that serialises the store's scripts and writes
     * the record after the script's commit or rollback: the store can neither take the lock
     * keys nor write a record. The shared login is the owner; its script does both itself.
     *
     * @param array<string, mixed> $form
     */
    public function script(#[\SensitiveParameter] array $form): string
    {
        $login = $this->login($form);
        if ($login === null) {
            return 'access denied: wrong gateway user name or password';
        }
        return $this->inPlace($login, fn (): string => $this->runScript($login, $form), static fn (string $refusal): string => self::failure("$refusal; nothing was changed"));
    }

    /**
     * Runs $request in one of the places ([limits] store_requests) of a store login's store, or
     * answers $refused at once when every place is taken: one store's requests cannot occupy
     * every worker of the gateway, whatever they run. The places are session lock keys on the
     * owner's kept connection, given back when the request ends, and by the database when the
     * worker is gone. The shared login takes none.
     *
     * @param Closure(): string $request
     * @param Closure(string): string $refused
     */
    private function inPlace(Login $login, Closure $request, Closure $refused): string
    {
        // Store logins work only on PostgreSQL; elsewhere the request refuses them itself.
        if ($login->isShared() || !Database::isPostgres($this->settings)) {
            return $request();
        }
        $places = $this->limitOf('store_requests');
        try {
            $owner = ScriptConnection::openOwner($this->settings);
            $cases = '';
            for ($place = 0; $place < $places; $place++) {
                $cases .= sprintf(' WHEN pg_try_advisory_lock(%d, %d) THEN %d', self::LOCK_STORE_PLACES + $place, self::storeKey($login), $place);
            }
            // Places a request of this worker that ended without giving them back still holds.
            $owner->sendText('SELECT pg_advisory_unlock_all()');
            $taken = $owner->value("SELECT CASE$cases ELSE -1 END") !== '-1';
        } catch (Throwable $e) {
            return $refused($e->getMessage());
        }
        if (!$taken) {
            return $refused(sprintf('store %s already has %d requests running at the gateway; try again when one has ended', $login->store, $places));
        }
        $giveBack = static function () use ($owner, $login): void {
            try {
                $owner->sendText('SELECT pg_advisory_unlock_all()');
            } catch (Throwable $e) {
                error_log('gateway: the places of ' . $login->name . ' were not given back: ' . $e->getMessage());
            }
        };
        // Also when the request ends in a fatal error (memory, time), which skips "finally".
        register_shutdown_function($giveBack);
        try {
            return $request();
        } finally {
            $giveBack();
        }
    }

    /** @param array<string, mixed> $form */
    private function runScript(Login $login, #[\SensitiveParameter] array $form): string
    {
        $connection = null;
        $guard = null;
        $current = null;
        $statements = [];
        $none = ['DELETE' => 0, 'INSERT' => 0, 'UPDATE' => 0];
        try {
            $sql = Cp950::toUtf8($this->field($form, 'sql'));
            $connection = ScriptConnection::open($this->settings, $login);
            $driver = $connection->driver();
            $postgres = $driver === 'pgsql';
            // PostgreSQL would take a NUL byte for the end of the statement's text.
            if (str_contains($sql, "\0")) {
                throw new RuntimeException('the script holds a NUL byte');
            }
            $statements = SqlText::split($sql, $postgres);
            foreach ($statements as $i => $statement) {
                $current = $i + 1;
                self::checkScriptStatement($statement, $driver);
            }
            $current = null;
            $guard = $postgres && !$login->isShared() ? ScriptConnection::openOwner($this->settings) : $connection;
            if ($guard !== $connection) {
                $guard->begin();
            }
            $connection->begin();
            $this->waitForOtherScripts($guard, $login);
            $deadline = $this->deadline();
            if ($connection instanceof PgsqlScriptConnection) {
                $this->limit($connection, $login, $deadline);
            }
            $changed = $connection->runScript($statements, $deadline);
            if ($guard === $connection) {
                self::audit($connection, $login, count($statements), $changed, 'committed');
                $connection->commit();
            } else {
                $connection->commit();
                try {
                    self::audit($guard, $login, count($statements), $changed, 'committed');
                    $guard->commit();
                } catch (Throwable $auditFailure) {
                    error_log('gateway: the committed script of ' . $login->name . ' was not audited: ' . $auditFailure->getMessage());
                }
            }
            $count = count($statements);
            return 'success: ' . $count . ' statement' . ($count === 1 ? '' : 's');
        } catch (Throwable $e) {
            if ($e instanceof StatementFailure) {
                $current = $e->statement;
            }
            $message = ($current === null ? '' : "statement $current: ")
                . ($e instanceof PDOException ? self::databaseMessage($e) : $e->getMessage()) . '; nothing was changed';
            $connection?->rollback();
            $guard ??= $connection !== null && $connection->driver() === 'pgsql' && !$login->isShared() ? self::quietly(fn () => ScriptConnection::openOwner($this->settings)) : $connection;
            if ($guard !== null) {
                try {
                    if ($guard !== $connection) {
                        // The record goes into the transaction holding the store's lock, when
                        // it is still usable.
                        $guard->rollbackIfFailed();
                    }
                    self::audit($guard, $login, count($statements), $none, 'failed: ' . $message);
                    if ($guard !== $connection) {
                        $guard->commit();
                    }
                } catch (Throwable $auditFailure) {
                    error_log('gateway: the failed script of ' . $login->name . ' was not audited: ' . $auditFailure->getMessage());
                }
            }
            return self::failure($message);
        }
    }

    /** The connection $open makes, or null (logged) when it cannot be made. */
    private static function quietly(Closure $open): ?ScriptConnection
    {
        try {
            return $open();
        } catch (Throwable $e) {
            error_log('gateway: ' . $e->getMessage());
            return null;
        }
    }

    /** Refuses what no script may hold, before anything runs. */
    private static function checkScriptStatement(string $statement, string $driver): void
    {
        $keyword = SqlText::firstKeyword($statement, $driver === 'pgsql');
        if (in_array($keyword, self::TRANSACTION_CONTROL, true)) {
            throw new RuntimeException('a script runs as one transaction of the gateway; it cannot begin or end one itself');
        }
        // COPY FROM STDIN or TO STDOUT would leave the connection waiting for data that no
        // request carries.
        if ($keyword === 'COPY') {
            throw new RuntimeException('COPY is refused by this gateway; send rows as INSERT statements');
        }
        if ($driver === 'sqlite' && in_array(SqlText::commandKeyword($statement), self::SQLITE_REFUSED, true)) {
            throw new RuntimeException('ATTACH, DETACH, PRAGMA and VACUUM are refused by this gateway');
        }
    }

    /**
     * Two uploads of one store and month at the same moment would otherwise both delete an
     * empty month and both insert their rows: a script's transaction waits here until no
     * other script that may write the same store's rows is running, and its DELETE then sees
     * what the other committed. SQLite has serialised every writer already (BEGIN IMMEDIATE).
     * On PostgreSQL a store login waits only for its own store; the shared login, which may
     * write any store's rows, waits for all of them.
     */
    private function waitForOtherScripts(ScriptConnection $connection, Login $login): void
    {
        if (!$connection instanceof PgsqlScriptConnection) {
            return;
        }
        // Another script of the store may run as long as a script may.
        $text = sprintf("SET LOCAL lock_timeout = '%ds'; SET LOCAL idle_in_transaction_session_timeout = '%ds'; ",
            $this->limitOf('script_seconds'), $this->limitOf('script_seconds') + 30);
        if ($login->isShared()) {
            $text .= 'SELECT pg_advisory_xact_lock(' . self::LOCK_ALL_STORES . ', 0)';
        } else {
            $text .= 'SELECT pg_advisory_xact_lock_shared(' . self::LOCK_ALL_STORES . ', 0); SELECT pg_advisory_xact_lock('
                . self::LOCK_ONE_STORE . ', ' . self::storeKey($login) . ')';
        }
        $connection->sendText($text);
    }

    /**
     * The limits of the script's transaction, set after the lock is taken (its wait is bounded
     * by the owner's lock_timeout, the script's whole time): the script's one call may take
     * what is left of the script's time, each lock wait lock_seconds. The script cannot lift
     * them: no SET reaches the database through the call, and deploy/lockdown.sql takes
     * set_config() (and the lock keys, and pg_sleep) from the stores and bounds their
     * temporary files. A database without that is refused for store logins rather than run
     * with limits a store could lift. client_connection_check_interval ends the backend soon
     * after the request's process is gone.
     */
    private function limit(PgsqlScriptConnection $connection, Login $login, int $deadline): void
    {
        $left = intdiv($deadline - hrtime(true), 1000000);
        if ($left <= 0) {
            throw new RuntimeException('the script ran past the gateway\'s time limit of ' . $this->limitOf('script_seconds') . ' s');
        }
        $text = sprintf("SET LOCAL statement_timeout = '%dms'; SET LOCAL lock_timeout = '%ds';"
            . " SET LOCAL idle_in_transaction_session_timeout = '%ds'; SET LOCAL client_connection_check_interval = '2s'",
            $left, $this->limitOf('lock_seconds'), $this->limitOf('idle_seconds'));
        if (!$login->isShared()) {
            $text .= '; SELECT ' . implode(' OR ', array_map(static fn (string $function): string => "pg_catalog.has_function_privilege('pg_catalog.$function', 'EXECUTE')",
                ['set_config(text, text, boolean)', 'pg_advisory_xact_lock(bigint)', 'pg_sleep(double precision)']))
                . " OR pg_catalog.current_setting('temp_file_limit') = '-1'";
        }
        $results = $connection->sendText($text);
        if (!$login->isShared() && pg_fetch_result(end($results), 0, 0) !== 'f') {
            throw new RuntimeException('the database lets stores lift their limits and take lock keys: apply deploy/lockdown.sql as a superuser');
        }
    }

    /** The store's part of its lock keys. */
    private static function storeKey(Login $login): int
    {
        return unpack('l', pack('l', crc32((string) $login->store)))[1];
    }

    /** The moment (hrtime) after which a script's statements no longer start. */
    private function deadline(): int
    {
        $start = (float) ($_SERVER['REQUEST_TIME_FLOAT'] ?? microtime(true));
        $left = $this->limitOf('script_seconds') - (microtime(true) - $start);
        return hrtime(true) + (int) (max(0.0, $left) * 1e9);
    }

    // Below nginx's fastcgi_read_timeout (300 s) and PHP-FPM's request_terminate_timeout, so
    // that the gateway itself ends every script and answers.
    private const LIMITS = ['statement_seconds' => 60, 'lock_seconds' => 5, 'idle_seconds' => 30, 'script_seconds' => 270, 'store_requests' => 2];

    /** A limit of [limits] in the settings (seconds, or a number of requests), at least one. */
    private function limitOf(string $name): int
    {
        return max(1, (int) $this->settings->get('limits', $name, (string) self::LIMITS[$name]));
    }

    /** @param array{DELETE: int, INSERT: int, UPDATE: int} $changed */
    private static function audit(ScriptConnection $connection, Login $login, int $statements, array $changed, string $outcome): void
    {
        $connection->execute('INSERT INTO GATEWAY_AUDIT (LOGIN, STORE_ID, STATEMENTS, ROWS_DELETED, ROWS_INSERTED, ROWS_UPDATED, OUTCOME) VALUES (?, ?, ?, ?, ?, ?, ?)',
            [$login->name, $login->store, $statements, $changed['DELETE'], $changed['INSERT'], $changed['UPDATE'],
                mb_substr(Cp950::scrubUtf8($outcome), 0, 200, 'UTF-8')]);
    }

    /** The login of the form fields; the copy of the credentials in the query string is ignored. */
    private function login(#[\SensitiveParameter] array $form): ?Login
    {
        try {
            $user = Cp950::toUtf8($this->field($form, 'user_name'));
            $password = Cp950::toUtf8($this->field($form, 'password'));
        } catch (UnexpectedValueException) {
            return null;
        }
        $login = Login::authorise($this->settings, $user, $password);
        if ($login === null) {
            self::refusedLogin($user);
        }
        return $login;
    }

    /**
     * A refused login goes into the error log with its source, and the header below lets the
     * web server's access log tell it from a success (nginx logs it and keeps it from the
     * client). The answer itself keeps status 200: the client takes any other status for a
     * broken connection, not a gateway message.
     */
    private static function refusedLogin(string $user): void
    {
        $name = preg_replace('/[^\x21-\x7E]/', '?', mb_substr($user, 0, 40, 'UTF-8'));
        error_log(sprintf('gateway: login refused for "%s" from %s', $name, $_SERVER['REMOTE_ADDR'] ?? 'an unknown address'));
        if (!headers_sent() && PHP_SAPI !== 'cli') {
            header('X-Gateway-Login: refused');
        }
    }

    private function field(array $form, string $name): string
    {
        $value = $form[$name] ?? '';
        return is_string($value) ? $value : '';
    }

    private static function databaseMessage(PDOException $e): string
    {
        $info = $e->errorInfo;
        return is_array($info) && isset($info[2]) && $info[2] !== '' ? (string) $info[2] : $e->getMessage();
    }

    /** A script failure; the client takes any reply holding "success" as acknowledged. */
    private static function failure(string $message): string
    {
        return Cp950::fromUtf8(str_ireplace('success', 'SUCCESS', 'failed: ' . $message));
    }
}
