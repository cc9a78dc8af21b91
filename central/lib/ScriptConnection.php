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

    abstract public function driver(): string;

    abstract public function begin(): void;

    /** Runs one statement of the script; returns the number of rows it changed. */
    abstract public function run(string $statement): int;

    /**
     * Runs a statement of the gateway's own, with values for its "?" placeholders.
     *
     * @param list<string|int|null> $values
     */
    abstract public function execute(string $sql, array $values = []): void;

    abstract public function commit(): void;

    /** Ends the transaction if one is open; quietly when the database has dropped it already. */
    abstract public function rollback(): void;
}

/**
 * PostgreSQL through ext/pgsql rather than PDO: PDO's placeholder scanner takes a backslash
 * inside a literal for an escape, so after a name ending in a backslash it would read a "?"
 * in a later literal as a placeholder and send "$1" in its place.
 */
final class PgsqlScriptConnection extends ScriptConnection
{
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
        return pg_affected_rows($this->send($statement, []));
    }

    public function execute(string $sql, array $values = []): void
    {
        $number = 0;
        $this->send(preg_replace_callback('/\?/', static function () use (&$number): string {
            return '$' . ++$number;
        }, $sql), $values);
    }

    public function commit(): void
    {
        $this->execute('COMMIT');
    }

    public function rollback(): void
    {
        if (!$this->closed && pg_transaction_status($this->connection) !== PGSQL_TRANSACTION_IDLE) {
            @pg_query($this->connection, 'ROLLBACK');
        }
    }

    /** @param list<string|int|null> $values */
    private function send(string $sql, array $values): PgSql\Result
    {
        if ($this->closed) {
            throw new RuntimeException('the database connection was closed');
        }
        $result = @pg_query_params($this->connection, $sql, $values);
        if ($result === false) {
            throw new RuntimeException(trim(pg_last_error($this->connection)));
        }
        // A COPY the statement check let through: the connection now waits for copy data,
        // and any further call on it would wait for ever.
        if (in_array(pg_result_status($result), [PGSQL_COPY_IN, PGSQL_COPY_OUT], true)) {
            pg_close($this->connection);
            $this->closed = true;
            throw new RuntimeException('COPY is refused by this gateway');
        }
        return $result;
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
