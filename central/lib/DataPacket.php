<?php
declare(strict_types=1);

require_once __DIR__ . '/Cp950.php';

/**
 * Writes a query result as the client data set's XML data packet in the form the client
 * reads: one line, a declaration without an encoding, text as raw CP950 bytes, NULL as
 * an absent attribute.
 */
final class DataPacket
{
    private const DECLARATION = '<?xml version="1.0" standalone="yes"?>  ';

    // Width of a text column whose declared type carries no length.
    private const DEFAULT_WIDTH = 255;

    /** Runs nothing itself: reads the executed statement's columns and all its rows. */
    public static function fromStatement(PDOStatement $statement, string $driver): string
    {
        $count = $statement->columnCount();
        $metas = [];
        for ($i = 0; $i < $count; $i++) {
            $metas[] = $statement->getColumnMeta($i) ?: [];
        }
        $rows = $statement->fetchAll(PDO::FETCH_NUM);

        // Each value is replaced by its text in place: a month of a million rows is held once,
        // not once as fetched and again as text.
        $fields = [];
        $taken = [];
        foreach ($metas as $i => $meta) {
            [$kind, $width] = self::declaredType($meta, $driver);
            $kind = self::fitKind($kind, array_column($rows, $i));
            $longest = 0;
            for ($r = 0, $n = count($rows); $r < $n; $r++) {
                $value = $rows[$r][$i];
                if ($value === null || ($kind === 'float' && !is_finite((float) $value))) {
                    $rows[$r][$i] = null;
                    continue;
                }
                [$text, $bytes] = self::valueText($kind, $value);
                $rows[$r][$i] = $text;
                $longest = max($longest, $bytes);
            }
            $name = (string) ($meta['name'] ?? '');
            // PostgreSQL folds unquoted names to lower case; the client's fields are the
            // upper-case names that a Big5 central database reports.
            if ($driver === 'pgsql' && $name === strtolower($name)) {
                $name = strtoupper($name);
            }
            $fields[] = self::fieldElement($name, $kind, max($width ?? self::DEFAULT_WIDTH, $longest), $taken);
        }

        $xml = self::DECLARATION . '<DATAPACKET Version="2.0"><METADATA><FIELDS>';
        $attrNames = [];
        foreach ($fields as [$element, $attrName]) {
            $xml .= $element;
            $attrNames[] = $attrName;
        }
        $xml .= '</FIELDS><PARAMS/></METADATA><ROWDATA>';
        foreach ($rows as $row) {
            $xml .= '<ROW';
            foreach ($row as $i => $text) {
                if ($text !== null) {
                    $xml .= ' ' . $attrNames[$i] . '="' . $text . '"';
                }
            }
            $xml .= '/>';
        }
        return $xml . '</ROWDATA></DATAPACKET>';
    }

    /** Formats a float the way the client data set does: shortest exact text, "." point, "E" exponent. */
    public static function formatFloat(float $value): string
    {
        if ($value == 0.0) {
            return '0';
        }
        $saved = ini_set('precision', '-1');
        $text = (string) $value;
        ini_set('precision', (string) $saved);
        if (preg_match('/^(-?\d+)(?:\.(\d+))?E([+-])(\d+)$/', $text, $m)) {
            $mantissa = $m[1] . (isset($m[2]) && trim($m[2], '0') !== '' ? '.' . rtrim($m[2], '0') : '');
            $text = $mantissa . 'E' . ($m[3] === '-' ? '-' : '') . ltrim($m[4], '0');
        }
        return $text;
    }

    /**
     * The column's type from its declaration: [kind, width in bytes or null].
     * Kinds: int4, int8, int2, float, string, bool, date, datetime, time, blob; null = unknown
     * (an expression), decided from the values.
     *
     * @return array{0: ?string, 1: ?int}
     */
    private static function declaredType(array $meta, string $driver): array
    {
        if ($driver === 'sqlite') {
            $declared = strtoupper(trim((string) ($meta['sqlite:decl_type'] ?? '')));
            if ($declared === '') {
                return [null, null];
            }
            $width = preg_match('/\(\s*(\d+)/', $declared, $m) ? (int) $m[1] : null;
            // SQLite's own affinity rules, in its order.
            return match (true) {
                str_contains($declared, 'INT') => [preg_match('/BIGINT|INT8/', $declared) ? 'int8' : 'int4', null],
                str_contains($declared, 'CHAR'), str_contains($declared, 'CLOB'), str_contains($declared, 'TEXT') => ['string', $width],
                str_contains($declared, 'BLOB') => ['blob', null],
                str_contains($declared, 'REAL'), str_contains($declared, 'FLOA'), str_contains($declared, 'DOUB') => ['float', null],
                str_contains($declared, 'BOOL') => ['bool', null],
                str_contains($declared, 'DATE'), str_contains($declared, 'TIME') => ['string', $width],
                default => ['float', null],
            };
        }
        if ($driver === 'pgsql') {
            $typmod = (int) ($meta['precision'] ?? -1);
            return match ((string) ($meta['native_type'] ?? '')) {
                'int2' => ['int2', null],
                'int4', 'oid' => ['int4', null],
                'int8' => ['int8', null],
                'float4', 'float8', 'numeric', 'money' => ['float', null],
                'bool' => ['bool', null],
                'date' => ['date', null],
                'timestamp', 'timestamptz' => ['datetime', null],
                'time' => ['time', null],
                'bytea' => ['blob', null],
                'varchar', 'bpchar' => ['string', $typmod > 4 ? $typmod - 4 : null],
                default => ['string', null],
            };
        }
        return [null, null];
    }

