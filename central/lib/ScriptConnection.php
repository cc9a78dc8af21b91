<?php
declare(strict_types=1);

require_once __DIR__ . '/Database.php';
require_once __DIR__ . '/SqlText.php';

/** A script's failure, naming the statement (from 1) that failed when one did. */
final class StatementFailure extends RuntimeException
{
    public function __construct(string $message, public readonly ?int $statement, ?Throwable $previous = null)
    {
        parent::__construct($message, 0, $previous);
    }
}

/**
 * The connection a script runs on, in one transaction. Each statement of the script reaches
 * the database as the client wrote it, so the database alone decides what it means:
 * PostgreSQL admits one statement per piece (PgsqlScriptConnection), and SQLite compiles only
 * the first.
 */
abstract class ScriptConnection
{
    public static function open(Settings $settings, Login $login): self
    {
        if (Database::isPostgres($settings)) {
            return new PgsqlScriptConnection(Database::openPgsql($settings, $login));
        }
        return $settings->get('database', 'dsn') === null
            ? new SqliteScriptConnection(Database::openSqlite3($settings, $login))
            : new PdoScriptConnection(Database::open($settings, $login));
    }

    /** The owner's connection beside a store login's (Database::openPgsqlOwner). */
    public static function openOwner(Settings $settings): self
    {
        return new PgsqlScriptConnection(Database::openPgsqlOwner($settings));
    }

    abstract public function driver(): string;

    abstract public function begin(): void;

    /**
     * Runs the statements of a script, in order, in the transaction begun; none starts after
     * $deadline (hrtime). Returns the rows they deleted, inserted and updated. A failure of
     * one of them is a StatementFailure naming it.
     *
     * @param list<string> $statements
     * @return array{DELETE: int, INSERT: int, UPDATE: int}
     */
    abstract public function runScript(array $statements, int $deadline): array;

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
 * A script goes to the database in one call of public.zelvo_run_script (deploy/schema.sql),
 * which runs each statement as the caller and lets the database's own parser admit only one
 * SELECT, INSERT, UPDATE or DELETE per statement: nothing a script holds can end or split the
 * transaction (COMMIT, ROLLBACK, SAVEPOINT), change the session (SET, RESET, ALTER ROLE), lock
 * a table, run a DO block or start a COPY, however it is written. The time limit of the call
 * (statement_timeout, set before it) is the whole script's.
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

    public function runScript(array $statements, int $deadline): array
    {
        if ($statements === []) {
            return ['DELETE' => 0, 'INSERT' => 0, 'UPDATE' => 0];
        }
        $array = '{' . implode(',', array_map(static fn (string $statement): string => '"' . addcslashes($statement, '"\\') . '"', $statements)) . '}';
        $row = pg_fetch_row($this->send('SELECT public.zelvo_run_script($1::text[])', [$array], self::statementFailure(...)));
        $counts = array_map('intval', explode(',', trim((string) $row[0], '{}')));
        return ['DELETE' => $counts[0] ?? 0, 'INSERT' => $counts[1] ?? 0, 'UPDATE' => $counts[2] ?? 0];
    }

