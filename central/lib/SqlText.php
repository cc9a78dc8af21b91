<?php
declare(strict_types=1);

/**
 * Splits SQL text into statements. A ";" outside string literals, quoted identifiers and
 * comments ends a statement; the client puts one at the end of a line after each
 * statement of a script. A "'" inside a literal is written doubled, so a literal is
 * scanned to the next single "'"; backslashes have no meaning (a Big5 trail byte can
 * be 0x5C, and the text is UTF-8 here anyway).
 *
 * Comments follow the database's own reading: on PostgreSQL "--" ends at CR or LF and
 * block comments nest; on SQLite "--" ends at LF and a block comment at the first "*" "/".
 * Every scan is one pass over the text.
 */
final class SqlText
{
    /**
     * @param bool $postgres PostgreSQL's rules: $tag$ ... $tag$ bodies count as literals,
     *                       comments as described above
     * @return list<string> the statements, trimmed; empty or comment-only pieces are dropped
     */
    public static function split(string $sql, bool $postgres = false): array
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
            } elseif (($end = self::commentEnd($sql, $i, $postgres)) !== null) {
                $i = $end;
            } elseif ($c === '$' && $postgres && preg_match('/\G\$([A-Za-z_][A-Za-z0-9_]*)?\$/', $sql, $m, 0, $i)) {
                $close = strpos($sql, $m[0], $i + strlen($m[0]));
                $i = $close === false ? $length : $close + strlen($m[0]);
            } elseif ($c === ';') {
                self::add($statements, substr($sql, $start, $i - $start), $postgres);
                $start = ++$i;
            } else {
                $i++;
            }
        }
        self::add($statements, substr($sql, $start), $postgres);
        return $statements;
    }

    /** The first keyword of a statement, upper-cased, after blanks, comments and "(". */
    public static function firstKeyword(string $statement, bool $postgres = false): string
    {
        $at = self::skipBlanks($statement, 0, $postgres, '(');
        return preg_match('/\G[A-Za-z_]+/', $statement, $m, 0, $at) ? strtoupper($m[0]) : '';
    }

    /**
     * The keyword naming the command: the first one, or for EXPLAIN [QUERY PLAN] the one
     * after it (SQLite compiles the explained statement).
     */
    public static function commandKeyword(string $statement): string
    {
        $at = 0;
        do {
            $at = self::skipBlanks($statement, $at, false, '(');
            $keyword = preg_match('/\G[A-Za-z_]+/', $statement, $m, 0, $at) ? strtoupper($m[0]) : '';
            $at += strlen($keyword);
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

    /**
     * Where the comment starting at $i ends (the offset after it), or null when none starts
     * there. An unclosed comment runs to the end of the text.
     */
    private static function commentEnd(string $sql, int $i, bool $postgres): ?int
    {
        $length = strlen($sql);
        $two = substr($sql, $i, 2);
        if ($two === '--') {
            $eol = strcspn($sql, $postgres ? "\r\n" : "\n", $i);
            return min($length, $i + $eol + 1);
        }
        if ($two !== '/*') {
            return null;
        }
        if (!$postgres) {
            $close = strpos($sql, '*/', $i + 2);
            return $close === false ? $length : $close + 2;
        }
        $depth = 1;
        $at = $i + 2;
        while ($depth > 0 && $at < $length) {
            $next = strcspn($sql, '/*', $at) + $at;
            if ($next >= $length - 1) {
                return $length;
            }
            $pair = substr($sql, $next, 2);
            if ($pair === '/*') {
                $depth++;
                $at = $next + 2;
            } elseif ($pair === '*/') {
                $depth--;
                $at = $next + 2;
            } else {
                $at = $next + 1;
            }
        }
        return $depth === 0 ? $at : $length;
    }

    /** The offset of the first byte from $at that is no blank, no comment and none of $also. */
    private static function skipBlanks(string $sql, int $at, bool $postgres, string $also = ''): int
    {
        $length = strlen($sql);
        while ($at < $length) {
            $at += strspn($sql, " \t\r\n\f\v" . $also, $at);
            $end = $at < $length ? self::commentEnd($sql, $at, $postgres) : null;
            if ($end === null) {
                break;
            }
            $at = $end;
        }
        return min($at, $length);
    }

    /** @param list<string> $statements */
    private static function add(array &$statements, string $piece, bool $postgres): void
    {
        if (self::skipBlanks($piece, 0, $postgres) < strlen($piece)) {
            $statements[] = trim($piece);
        }
    }
}
