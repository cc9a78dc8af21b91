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

    /** Request bytes to UTF-8; throws on any byte sequence that is not CP950. */
    public static function toUtf8(string $bytes): string
    {
        if ($bytes === '') {
            return '';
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