    /**
     * The failure of a script's call: the statement it names, and the database's text. A
     * statement the parser does not take (SQLSTATE 42601) or finds to be two (42P11) is named
     * as such.
     */
    private static function statementFailure(PgSql\Result $failed): StatementFailure
    {
        $message = (string) pg_result_error_field($failed, PGSQL_DIAG_MESSAGE_PRIMARY);
        $statement = null;
        if (preg_match('/^statement (\d+): (.*)$/s', $message, $m)) {
            [$statement, $message] = [(int) $m[1], $m[2]];
        }
        $text = 'ERROR:  ' . $message;
        $detail = (string) pg_result_error_field($failed, PGSQL_DIAG_MESSAGE_DETAIL);
        if ($detail !== '') {
            $text .= "\nDETAIL:  " . $detail;
        }
        $text = match (pg_result_error_field($failed, PGSQL_DIAG_SQLSTATE)) {
            '42601' => 'only SELECT, INSERT, UPDATE and DELETE statements run in a script: ' . $text,
            '42P11' => 'a statement of a script holds more than one statement: ' . $text,
            default => $text,
        };
        return new StatementFailure($text, $statement);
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
     * @param ?Closure(PgSql\Result): Throwable $failure what a failed result throws
     */
    private function send(string $sql, array $values, ?Closure $failure = null): PgSql\Result
    {
        if ($this->closed) {
            throw new RuntimeException('the database connection was closed');
        }
        if (!@pg_send_query_params($this->connection, $sql, $values)) {
            throw new RuntimeException(trim(pg_last_error($this->connection)));
        }
        return $this->results($failure)[0];
    }

    /**
     * Every result of what was sent; throws the first failure once all are read.
     *
     * @param ?Closure(PgSql\Result): Throwable $throwable
     * @return non-empty-list<PgSql\Result>
     */
    private function results(?Closure $throwable = null): array
    {
        $results = [];
        $failure = null;
        while (($result = pg_get_result($this->connection)) !== false) {
            $status = pg_result_status($result);
            // Never reached through the script's call; a COPY would leave the connection
            // waiting for copy data that no request carries.
            if (in_array($status, [PGSQL_COPY_IN, PGSQL_COPY_OUT], true)) {
                pg_close($this->connection);
                $this->closed = true;
                throw new RuntimeException('COPY is refused by this gateway');
            }
            if ($failure === null && in_array($status, [PGSQL_FATAL_ERROR, PGSQL_BAD_RESPONSE, PGSQL_NONFATAL_ERROR], true)) {
                $failure = $throwable === null ? new RuntimeException(trim(pg_result_error($result))) : $throwable($result);
            }
            $results[] = $result;
        }
        if ($failure !== null || $results === []) {
            throw $failure ?? new RuntimeException(trim(pg_last_error($this->connection)));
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

    public function runScript(array $statements, int $deadline): array
    {
        $changed = ['DELETE' => 0, 'INSERT' => 0, 'UPDATE' => 0];
        foreach ($statements as $i => $statement) {
            try {
                if (hrtime(true) >= $deadline) {
                    throw new RuntimeException('the script ran past the gateway\'s time limit');
                }
                $run = $this->pdo->prepare($statement);
                $run->execute();
                $keyword = SqlText::firstKeyword($statement);
                if (isset($changed[$keyword])) {
                    $changed[$keyword] += $run->rowCount();
                }
                $run->closeCursor();
            } catch (PDOException $e) {
                $info = $e->errorInfo;
                throw new StatementFailure(is_array($info) && isset($info[2]) && $info[2] !== '' ? (string) $info[2] : $e->getMessage(), $i + 1, $e);
            } catch (RuntimeException $e) {
                throw new StatementFailure($e->getMessage(), $i + 1, $e);
            }
        }
        return $changed;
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

/**
 * The SQLite file, whose login may run any statement but none that reaches past the file or
 * the record of scripts: while the script's statements run, the authorizer refuses writing
 * GATEWAY_AUDIT, creating or dropping its triggers, dropping, renaming or shadowing it (a
 * temporary table of its name would take the gateway's record), attaching files, PRAGMA and
 * fts3_tokenizer() (an address in the server's memory, given out or taken).
 */
final class SqliteScriptConnection extends ScriptConnection
{
    private const AUDIT = 'GATEWAY_AUDIT';

    private bool $guarding = false;

    public function __construct(private SQLite3 $sqlite)
    {
        $sqlite->setAuthorizer($this->authorize(...));
    }

    public function driver(): string
    {
        return 'sqlite';
    }

    public function begin(): void
    {
        // IMMEDIATE takes SQLite's write lock up front, so a busy database is waited for
        // (the busy time-out) rather than failing half-way.
        $this->sqlite->exec('BEGIN IMMEDIATE');
    }

    public function runScript(array $statements, int $deadline): array
    {
        $changed = ['DELETE' => 0, 'INSERT' => 0, 'UPDATE' => 0];
        $this->guarding = true;
        try {
            foreach ($statements as $i => $statement) {
                try {
                    if (hrtime(true) >= $deadline) {
                        throw new RuntimeException('the script ran past the gateway\'s time limit');
                    }
                    $result = $this->sqlite->prepare($statement)->execute();
                    $result->finalize();
                    $keyword = SqlText::firstKeyword($statement);
                    if (isset($changed[$keyword])) {
                        $changed[$keyword] += $this->sqlite->changes();
                    }
                } catch (RuntimeException $e) {
                    throw new StatementFailure($e->getMessage(), $i + 1, $e);
                } catch (Exception $e) {
                    // The database's own text, without the class's "Unable to prepare statement: 1, ".
                    throw new StatementFailure($this->sqlite->lastErrorMsg(), $i + 1, $e);
                }
            }
        } finally {
            $this->guarding = false;
        }
        return $changed;
    }

    public function execute(string $sql, array $values = []): void
    {
        $statement = $this->sqlite->prepare($sql);
        foreach (array_values($values) as $i => $value) {
            $statement->bindValue($i + 1, $value, match (true) {
                $value === null => SQLITE3_NULL,
                is_int($value) => SQLITE3_INTEGER,
                default => SQLITE3_TEXT,
            });
        }
        $statement->execute()->finalize();
    }

    public function commit(): void
    {
        $this->sqlite->exec('COMMIT');
    }

    public function rollback(): void
    {
        try {
            $this->sqlite->exec('ROLLBACK');
        } catch (Exception) {
            // Nothing was begun, or the database has already dropped the transaction.
        }
    }

    private function authorize(int $action, ?string $first, ?string $second): int
    {
        if (!$this->guarding) {
            return SQLite3::OK;
        }
        $audit = static fn (?string $name): bool => strcasecmp((string) $name, self::AUDIT) === 0;
        $refused = match ($action) {
            SQLite3::INSERT, SQLite3::UPDATE, SQLite3::DELETE, SQLite3::DROP_TABLE, SQLite3::DROP_TEMP_TABLE,
            SQLite3::CREATE_TEMP_TABLE, SQLite3::CREATE_TEMP_VIEW, SQLite3::CREATE_VIEW => $audit($first),
            SQLite3::CREATE_TRIGGER, SQLite3::CREATE_TEMP_TRIGGER, SQLite3::DROP_TRIGGER, SQLite3::DROP_TEMP_TRIGGER,
            SQLite3::ALTER_TABLE => $audit($second),
            SQLite3::FUNCTION => strcasecmp((string) $second, 'fts3_tokenizer') === 0,
            SQLite3::ATTACH, SQLite3::DETACH, SQLite3::PRAGMA => true,
            default => false,
        };
        return $refused ? SQLite3::DENY : SQLite3::OK;
    }
}
