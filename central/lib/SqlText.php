<?php
declare(strict_types=1);

/**
 * Splits SQL text into statements. A ";" outside string literals, quoted identifiers and
 * comments ends a statement; the client puts one at the end of a line after each
 * statement of a script. A "'" inside a literal is written doubled, so a literal is
 * scanned to the next single "'"; backslashes have no meaning (a Big5 trail byte can
 * be 0x5C, and the text is UTF-8 here anyway).
 */
final class SqlText
{
    /**
     * @param bool $dollarQuotes PostgreSQL's $tag$ ... $tag$ bodies count as literals.
     * @return list<string> the statements, trimmed; empty or comment-only pieces are dropped
     */
    public static function split(string $sql, bool $dollarQuotes = false): array
    {
        $statements = [];
        $start = 0;
        $length = strlen($sql);
        $i = 0;
        while ($i < $length) {
            $c = $sql[$i];
            if ($c === "'" || $c === '"' || $c === '`') {
                $i = self::skipQuoted($sql, $i, $c);
            } elseif ($c === '[') {
                $close = strpos($sql, ']', $i + 1);
                $i = $close === false ? $length : $close + 1;
            } elseif ($c === '-' && ($sql[$i + 1] ?? '') === '-') {
                $eol = strpos($sql, "\n", $i);
                $i = $eol === false ? $length : $eol + 1;
            } elseif ($c === '/' && ($sql[$i + 1] ?? '') === '*') {
                $close = strpos($sql, '*/', $i + 2);
                $i = $close === false ? $length : $close + 2;
            } elseif ($c === '$' && $dollarQuotes && preg_match('/\G\$([A-Za-z_][A-Za-z0-9_]*)?\$/', $sql, $m, 0, $i)) {
                $close = strpos($sql, $m[0], $i + strlen($m[0]));
                $i = $close === false ? $length : $close + strlen($m[0]);
            } elseif ($c === ';') {
                self::add($statements, substr($sql, $start, $i - $start));
                $start = ++$i;
            } else {
                $i++;
            }
        }
        self::add($statements, substr($sql, $start));
        return $statements;
    }

    /** The first keyword of a statement, upper-cased, after blanks, comments and "(". */
    public static function firstKeyword(string $statement): string
    {
        $rest = self::stripLeading($statement, '(');
        return preg_match('/^[A-Za-z_]+/', $rest, $m) ? strtoupper($m[0]) : '';
    }

    /**
     * The keyword naming the command: the first one, or for EXPLAIN [QUERY PLAN] the one
     * after it (SQLite compiles the explained statement).
     */
    public static function commandKeyword(string $statement): string
    {
        $rest = $statement;
        do {
            $rest = self::stripLeading($rest, '(');
            $keyword = preg_match('/^[A-Za-z_]+/', $rest, $m) ? strtoupper($m[0]) : '';
            $rest = substr($rest, strlen($keyword));
        } while (in_array($keyword, ['EXPLAIN', 'QUERY', 'PLAN'], true));
        return $keyword;
    }

    private static function skipQuoted(string $sql, int $i, string $quote): int
    {
        $length = strlen($sql);
        $i++;
        while ($i < $length) {
            $close = strpos($sql, $quote, $i);
            if ($close === false) {
                return $length;
            }
            if (($sql[$close + 1] ?? '') === $quote) {
                $i = $close + 2;
                continue;
            }
            return $close + 1;
        }
        return $length;
    }

    private static function stripLeading(string $statement, string $also = ''): string
    {
        $rest = $statement;
        do {
            $before = $rest;
            $rest = ltrim($rest, " \t\r\n\f\v" . $also);
            if (str_starts_with($rest, '--')) {
                $eol = strpos($rest, "\n");
                $rest = $eol === false ? '' : substr($rest, $eol + 1);
            } elseif (str_starts_with($rest, '/*')) {
                $close = strpos($rest, '*/', 2);
                $rest = $close === false ? '' : substr($rest, $close + 2);
            }
        } while ($rest !== $before);
        return $rest;
    }

    /** @param list<string> $statements */
    private static function add(array &$statements, string $piece): void
    {
        if (self::stripLeading($piece) !== '') {
            $statements[] = trim($piece);
        }
    }
}
