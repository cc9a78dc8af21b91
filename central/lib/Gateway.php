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
        try {
            $sql = Cp950::toUtf8($this->field($form, 'sql'));
            $pdo = Database::open($this->settings, $login);
            $driver = Database::driver($pdo);
            $statements = SqlText::split($sql, $driver === 'pgsql');
            if (count($statements) !== 1) {
                return '<RESULT>' . (count($statements) === 0 ? 'no SQL statement' : 'a query must be a single SELECT statement');
            }
            if (!in_array(SqlText::firstKeyword($statements[0]), ['SELECT', 'WITH'], true)) {
                return '<RESULT>only SELECT statements can be queried; send changes as a script';
            }
            // A WITH clause can lead into a data change: the connection itself is made read-only.
            if ($driver === 'sqlite') {
                $pdo->exec('PRAGMA query_only = ON');
            } else {
                $pdo->beginTransaction();
                if ($driver === 'pgsql') {
                    $pdo->exec('SET TRANSACTION READ ONLY');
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
     * @param array<string, mixed> $form
     */
    public function script(#[\SensitiveParameter] array $form): string
    {
        $login = $this->login($form);
        if ($login === null) {
            return 'access denied: wrong gateway user name or password';
        }
        $connection = null;
        $current = null;
        $statements = [];
        try {
            $sql = Cp950::toUtf8($this->field($form, 'sql'));
            $connection = ScriptConnection::open($this->settings, $login);
            $driver = $connection->driver();
            $statements = SqlText::split($sql, $driver === 'pgsql');
            foreach ($statements as $i => $statement) {
                $current = $i + 1;
                self::checkScriptStatement($statement, $driver);
            }
            $current = null;
            $connection->begin();
            $this->waitForOtherScripts($connection, $login);
            $changed = ['DELETE' => 0, 'INSERT' => 0, 'UPDATE' => 0];
            foreach ($statements as $i => $statement) {
                $current = $i + 1;
                $rows = $connection->run($statement);
                $keyword = SqlText::firstKeyword($statement);
                if (isset($changed[$keyword])) {
                    $changed[$keyword] += $rows;
                }
            }
            $current = null;
            self::audit($connection, $login, count($statements), $changed, 'committed');
            $connection->commit();
            $count = count($statements);
            return 'success: ' . $count . ' statement' . ($count === 1 ? '' : 's');
        } catch (Throwable $e) {
            $message = ($current === null ? '' : "statement $current: ")
                . ($e instanceof PDOException ? self::databaseMessage($e) : $e->getMessage()) . '; nothing was changed';
            if ($connection !== null) {
                $connection->rollback();
                try {
                    self::audit($connection, $login, count($statements), ['DELETE' => 0, 'INSERT' => 0, 'UPDATE' => 0], 'failed: ' . $message);
                } catch (Throwable $auditFailure) {
                    error_log('gateway: the failed script of ' . $login->name . ' was not audited: ' . $auditFailure->getMessage());
                }
            }
            return self::failure($message);
        }
    }

    /** Refuses what no script may hold, before anything runs. */
    private static function checkScriptStatement(string $statement, string $driver): void
    {
        $keyword = SqlText::firstKeyword($statement);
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
        if ($connection->driver() !== 'pgsql') {
            return;
        }
        if ($login->isShared()) {
            $connection->execute('SELECT pg_advisory_xact_lock(' . self::LOCK_ALL_STORES . ', 0)');
            return;
        }
        $connection->execute('SELECT pg_advisory_xact_lock_shared(' . self::LOCK_ALL_STORES . ', 0)');
        $connection->execute('SELECT pg_advisory_xact_lock(' . self::LOCK_ONE_STORE . ', ?)', [unpack('l', pack('l', crc32((string) $login->store)))[1]]);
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
        return Login::authorise($this->settings, $user, $password);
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
