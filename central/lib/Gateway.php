<?php
declare(strict_types=1);

require_once __DIR__ . '/Cp950.php';
require_once __DIR__ . '/Settings.php';
require_once __DIR__ . '/Database.php';
require_once __DIR__ . '/SqlText.php';
require_once __DIR__ . '/DataPacket.php';

/**
 * The two gateway endpoints. Each request carries the form fields user_name, password
 * and sql (multipart, CP950 bytes). Queries answer with a data packet or "<RESULT>" and
 * a message; scripts answer with a text that holds "success" only when every statement
 * was committed. Every answer goes out with status 200: the client treats any other
 * status as a broken connection, not as a gateway message.
 */
final class Gateway
{
    private const TRANSACTION_CONTROL = ['BEGIN', 'COMMIT', 'END', 'ROLLBACK', 'SAVEPOINT', 'RELEASE', 'START'];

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
        if (!$this->authorised($form)) {
            return '<RESULT>access denied: wrong gateway user name or password';
        }
        try {
            $sql = Cp950::toUtf8($this->field($form, 'sql'));
            $pdo = Database::open($this->settings);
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

    /** @param array<string, mixed> $form */
    public function script(#[\SensitiveParameter] array $form): string
    {
        if (!$this->authorised($form)) {
            return 'access denied: wrong gateway user name or password';
        }
        $pdo = null;
        $current = null;
        try {
            $sql = Cp950::toUtf8($this->field($form, 'sql'));
            $pdo = Database::open($this->settings);
            $driver = Database::driver($pdo);
            $sqlite = $driver === 'sqlite';
            $statements = SqlText::split($sql, $driver === 'pgsql');
            foreach ($statements as $i => $statement) {
                if (in_array(SqlText::firstKeyword($statement), self::TRANSACTION_CONTROL, true)) {
                    return self::failure('statement ' . ($i + 1) . ': a script runs as one transaction of the gateway; it cannot begin or end one itself');
                }
            }
            // IMMEDIATE takes the write lock up front, so a busy database is waited for
            // (busy_timeout) rather than failing half-way.
            $sqlite ? $pdo->exec('BEGIN IMMEDIATE') : $pdo->beginTransaction();
            foreach ($statements as $i => $statement) {
                $current = $i + 1;
                $pdo->exec($statement);
            }
            $current = null;
            $sqlite ? $pdo->exec('COMMIT') : $pdo->commit();
            $count = count($statements);
            return 'success: ' . $count . ' statement' . ($count === 1 ? '' : 's');
        } catch (Throwable $e) {
            if ($pdo !== null) {
                try {
                    Database::driver($pdo) === 'sqlite' ? $pdo->exec('ROLLBACK') : ($pdo->inTransaction() && $pdo->rollBack());
                } catch (PDOException) {
                    // Nothing was begun, or the database has already dropped the transaction.
                }
            }
            $message = $e instanceof PDOException ? self::databaseMessage($e) : $e->getMessage();
            return self::failure(($current === null ? '' : "statement $current: ") . $message . '; nothing was changed');
        }
    }

    /** Only the form fields count; the copy in the query string is ignored. */
    private function authorised(#[\SensitiveParameter] array $form): bool
    {
        $user = $this->settings->get('gateway', 'user_name');
        $password = $this->settings->get('gateway', 'password');
        if ($user === null || $password === null) {
            return false;
        }
        try {
            $givenUser = Cp950::toUtf8($this->field($form, 'user_name'));
            $givenPassword = Cp950::toUtf8($this->field($form, 'password'));
        } catch (UnexpectedValueException) {
            return false;
        }
        // Both comparisons always run, so the timing does not tell which one failed.
        $userMatches = hash_equals($user, $givenUser);
        $passwordMatches = hash_equals($password, $givenPassword);
        return $userMatches && $passwordMatches;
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
