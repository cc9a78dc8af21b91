<?php
declare(strict_types=1);

/**
 * Code page 950 (Big5) at the gateway's edge: the client sends and reads CP950 bytes,
 * the database holds UTF-8. Conversions are strict; nothing falls back to a guess.
 */
final class Cp950
{
    // Markup and line-break characters in attribute values. All are below 0x40, so the
    // table can be applied to CP950 bytes directly: no trail byte is ever one of them.
    private const XML_ESCAPES = [
        '&' => '&amp;', '<' => '&lt;', '>' => '&gt;', '"' => '&quot;', "'" => '&apos;',
        "\r" => '&#13;', "\n" => '&#10;', "\t" => '&#9;',
    ];

    // C0 controls other than TAB, LF and CR cannot appear in XML 1.0, not even as references.
    private const XML_ILLEGAL = '/[\x00-\x08\x0B\x0C\x0E-\x1F]/';

    /**
     * Request bytes to UTF-8; throws on any byte sequence that is not CP950, naming the byte
     * where it starts. CP950 is the codes of Cp950Codes.inc, the list the client writes by:
     * iconv's table may hold more (some builds map the user-defined areas), none of which the
     * client sends or the database should keep.
     */
    public static function toUtf8(string $bytes): string
    {
        if ($bytes === '') {
            return '';
        }
        $valid = self::validLength($bytes);
        if ($valid < strlen($bytes)) {
            throw new UnexpectedValueException(sprintf('the request text is not valid code page 950 (Big5) from byte %d (%s)', $valid + 1, strtoupper(bin2hex(substr($bytes, $valid, 2)))));
        }
        $text = @iconv('CP950', 'UTF-8', $bytes);
        if ($text === false) {
            throw new UnexpectedValueException('the request text is not valid code page 950 (Big5)');
        }
        return $text;
    }

    /** UTF-8 to CP950 for plain text replies; characters CP950 lacks become "?". */
    public static function fromUtf8(string $text): string
    {
        $text = self::scrubUtf8($text);
        $bytes = @iconv('UTF-8', 'CP950', $text);
        if ($bytes !== false) {
            return $bytes;
        }
        $out = '';
        foreach (self::chars($text) as $ch) {
            $one = @iconv('UTF-8', 'CP950', $ch);
            $out .= $one === false ? '?' : $one;
        }
        return $out;
    }

    /**
     * A UTF-8 value as CP950 bytes ready for an XML attribute, and its length in CP950
     * bytes before escaping (the WIDTH the client counts). A character CP950 lacks
     * becomes a numeric character reference, which the client's reader resolves after
     * decoding the bytes; it is counted as a double-byte character.
     *
     * @return array{0: string, 1: int}
     */
    public static function xmlAttribute(string $text): array
    {
        $text = preg_replace(self::XML_ILLEGAL, '', self::scrubUtf8($text));
        $bytes = @iconv('UTF-8', 'CP950', $text);
        if ($bytes !== false) {
            return [strtr($bytes, self::XML_ESCAPES), strlen($bytes)];
        }
        $out = '';
        $length = 0;
        foreach (self::chars($text) as $ch) {
            $one = @iconv('UTF-8', 'CP950', $ch);
            if ($one === false) {
                $out .= '&#' . self::codePoint($ch) . ';';
                $length += 2;
            } else {
                $out .= strtr($one, self::XML_ESCAPES);
                $length += strlen($one);
            }
        }
        return [$out, $length];
    }

    /** Whether every character of a UTF-8 text exists in CP950. */
    public static function canEncode(string $text): bool
    {
        return $text === '' || @iconv('UTF-8', 'CP950', $text) !== false;
    }

    /** Invalid UTF-8 (possible in SQLite, which does not check) becomes U+FFFD per bad byte. */
    public static function scrubUtf8(string $text): string
    {
        if (preg_match('//u', $text) === 1) {
            return $text;
        }
        return preg_replace_callback(
            '/([\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}'
            . '|\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}|[\xF1-\xF3][\x80-\xBF]{3}|\xF4[\x80-\x8F][\x80-\xBF]{2})|./s',
            static fn (array $m): string => isset($m[1]) && $m[1] !== '' ? $m[1] : "\u{FFFD}",
            $text
        );
    }

    /** How many bytes from the start are codes of Cp950Codes.inc. */
    public static function validLength(string $bytes): int
    {
        static $pattern = null;
        $pattern ??= self::codesPattern();
        // 64 kB a match: PCRE counts every repetition against its backtrack limit, which a
        // whole script of megabytes would exhaust. A pair cut at the end of a piece is left to
        // the next.
        $length = strlen($bytes);
        $at = 0;
        while ($at < $length && preg_match($pattern, substr($bytes, $at, 65536), $m) === 1 && $m[0] !== '') {
            $at += strlen($m[0]);
        }
        return $at;
    }

    /**
     * A pattern matching the longest run of codes of the list from the start: one alternative
     * per lead byte range, possessive, so no input makes it backtrack.
     */
    private static function codesPattern(): string
    {
        $text = file_get_contents(__DIR__ . '/Cp950Codes.inc');
        if ($text === false || preg_match_all('/^\{0x([0-9A-F]+), 0x([0-9A-F]+)\},/mi', $text, $m, PREG_SET_ORDER) === 0) {
            throw new RuntimeException('the code page 950 code list cannot be read');
        }
        $byte = static fn (int $b): string => sprintf('\\x%02X', $b);
        $trails = static function (int $from, int $to) use ($byte): string {
            $parts = [];
            foreach ([[0x40, 0x7E], [0xA1, 0xFE]] as [$low, $high]) {
                $a = max($low, $from);
                $b = min($high, $to);
                if ($a <= $b) {
                    $parts[] = $byte($a) . '-' . $byte($b);
                }
            }
            return $parts === [] ? '' : '[' . implode('', $parts) . ']';
        };
        $singles = [];
        $pairs = [];
        foreach ($m as [, $first, $last]) {
            [$first, $last] = [hexdec($first), hexdec($last)];
            if ($last <= 0xFF) {
                $singles[] = $byte($first) . '-' . $byte($last);
                continue;
            }
            [$lead, $lastLead] = [$first >> 8, $last >> 8];
            if ($lead === $lastLead) {
                $pairs[] = $byte($lead) . $trails($first & 0xFF, $last & 0xFF);
                continue;
            }
            $pairs[] = $byte($lead) . $trails($first & 0xFF, 0xFF);
            if ($lead + 1 <= $lastLead - 1) {
                $pairs[] = '[' . $byte($lead + 1) . '-' . $byte($lastLead - 1) . ']' . $trails(0, 0xFF);
            }
            $pairs[] = $byte($lastLead) . $trails(0, $last & 0xFF);
        }
        $alternatives = array_filter([$singles === [] ? '' : '[' . implode('', $singles) . ']++', ...$pairs]);
        return '/\A(?:' . implode('|', $alternatives) . ')*+/s';
    }

    /** @return list<string> */
    private static function chars(string $text): array
    {
        return preg_split('//u', $text, -1, PREG_SPLIT_NO_EMPTY) ?: [];
    }

    private static function codePoint(string $ch): int
    {
        $ucs = iconv('UTF-8', 'UCS-4BE', $ch);
        return unpack('N', $ucs)[1];
    }
}
