<?php
declare(strict_types=1);

require_once __DIR__ . '/Database.php';

/**
 * The connection a script runs on, in one transaction. Each statement of the script goes to
 * the database on its own and as the client wrote it, so the database alone decides what it
 * means: PostgreSQL's extended protocol refuses a text holding two statements, and SQLite
 * compiles only the first.
 */
abstract class ScriptConnection
{
    public static function open(Settings $settings, Login $login): self
    {
        return Database::isPostgres($settings)
            ? new PgsqlScriptConnection(Database::openPgsql($settings, $login))
            : new PdoScriptConnection(Database::open($settings, $login));
    }

    /** The owner's connection beside a store login's (Database::openPgsqlOwner). */
    public static function openOwner(Settings $settings): self
    {
        return new PgsqlScriptConnection(Database::openPgsqlOwner($settings));
    }

    abstract public function driver(): string;

    abstract public function begin(): void;

    /** Runs one statement of the script; returns the number of rows it changed. */
    abstract public function run(string $statement): int;

    /**
     * The rows the transaction has deleted, inserted and updated so far, as the database
     * counted them, or null where the database keeps no such count.
     *
     * @return array{DELETE: int, INSERT: int, UPDATE: int}|null
     */
    public function changes(): ?array
    {
        return null;
    }

    /**
     * Runs a statement of the gateway's own, with values for its "?" placeholders.
     *
     * @param list<string|int|null> $values
     */
    abstract public function execute(string $sql, array $values = []): void;

    abstract public function commit(): void;

    /** Ends the transaction when a failure has left it unusable. */
    public function rollbackIfFailed(): void
    {
    }

    /** Ends the transaction if one is open; quietly when the database has dropped it already. */
    abstract public function rollback(): void;
}

/**
 * PostgreSQL through ext/pgsql rather than PDO: PDO's placeholder scanner takes a backslash
 * inside a literal for an escape, so after a name ending in a backslash it would read a "?"
 * in a later literal as a placeholder and send "$1" in its place.
 *
 * A statement of a script runs as "PREPARE ... AS" the statement, then EXECUTE: the database's
 * own parser admits only SELECT, INSERT, UPDATE, DELETE, MERGE and VALUES there, so nothing a
 * script holds can end or split the transaction (COMMIT, ROLLBACK, SAVEPOINT), change the
 * session (SET, RESET, ALTER ROLE), lock a table, run a DO block or start a COPY, however it
 * is written.
 */
final class PgsqlScriptConnection extends ScriptConnection
{
    private const STATEMENT = 'zelvo_statement';

    private bool $closed = false;

    public function __construct(private PgSql\Connection $connection)
    {
    }

    public function driver(): string
    {
        return 'pgsql';
    }

    public function begin(): void
    {
        $this->execute('BEGIN');
    }

    public function run(string $statement): int
    {
        $this->send('PREPARE ' . self::STATEMENT . ' AS ' . $statement, [], static function (PgSql\Result $failed): string {
            $message = 'ERROR:  ' . pg_result_error_field($failed, PGSQL_DIAG_MESSAGE_PRIMARY);
            return pg_result_error_field($failed, PGSQL_DIAG_SQLSTATE) === '42601'
                ? 'only SELECT, INSERT, UPDATE and DELETE statements run in a script: ' . $message : $message;
        });
        $executed = $this->sendText('EXECUTE ' . self::STATEMENT . '; DEALLOCATE ' . self::STATEMENT);
        return pg_affected_rows($executed[0]);
    }

    public function changes(): ?array
    {
        $row = pg_fetch_row($this->send('SELECT COALESCE(SUM(n_tup_del), 0), COALESCE(SUM(n_tup_ins), 0), COALESCE(SUM(n_tup_upd), 0)'
            . ' FROM pg_catalog.pg_stat_xact_user_tables', []));
        return ['DELETE' => (int) $row[0], 'INSERT' => (int) $row[1], 'UPDATE' => (int) $row[2]];
    }

    public function execute(string $sql, array $values = []): void
    {
        $number = 0;
        $this->send(preg_replace_callback('/\?/', static function () use (&$number): string {
            return '$' . ++$number;
        }, $sql), $values);
    }