    /**
     * SQLite does not enforce declared types: a kind the values do not fit is widened
     * (integer to float, number or flag to text). Unknown kinds are taken from the values.
     *
     * @param list<mixed> $values
     */
    private static function fitKind(?string $kind, array $values): string
    {
        $ints = $floats = $others = 0;
        $big = false;
        $notBoolean = false;
        foreach ($values as $value) {
            if ($value === null) {
                continue;
            }
            $notBoolean = $notBoolean || !in_array($value, [true, false, 0, 1, '0', '1', 't', 'f'], true);
            if (is_int($value) || (is_string($value) && preg_match('/^-?\d{1,18}$/', $value))) {
                $ints++;
                $big = $big || (int) $value > 2147483647 || (int) $value < -2147483648;
            } elseif (is_float($value) || (is_string($value) && is_numeric($value))) {
                $floats++;
            } else {
                $others++;
            }
        }
        $integer = $big ? 'int8' : 'int4';
        return match ($kind) {
            'int2', 'int4', 'int8' => $others > 0 ? 'string' : ($floats > 0 ? 'float' : ($big && $kind !== 'int8' ? 'int8' : $kind)),
            'float' => $others > 0 ? 'string' : 'float',
            'bool' => $notBoolean ? 'string' : 'bool',
            null => $others > 0 || ($ints + $floats) === 0 ? 'string' : ($floats > 0 ? 'float' : $integer),
            default => $kind,
        };
    }

    /** @return array{0: string, 1: int} the attribute text and the value's length in CP950 bytes */
    private static function valueText(string $kind, mixed $value): array
    {
        $text = match ($kind) {
            'int2', 'int4', 'int8' => (string) (int) $value,
            'float' => self::formatFloat((float) $value),
            'bool' => in_array($value, [true, 1, '1', 't', 'true', 'TRUE'], true) ? 'TRUE' : 'FALSE',
            'date' => str_replace('-', '', substr((string) $value, 0, 10)),
            'datetime' => self::formatDateTime((string) $value),
            'time' => self::formatTime((string) $value),
            'blob' => base64_encode(is_resource($value) ? (string) stream_get_contents($value) : (string) $value),
            default => null,
        };
        if ($text !== null) {
            return [$text, strlen($text)];
        }
        return Cp950::xmlAttribute(match (true) {
            is_float($value) => self::formatFloat($value),
            is_resource($value) => (string) stream_get_contents($value),
            default => (string) $value,
        });
    }

    private static function formatDateTime(string $value): string
    {
        if (!preg_match('/^(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d):(\d\d)(?:\.(\d{1,3})\d*)?)?/', $value, $m)) {
            return $value;
        }
        $date = $m[1] . $m[2] . $m[3];
        if (!isset($m[4]) || ($m[4] . $m[5] . $m[6] === '000000' && (int) ($m[7] ?? 0) === 0)) {
            return $date;
        }
        return $date . 'T' . $m[4] . ':' . $m[5] . ':' . $m[6] . str_pad($m[7] ?? '', 3, '0');
    }

    private static function formatTime(string $value): string
    {
        if (!preg_match('/^(\d\d):(\d\d):(\d\d)(?:\.(\d{1,3}))?/', $value, $m)) {
            return $value;
        }
        return $m[1] . ':' . $m[2] . ':' . $m[3] . str_pad($m[4] ?? '', 3, '0');
    }

    /**
     * The FIELD element and the attribute name rows use. A column name that is no XML
     * name (COUNT(*), a blank, a character CP950 lacks) or that repeats gets a made-up
     * attrname, and its real name goes into fieldname.
     *
     * @param array<string, true> $taken upper-cased attrnames used so far
     * @return array{0: string, 1: string}
     */
    private static function fieldElement(string $name, string $kind, int $width, array &$taken): array
    {
        $attrName = $name;
        if (!preg_match('/^[A-Za-z_\x{80}-\x{10FFFF}][A-Za-z0-9_.\-\x{80}-\x{10FFFF}]*$/u', $attrName) || !Cp950::canEncode($attrName)) {
            $attrName = '';
            foreach (preg_split('//u', Cp950::scrubUtf8($name), -1, PREG_SPLIT_NO_EMPTY) as $ch) {
                $attrName .= preg_match('/^[A-Za-z0-9_\x{80}-\x{10FFFF}]$/u', $ch) && Cp950::canEncode($ch) ? $ch : '_';
            }
            $attrName = rtrim($attrName, '_');
            if ($attrName === '' || !preg_match('/^[A-Za-z_\x{80}-\x{10FFFF}]/u', $attrName)) {
                $attrName = 'F' . $attrName;
            }
        }
        $base = $attrName;
        for ($n = 1; isset($taken[strtoupper($attrName)]); $n++) {
            $attrName = $base . '_' . $n;
        }
        $taken[strtoupper($attrName)] = true;
        $attrName = Cp950::xmlAttribute($attrName)[0];

        $element = '<FIELD attrname="' . $attrName . '"';
        if ($attrName !== Cp950::xmlAttribute($name)[0]) {
            $element .= ' fieldname="' . Cp950::xmlAttribute($name)[0] . '"';
        }
        $element .= match ($kind) {
            'int2' => ' fieldtype="i2"',
            'int4' => ' fieldtype="i4"',
            'int8' => ' fieldtype="i8"',
            'float' => ' fieldtype="r8"',
            'bool' => ' fieldtype="boolean"',
            'date' => ' fieldtype="date"',
            'datetime' => ' fieldtype="dateTime"',
            'time' => ' fieldtype="time"',
            'blob' => ' fieldtype="bin.hex" SUBTYPE="Binary" WIDTH="1"',
            default => ' fieldtype="string" WIDTH="' . max(1, $width) . '"',
        };
        return [$element . '/>', $attrName];
    }
}
