<?php
declare(strict_types=1);

// What the reference gateway's tests share: checks, code page 950, and the client's requests
// written byte for byte the way the payment tool sends them.

$passed = 0;
$failed = 0;

function check(string $name, bool $ok, string $detail = ''): void
{
    global $passed, $failed;
    if ($ok) {
        $passed++;
        return;
    }
    $failed++;
    echo "FAIL $name", $detail === '' ? '' : "\n     $detail", "\n";
}

function checkSame(string $name, mixed $expected, mixed $actual): void
{
    check($name, $expected === $actual, 'expected ' . var_export($expected, true) . ', got ' . var_export($actual, true));
}

function big5(string $utf8): string
{
    return iconv('UTF-8', 'CP950', $utf8);
}

function utf8(string $big5): string
{
    return (string) @iconv('CP950', 'UTF-8', $big5);
}

/**
 * The client's request: HTTP/1.0 POST, credentials in the query string too (query endpoint
 * only, percent-encoded unless $queryString is given), a multipart form whose closing
 * boundary follows one extra CR LF, raw CP950 values.
 *
 * @param array<string, string> $fields
 */
function formRequest(int $port, string $document, array $fields, ?string $queryString = null): string
{
    $boundary = '--------' . date('mdyHis') . '123';
    $body = '';
    foreach ($fields as $name => $value) {
        $body .= "--$boundary\r\nContent-Disposition: form-data; name=\"$name\"\r\n\r\n$value\r\n";
    }
    $body .= "\r\n--$boundary--\r\n";
    $target = "/Tirno/ado/$document";
    if ($document === 'index.php') {
        $target .= $queryString ?? '?user_name=' . rawurlencode($fields['user_name'] ?? '') . '&password=' . rawurlencode($fields['password'] ?? '');
    }
    return "POST $target HTTP/1.0\r\nConnection: keep-alive\r\n"
        . "Content-Type: multipart/form-data; boundary=$boundary\r\nContent-Length: " . strlen($body) . "\r\n"
        . "Host: 127.0.0.1:$port\r\nAccept: text/html, */*\r\nAccept-Encoding: big5\r\n"
        . "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n\r\n" . $body;
}

/** @return array{0: int, 1: string} */
function exchange(int $port, string $request, ?callable $whileWaiting = null, int $timeoutSeconds = 10): array
{
    $socket = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $error, 5);
    if ($socket === false) {
        return [0, "connection failed: $error"];
    }
    stream_set_timeout($socket, $timeoutSeconds);
    fwrite($socket, $request);
    if ($whileWaiting !== null) {
        $whileWaiting();
    }
    $reply = stream_get_contents($socket);
    fclose($socket);
    [$head, $body] = array_pad(explode("\r\n\r\n", (string) $reply, 2), 2, '');
    return [preg_match('#^HTTP/1\.[01] (\d{3})#', $head, $m) ? (int) $m[1] : 0, $body];
}

/** Script text as the client joins it: each line followed by CR LF. A line that is not UTF-8 goes out as raw bytes. */
function scriptText(array $lines): string
{
    return implode('', array_map(static fn (string $line): string => (preg_match('//u', $line) ? big5($line) : $line) . "\r\n", $lines));
}

/**
 * Parses a reply as a data packet of the exact one-line form the gateway writes; values
 * are decoded from CP950 first and their references resolved afterwards.
 *
 * @return array{fields: array<string, array<string, string>>, rows: list<array<string, string>>}|null
 */
function packet(string $reply): ?array
{
    $value = '(?:[^<&"]|&(?:amp|lt|gt|quot|apos|#\d+|#x[0-9A-Fa-f]+);)*';
    $attributes = "(?: [^\\s=<>\"/]+=\"$value\")*";
    $shape = '~^<\?xml version="1\.0" standalone="yes"\?>  <DATAPACKET Version="2\.0"><METADATA><FIELDS>'
        . "((?:<FIELD$attributes/>)*)</FIELDS><PARAMS/></METADATA><ROWDATA>((?:<ROW$attributes/>)*)</ROWDATA></DATAPACKET>$~s";
    if (!preg_match($shape, $reply, $m)) {
        return null;
    }
    $parse = static function (string $element): array {
        preg_match_all('/ ([^\s=<>"\/]+)="([^"]*)"/', $element, $pairs, PREG_SET_ORDER);
        $attrs = [];
        foreach ($pairs as [, $name, $text]) {
            $attrs[utf8($name)] = html_entity_decode(utf8($text), ENT_QUOTES | ENT_XML1, 'UTF-8');
        }
        return $attrs;
    };
    preg_match_all('/<FIELD[^>]*\/>/', $m[1], $fieldElements);
    preg_match_all('/<ROW[^>]*\/>/', $m[2], $rowElements);
    $fields = [];
    foreach ($fieldElements[0] as $element) {
        $attrs = $parse($element);
        $fields[$attrs['attrname']] = $attrs;
    }
    return ['fields' => $fields, 'rows' => array_map($parse, $rowElements[0])];
}

/**
 * Sends every request at once, each on a connection of its own, before reading any reply:
 * the gateway has them all in hand at the same moment.
 *
 * @param list<string> $requests
 * @return list<array{0: int, 1: string}> status and body of each, in order
 */
function exchangeTogether(int $port, array $requests): array
{
    return replies(sendAll($port, $requests));
}

/**
 * Sends each request on a connection of its own; replies() reads their answers.
 *
 * @param list<string> $requests
 * @return list<resource|false>
 */
function sendAll(int $port, array $requests): array
{
    $sockets = [];
    foreach ($requests as $request) {
        $socket = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $error, 5);
        if ($socket !== false) {
            stream_set_timeout($socket, 60);
        }
        $sockets[] = $socket;
    }
    foreach ($sockets as $i => $socket) {
        if ($socket !== false) {
            fwrite($socket, $requests[$i]);
        }
    }
    return $sockets;
}

/**
 * @param list<resource|false> $sockets
 * @return list<array{0: int, 1: string}> status and body of each, in order
 */
function replies(array $sockets): array
{
    $replies = [];
    foreach ($sockets as $socket) {
        if ($socket === false) {
            $replies[] = [0, 'connection failed'];
            continue;
        }
        $reply = (string) stream_get_contents($socket);
        fclose($socket);
        [$head, $body] = array_pad(explode("\r\n\r\n", $reply, 2), 2, '');
        $replies[] = [preg_match('#^HTTP/1\.[01] (\d{3})#', $head, $m) ? (int) $m[1] : 0, $body];
    }
    return $replies;
}

function fieldTypes(array $packet): array
{
    return array_map(static fn (array $f): string => $f['fieldtype'] . (isset($f['WIDTH']) ? '(' . $f['WIDTH'] . ')' : ''), $packet['fields']);
}

function insertLine(string $store, string $month, string $provider, string $name, string $amounts, string $time = 'NULL'): string
{
    return "INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID,OSURPLUS,DISCOUNT_AMT,TAMT,KEYINTIME) values('$store','$month','$provider',$name,'C9',$amounts,$time)";
}