    /**
     * Runs text of the gateway's own that may hold several statements.
     *
     * @return list<PgSql\Result> the result of each statement
     */
    public function sendText(string $sql): array
    {
        if ($this->closed) {
            throw new RuntimeException('the database connection was closed');
        }
        if (!@pg_send_query($this->connection, $sql)) {
            throw new RuntimeException(trim(pg_last_error($this->connection)));
        }
        return $this->results();
    }

    /** The first column of the first row of a gateway query. */
    public function value(string $sql): ?string
    {
        $value = pg_fetch_result($this->send($sql, []), 0, 0);
        return $value === false ? null : $value;
    }

    /** Commits the transaction; outside one, the database only warns. */
    public function commit(): void
    {
        $this->execute('COMMIT');
    }

    public function rollbackIfFailed(): void
    {
        if (!$this->closed && pg_transaction_status($this->connection) === PGSQL_TRANSACTION_INERROR) {
            @pg_query($this->connection, 'ROLLBACK');
        }
    }

    public function rollback(): void
    {
        if (!$this->closed && pg_transaction_status($this->connection) !== PGSQL_TRANSACTION_IDLE) {
            @pg_query($this->connection, 'ROLLBACK');
        }
    }

    /**
     * @param list<string|int|null> $values
     * @param ?Closure(PgSql\Result): string $message the error text of a failed result
     */
    private function send(string $sql, array $values, ?Closure $message = null): PgSql\Result
    {
        if ($this->closed) {
            throw new RuntimeException('the database connection was closed');
        }
        if (!@pg_send_query_params($this->connection, $sql, $values)) {
            throw new RuntimeException(trim(pg_last_error($this->connection)));
        }
        return $this->results($message)[0];
    }

    /**
     * Every result of what was sent; throws the first failure's message once all are read.
     *
     * @param ?Closure(PgSql\Result): string $message
     * @return non-empty-list<PgSql\Result>
     */
    private function results(?Closure $message = null): array
    {
        $results = [];
        $failure = null;
        while (($result = pg_get_result($this->connection)) !== false) {
            $status = pg_result_status($result);
            // Never reached through PREPARE; a COPY would leave the connection waiting for
            // copy data that no request carries.
            if (in_array($status, [PGSQL_COPY_IN, PGSQL_COPY_OUT], true)) {
                pg_close($this->connection);
                $this->closed = true;
                throw new RuntimeException('COPY is refused by this gateway');
            }
            if ($failure === null && in_array($status, [PGSQL_FATAL_ERROR, PGSQL_BAD_RESPONSE, PGSQL_NONFATAL_ERROR], true)) {
                $failure = trim($message === null ? pg_result_error($result) : $message($result));
            }
            $results[] = $result;
        }
        if ($failure !== null || $results === []) {
            throw new RuntimeException($failure ?? trim(pg_last_error($this->connection)));
        }
        return $results;
    }
}

final class PdoScriptConnection extends ScriptConnection
{
    public function __construct(private PDO $pdo)
    {
    }

    public function driver(): string
    {
        return Database::driver($this->pdo);
    }

    public function begin(): void
    {
        // IMMEDIATE takes SQLite's write lock up front, so a busy database is waited for
        // (busy_timeout) rather than failing half-way.
        $this->driver() === 'sqlite' ? $this->pdo->exec('BEGIN IMMEDIATE') : $this->pdo->beginTransaction();
    }

    public function run(string $statement): int
    {
        $run = $this->pdo->prepare($statement);
        $run->execute();
        $count = $run->rowCount();
        $run->closeCursor();
        return $count;
    }

    public function execute(string $sql, array $values = []): void
    {
        $this->pdo->prepare($sql)->execute($values);
    }

    public function commit(): void
    {
        $this->driver() === 'sqlite' ? $this->pdo->exec('COMMIT') : $this->pdo->commit();
    }

    public function rollback(): void
    {
        try {
            if ($this->driver() === 'sqlite') {
                $this->pdo->exec('ROLLBACK');
            } elseif ($this->pdo->inTransaction()) {
                $this->pdo->rollBack();
            }
        } catch (PDOException) {
            // Nothing was begun, or the database has already dropped the transaction.
        }
    }
}
