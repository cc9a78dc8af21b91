<?php
declare(strict_types=1);

// End-to-end tests of the reference gateway: starts it on a free loopback port in a
// temporary folder, posts requests byte for byte the way the payment tool does, and
// checks the replies and the database. Prints "N passed, M failed"; exits 1 on failure.

$central = dirname(__DIR__);
require_once "$central/lib/DataPacket.php";
$script = "$central/gateway";
$work = sys_get_temp_dir() . '/zelvo-gateway-test-' . getmypid();
$gatewayUser = 'SYSDBA';
// A password with INI and URL specials and a double-byte character.
$gatewayPassword = 'zelvo;demo#許&x=1';
$storePassword = 'pw-S001';

require_once __DIR__ . '/Support.php';

/** Runs the gateway script; returns [exit code, stdout, stderr]. */
function gateway(string ...$args): array
{
    global $script, $gatewayUser, $gatewayPassword, $storePassword;
    $env = getenv() + [];
    $env['ZELVO_GATEWAY_USER'] = $gatewayUser;
    $env['ZELVO_GATEWAY_PASSWORD'] = $gatewayPassword;
    $env['ZELVO_DEMO_STORE_PASSWORD'] = $storePassword;
    unset($env['ZELVO_GATEWAY_DIR'], $env['ZELVO_GATEWAY_PORT'], $env['ZELVO_GATEWAY_CONFIG']);
    $process = proc_open(array_merge([$script], $args), [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, $env);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    return [proc_close($process), $out, $err];
}

/** Rows printed by "gateway sql": a header line, then tab-separated values. */
function sqlRows(string $dir, string $sql): array
{
    [$code, $out, $err] = gateway('sql', '--dir', $dir, $sql);
    if ($code !== 0) {
        check("gateway sql: $sql", false, $err);
        return [];
    }
    $lines = explode("\n", rtrim($out, "\n"));
    $names = explode("\t", array_shift($lines));
    return array_map(static fn (string $line): array => array_combine($names, explode("\t", $line)), $lines);
}

/** @return array{0: int, 1: string} status and body */
function post(int $port, string $document, string $sql, ?array $fields = null, ?string $queryString = null, ?callable $whileWaiting = null): array
{
    global $gatewayUser, $gatewayPassword;
    $fields ??= ['user_name' => big5($gatewayUser), 'password' => big5($gatewayPassword), 'sql' => $sql];
    $queryString ??= '?user_name=' . rawurlencode(big5($gatewayUser)) . '&password=' . rawurlencode(big5($gatewayPassword));
    return exchange($port, formRequest($port, $document, $fields, $queryString), $whileWaiting);
}

/** Rows read straight from the SQLite file, values as text in the form "gateway sql" prints. */
function dbRows(string $dir, string $sql): array
{
    $pdo = new PDO("sqlite:$dir/central.sqlite", null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
    $pdo->exec('PRAGMA busy_timeout = 5000');
    return array_map(static fn (array $row): array => array_map(static fn (mixed $v): string => match (true) {
        $v === null => 'NULL',
        is_float($v) => DataPacket::formatFloat($v),
        default => strtr((string) $v, ['\\' => '\\\\', "\t" => '\\t', "\n" => '\\n', "\r" => '\\r']),
    }, $row), $pdo->query($sql)->fetchAll(PDO::FETCH_ASSOC));
}

function query(string $sql): string
{
    global $port;
    return post($port, 'index.php', big5($sql))[1];
}

function runScript(array $lines): string
{
    global $port;
    return post($port, 'sql_scripts.php', scriptText($lines))[1];
}

function uploadRows(string $store, string $month): array
{
    global $dir;
    return dbRows($dir, "SELECT PROVIDER_ID, PROVIDER_NAME, OSURPLUS, DISCOUNT_AMT, TAMT, KEYINTIME, TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID = '$store' AND ACC_MONTH = '$month' ORDER BY PROVIDER_ID, PROVIDER_NAME");
}

// ---------------------------------------------------------------------------------------
$dir = "$work/gw";
@mkdir($work, 0700, true);
[$code, $out, $err] = gateway('start', '--port', '0', '--dir', $dir);
$port = (int) trim($out);
if ($code !== 0 || $port <= 0) {
    echo "gateway did not start: $err\n0 passed, 1 failed\n";
    exit(1);
}
register_shutdown_function(static function () use ($work): void {
    foreach (glob("$work/*", GLOB_ONLYDIR) as $folder) {
        gateway('stop', '--dir', $folder);
    }
    exec('rm -rf ' . escapeshellarg($work));
});
[$code, , $err] = gateway('seed', '--dir', $dir);
check('seed', $code === 0, $err);

// --- command line ------------------------------------------------------------------------
[$code, $out] = gateway('start', '--dir', $dir);
checkSame('start again reports the running port', "$port\n", $out);
[$code, $out] = gateway('status', '--dir', $dir);
checkSame('status prints the port', "$port\n", $out);
[$code] = gateway('seed', '--dir', $dir);
checkSame('seed again keeps two accounts', [['N' => '2']], sqlRows($dir, 'SELECT COUNT(*) AS N FROM CUSTOMER'));
checkSame('seed again keeps the marked month', [['N' => '2', 'Y' => '2']], sqlRows($dir, "SELECT COUNT(*) AS N, SUM(TRN_CODE = 'Y') AS Y FROM UNI_PAYTEMP WHERE STORE_ID = 'S002' AND ACC_MONTH = '2024/04'"));
checkSame('gateway sql prints rows', [['CUST_ID' => 'S001', 'CUST_NAME' => '台北許功蓋門市', 'PASS_WD' => $storePassword]], sqlRows($dir, "SELECT CUST_ID, CUST_NAME, PASS_WD FROM CUSTOMER WHERE CUST_ID = 'S001'"));
[$code, , $err] = gateway('sql', '--dir', $dir, 'SELECT * FROM NO_SUCH_TABLE');
check('gateway sql fails on a bad statement', $code !== 0 && str_contains($err, 'no such table'), $err);
$httpset = (string) file_get_contents("$dir/httpset.ini");
checkSame('httpset.ini for the client', big5("[set]\r\nhost=127.0.0.1\r\nport=$port\r\nuser_name=$gatewayUser\r\npassword=$gatewayPassword\r\ndriver=ado\r\n"), $httpset);
foreach (['/gateway.ini', '/var/gateway.ini', '/Tirno/ado/../../gateway.ini', '/Tirno/mssql/index.php', '/Tirno/ado/other.php', '/lib/Gateway.php'] as $path) {
    [$status] = exchange($port, "GET $path HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    checkSame("nothing served at $path", 404, $status);
}

// --- credentials ---------------------------------------------------------------------------
// [case, form user, form password (null: field left out), query string password, accepted]
$credentialCases = [
    ['right user and password', $gatewayUser, $gatewayPassword, $gatewayPassword, true],
    ['wrong password', $gatewayUser, 'wrong-password', 'wrong-password', false],
    ['wrong user name', 'SYSDBB', $gatewayPassword, $gatewayPassword, false],
    ['password in other case', $gatewayUser, strtoupper($gatewayPassword), strtoupper($gatewayPassword), false],
    ['password with a trailing blank', $gatewayUser, "$gatewayPassword ", "$gatewayPassword ", false],
    ['password cut at #', $gatewayUser, 'zelvo;demo', 'zelvo;demo', false],
    ['empty password', $gatewayUser, '', '', false],
    ['no credential fields', null, null, $gatewayPassword, false],
    ['right only in the query string', $gatewayUser, 'wrong-password', $gatewayPassword, false],
    ['right in the form, cut in the query string', $gatewayUser, $gatewayPassword, 'zelvo;demo', true],
];
foreach ($credentialCases as [$case, $user, $password, $queryPassword, $accepted]) {
    $fields = $user === null ? [] : ['user_name' => big5($user), 'password' => big5($password)];
    $queryString = '?user_name=' . rawurlencode(big5($gatewayUser)) . '&password=' . rawurlencode(big5($queryPassword));
    [$status, $reply] = post($port, 'index.php', '', $fields + ['sql' => "SELECT CUST_ID FROM CUSTOMER WHERE CUST_ID = 'S001' \r\n"], $queryString);
    checkSame("query, $case: status", 200, $status);
    if ($accepted) {
        check("query, $case: accepted", packet($reply) !== null, $reply);
    } else {
        check("query, $case: refused", str_starts_with($reply, '<RESULT>') && !str_contains($reply, 'CUST_ID'), $reply);
    }
    check("query, $case: no secret in the reply", $password === null || $password === '' || !str_contains($reply, big5($password)), $reply);

    $marker = 'by ' . substr(md5($case), 0, 8);
    [, $reply] = post($port, 'sql_scripts.php', '', $fields + ['sql' => scriptText(["UPDATE CUSTOMER SET CONTACT = '$marker' WHERE CUST_ID = 'S002' ;"])]);
    $contact = dbRows($dir, "SELECT CONTACT FROM CUSTOMER WHERE CUST_ID = 'S002'")[0]['CONTACT'] ?? '';
    check("script, $case: " . ($accepted ? 'committed' : 'refused'), str_contains($reply, 'success') === $accepted && ($contact === $marker) === $accepted, "$reply / CONTACT=$contact");
}

// A settings file without a password refuses everyone, whatever is sent.
$noPassword = "$work/nopw";
@mkdir($noPassword, 0700, true);
$settings = (string) file_get_contents("$dir/gateway.ini");
file_put_contents("$noPassword/gateway.ini", preg_replace('/^password\s*=.*$/m', '', $settings));
[$code, $out, $err] = gateway('start', '--port', '0', '--dir', $noPassword);
$otherPort = (int) trim($out);
check('gateway without a password starts', $code === 0 && $otherPort > 0, $err);
foreach (['the old password' => $gatewayPassword, 'an empty password' => ''] as $case => $password) {
    $fields = ['user_name' => big5($gatewayUser), 'password' => big5($password)];
    [, $reply] = post($otherPort, 'index.php', '', $fields + ['sql' => 'SELECT 1 AS X']);
    check("no password set, query with $case refused", str_starts_with($reply, '<RESULT>'), $reply);
    [, $reply] = post($otherPort, 'sql_scripts.php', '', $fields + ['sql' => scriptText(['CREATE TABLE INTRUDER (X INT);'])]);
    check("no password set, script with $case refused", !str_contains($reply, 'success'), $reply);
}
check('no password set, no table created', !str_contains(implode(' ', array_column(dbRows($noPassword, "SELECT name FROM sqlite_master WHERE type = 'table'"), 'name')), 'INTRUDER'));
gateway('stop', '--dir', $noPassword);

// --- queries --------------------------------------------------------------------------------
// The customer check as the client sends it: upper case, a trailing blank, the form's extra CR LF.
$reply = query("SELECT CUST_ID, CUST_NAME, PASS_WD FROM CUSTOMER WHERE CUST_ID = 'S001' \r\n");
check('customer reply carries 許功蓋 as raw Big5 bytes', str_contains($reply, "\xB3\x5C\xA5\x5C\xBB\x5C"), bin2hex(substr($reply, 0, 400)));
check('customer reply has no encoding declaration', str_starts_with($reply, '<?xml version="1.0" standalone="yes"?>'), substr($reply, 0, 60));

// [case, query, field types, rows]
$queryCases = [
    ['customer by account', "SELECT CUST_ID, CUST_NAME, PASS_WD FROM CUSTOMER WHERE CUST_ID = 'S001' ",
        ['CUST_ID' => 'string(10)', 'CUST_NAME' => 'string(50)', 'PASS_WD' => 'string(20)'],
        [['CUST_ID' => 'S001', 'CUST_NAME' => '台北許功蓋門市', 'PASS_WD' => $storePassword]]],
    ['customer by Big5 name (0x5C trail bytes in the literal)', "SELECT CUST_ID FROM CUSTOMER WHERE CUST_NAME = '台北許功蓋門市'",
        ['CUST_ID' => 'string(10)'], [['CUST_ID' => 'S001']]],
    ['no earlier upload: empty result keeps its fields', "SELECT ACC_MONTH, TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID = 'S009' AND ACC_MONTH = '2024/05' ",
        ['ACC_MONTH' => 'string(7)', 'TRN_CODE' => 'string(1)'], []],
    ['month marked Y', "SELECT ACC_MONTH, TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID = 'S002' AND ACC_MONTH = '2024/04' ",
        ['ACC_MONTH' => 'string(7)', 'TRN_CODE' => 'string(1)'],
        [['ACC_MONTH' => '2024/04', 'TRN_CODE' => 'Y'], ['ACC_MONTH' => '2024/04', 'TRN_CODE' => 'Y']]],
    ['unmarked month: NULL is an absent attribute', "SELECT ACC_MONTH, TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/03' ",
        ['ACC_MONTH' => 'string(7)', 'TRN_CODE' => 'string(1)'], [['ACC_MONTH' => '2024/03']]],
    ['all columns, typed', "SELECT * FROM UNI_PAYTEMP WHERE STORE_ID = 'S002' AND ACC_MONTH = '2024/04' ORDER BY PROVIDER_ID",
        ['STORE_ID' => 'string(10)', 'ACC_MONTH' => 'string(7)', 'PROVIDER_ID' => 'string(10)', 'PROVIDER_NAME' => 'string(50)',
            'CENTER_PROVIDERID' => 'string(10)', 'OSURPLUS' => 'r8', 'DISCOUNT_AMT' => 'r8', 'TAMT' => 'r8', 'KEYINTIME' => 'string(20)', 'TRN_CODE' => 'string(1)'],
        [['STORE_ID' => 'S002', 'ACC_MONTH' => '2024/04', 'PROVIDER_ID' => 'P001', 'PROVIDER_NAME' => '統一企業股份有限公司', 'CENTER_PROVIDERID' => 'C0001',
            'OSURPLUS' => '12000', 'DISCOUNT_AMT' => '300', 'TAMT' => '11700', 'KEYINTIME' => '2024/05/03 09:30:12', 'TRN_CODE' => 'Y'],
            ['STORE_ID' => 'S002', 'ACC_MONTH' => '2024/04', 'PROVIDER_ID' => 'P002', 'PROVIDER_NAME' => '功學社文具', 'CENTER_PROVIDERID' => 'C0002',
                'OSURPLUS' => '5600.5', 'DISCOUNT_AMT' => '0', 'TAMT' => '5600.5', 'KEYINTIME' => '2024/05/03 09:30:12', 'TRN_CODE' => 'Y']]],
    ['expressions typed from their values', "SELECT COUNT(*), SUM(TAMT) AS TOTAL, MIN(PROVIDER_NAME) AS NAME, 3000000000 AS BIG FROM UNI_PAYTEMP WHERE STORE_ID = 'S002'",
        ['COUNT' => 'i4', 'TOTAL' => 'r8', 'NAME' => 'string(255)', 'BIG' => 'i8'],
        [['COUNT' => '2', 'TOTAL' => '17300.5', 'NAME' => '功學社文具', 'BIG' => '3000000000']]],
    ['float text', 'SELECT 0.1 AS A, 1e20 AS B, 1.5e-5 AS C, -2.5 AS D, 0.0 AS E, 123456.789 AS F',
        ['A' => 'r8', 'B' => 'r8', 'C' => 'r8', 'D' => 'r8', 'E' => 'r8', 'F' => 'r8'],
        [['A' => '0.1', 'B' => '1E20', 'C' => '1.5E-5', 'D' => '-2.5', 'E' => '0', 'F' => '123456.789']]],
    ['WIDTH counts Big5 bytes', "SELECT '" . str_repeat('許', 150) . "' AS LONGNAME", ['LONGNAME' => 'string(300)'], [['LONGNAME' => str_repeat('許', 150)]]],
    ['repeated names are told apart', "SELECT CUST_ID, CUST_ID FROM CUSTOMER WHERE CUST_ID = 'S002'",
        ['CUST_ID' => 'string(10)', 'CUST_ID_1' => 'string(10)'], [['CUST_ID' => 'S002', 'CUST_ID_1' => 'S002']]],
    ['WITH leading into a SELECT', "WITH S AS (SELECT CUST_ID FROM CUSTOMER) SELECT COUNT(*) AS N FROM S", ['N' => 'i4'], [['N' => '2']]],
    ['trailing ; and comment', "SELECT 1 AS X -- one\r\n;", ['X' => 'i4'], [['X' => '1']]],
];
foreach ($queryCases as [$case, $sql, $types, $rows]) {
    $reply = query($sql);
    $parsed = packet($reply);
    if ($parsed === null) {
        check("query $case: a data packet", false, utf8(substr($reply, 0, 300)));
        continue;
    }
    checkSame("query $case: fields", $types, fieldTypes($parsed));
    checkSame("query $case: rows", $rows, $parsed['rows']);
}
checkSame('COUNT(*) keeps its name in fieldname', 'COUNT(*)', packet(query('SELECT COUNT(*) FROM CUSTOMER'))['fields']['COUNT']['fieldname'] ?? null);

// Values that need escaping, and characters Big5 lacks.
checkSame('table for odd values created by a script', 'success: 2 statements', runScript(['CREATE TABLE ODD (ID INTEGER, TXT VARCHAR(40))', ';',
    "INSERT INTO ODD VALUES (1, 'A&B <C> \"D\" ''E''' || char(13, 10, 9) || 'F'), (2, char(31616, 128512) || '許'), (3, 'X' || char(1) || 'Y'), (4, ''), (5, NULL)", ';']));
$reply = query('SELECT ID, TXT FROM ODD ORDER BY ID');
check('markup and line breaks escaped', str_contains($reply, 'TXT="A&amp;B &lt;C&gt; &quot;D&quot; &apos;E&apos;&#13;&#10;&#9;F"'), utf8($reply));
check('characters Big5 lacks become references', str_contains($reply, 'TXT="&#31616;&#128512;' . big5('許') . '"'), utf8($reply));
checkSame('escaped values read back; illegal controls dropped; empty is not NULL',
    [['ID' => '1', 'TXT' => "A&B <C> \"D\" 'E'\r\n\tF"], ['ID' => '2', 'TXT' => '简😀許'], ['ID' => '3', 'TXT' => 'XY'], ['ID' => '4', 'TXT' => ''], ['ID' => '5']],
    packet($reply)['rows'] ?? null);

// SQLite keeps whatever a column is given: a type the values do not fit is widened.
checkSame('table with loosely typed values created by a script', 'success: 2 statements', runScript(['CREATE TABLE LOOSE (I INTEGER, D DOUBLE PRECISION, B BOOLEAN, V VARCHAR(3))', ';',
    "INSERT INTO LOOSE VALUES (1, 'abc', 1, 1.5), (2.5, 2, 0, 'wxyz')", ';']));
$loose = packet(query('SELECT I, D, B, V FROM LOOSE ORDER BY I'));
checkSame('loosely typed columns: fields', ['I' => 'r8', 'D' => 'string(255)', 'B' => 'boolean', 'V' => 'string(4)'], $loose === null ? null : fieldTypes($loose));
checkSame('loosely typed columns: rows', [['I' => '1', 'D' => 'abc', 'B' => 'TRUE', 'V' => '1.5'], ['I' => '2.5', 'D' => '2', 'B' => 'FALSE', 'V' => 'wxyz']], $loose['rows'] ?? null);

// [case, query bytes, text the <RESULT> message holds]
$badQueries = [
    ['unknown table', big5('SELECT * FROM NO_SUCH_TABLE'), 'no such table: NO_SUCH_TABLE'],
    ['unknown column', big5('SELECT NO_SUCH_COLUMN FROM CUSTOMER'), 'no such column: NO_SUCH_COLUMN'],
    ['syntax error', big5('SELECT * FROM CUSTOMER WHERE AND'), 'near "AND": syntax error'],
    ['DELETE', big5('DELETE FROM CUSTOMER'), 'only SELECT'],
    ['UPDATE', big5("UPDATE CUSTOMER SET PASS_WD = 'X'"), 'only SELECT'],
    ['DROP', big5('DROP TABLE CUSTOMER'), 'only SELECT'],
    ['a SELECT followed by a DELETE', big5('SELECT 1; DELETE FROM CUSTOMER'), 'single SELECT'],
    ['WITH leading into a DELETE', big5('WITH X AS (SELECT 1) DELETE FROM CUSTOMER'), 'readonly'],
    ['no statement', "\r\n", 'no SQL statement'],
    ['bytes that are not Big5', "SELECT '\xFF\xFF'", 'code page 950'],
];
foreach ($badQueries as [$case, $bytes, $message]) {
    [$status, $reply] = post($port, 'index.php', $bytes);
    check("bad query, $case", $status === 200 && str_starts_with($reply, '<RESULT>') && str_contains($reply, $message), $reply);
}
// Code page 950 is the list the client writes by (lib/Cp950Codes.inc): every single byte and
// every lead and trail byte pair is taken exactly when the list holds it, and then as iconv reads
// it; the user-defined areas and 0xFF, which Windows maps, are refused.
preg_match_all('/^\{0x([0-9A-F]+), 0x([0-9A-F]+)\},/mi', (string) file_get_contents("$central/lib/Cp950Codes.inc"), $ranges, PREG_SET_ORDER);
$listed = static function (int $code) use ($ranges): bool {
    $trail = $code & 0xFF;
    if ($code > 0xFF && !(($trail >= 0x40 && $trail <= 0x7E) || ($trail >= 0xA1 && $trail <= 0xFE))) {
        return false;
    }
    foreach ($ranges as [, $first, $last]) {
        if ($code >= hexdec($first) && $code <= hexdec($last)) {
            return true;
        }
    }
    return false;
};
$wrong = [];
$everyCode = [];
for ($first = 0x80; $first <= 0xFF; $first++) {
    $seconds = $first >= 0x81 && $first <= 0xFE ? range(0, 0xFF) : [null];
    foreach ($seconds as $second) {
        $bytes = $second === null ? chr($first) : chr($first) . chr($second);
        $code = $second === null ? $first : $first << 8 | $second;
        try {
            $text = Cp950::toUtf8("a{$bytes}z");
            $taken = $text === 'a' . iconv('CP950', 'UTF-8', $bytes) . 'z';
        } catch (UnexpectedValueException) {
            $taken = false;
        }
        if ($taken !== $listed($code)) {
            $wrong[] = sprintf('%X', $code);
        }
        if ($taken && $second !== null) {
            $everyCode[$first] = ($everyCode[$first] ?? '') . $bytes;
        }
    }
}
checkSame('the gateway takes a code exactly when the list holds it', [], array_slice($wrong, 0, 20));
check('the list holds the code page\'s characters', strlen(implode('', $everyCode)) > 2 * 13000);
$lost = [];
foreach ($everyCode as $lead => $codes) {
    $row = packet(post($port, 'index.php', "SELECT '$codes' AS V")[1])['rows'][0]['V'] ?? null;
    if ($row !== iconv('CP950', 'UTF-8', $codes)) {
        $lost[] = sprintf('%X', $lead);
    }
}
checkSame('every listed code goes through a query and back (lead bytes that did not)', [], $lost);
foreach (['FA40', 'FEFE', '8140', 'A0FE', 'A3C0', 'FF'] as $code) {
    [$status, $reply] = post($port, 'index.php', "SELECT 'ab" . hex2bin($code) . "' AS V");
    check("query with code $code refused, naming where", $status === 200 && str_contains($reply, 'not valid code page 950 (Big5) from byte 11'), $reply);
}

checkSame('refused queries changed nothing', [['N' => '2', 'PW' => $storePassword]], dbRows($dir, "SELECT COUNT(*) AS N, MIN(PASS_WD) AS PW FROM CUSTOMER"));

// --- scripts --------------------------------------------------------------------------------
$delete = "DELETE FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/05' ;";
$reply = runScript([$delete,
    insertLine('S001', '2024/05', 'V01', "'台北許功蓋'", '1000,50.5,949.5'), ';',
    insertLine('S001', '2024/05', 'V02', "'O''Neil- Ltd'", '200,0,200', "'2024/06/01 10:00:00'"), ';']);
checkSame('upload script acknowledged', 'success: 3 statements', $reply);
checkSame('upload script committed', [
    ['PROVIDER_ID' => 'V01', 'PROVIDER_NAME' => '台北許功蓋', 'OSURPLUS' => '1000', 'DISCOUNT_AMT' => '50.5', 'TAMT' => '949.5', 'KEYINTIME' => 'NULL', 'TRN_CODE' => 'NULL'],
    ['PROVIDER_ID' => 'V02', 'PROVIDER_NAME' => "O'Neil- Ltd", 'OSURPLUS' => '200', 'DISCOUNT_AMT' => '0', 'TAMT' => '200', 'KEYINTIME' => '2024/06/01 10:00:00', 'TRN_CODE' => 'NULL'],
], uploadRows('S001', '2024/05'));
$verify = packet(query("SELECT * FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/05' "));
checkSame('verification query counts the uploaded rows', 2, count($verify['rows'] ?? []));

$reply = runScript([$delete, insertLine('S001', '2024/05', 'V03', "'再傳'", '10,0,10'), ';']);
checkSame('sending the month again replaces its rows', ['success: 2 statements', ['V03']], [$reply, array_column(uploadRows('S001', '2024/05'), 'PROVIDER_ID')]);
$before = uploadRows('S001', '2024/05');

// [case, script lines, text the reply holds]
$failingScripts = [
    ['unknown column after good statements', [$delete, insertLine('S001', '2024/05', 'V04', "'好'", '1,0,1'), ';',
        "INSERT INTO UNI_PAYTEMP(STORE_ID,NO_SUCH_COLUMN) values('S001','x')", ';'], 'statement 3: table UNI_PAYTEMP has no column named NO_SUCH_COLUMN'],
    ['duplicate key', [$delete, "INSERT INTO CUSTOMER(CUST_ID,CUST_NAME) values('S001','重複')", ';'], 'UNIQUE constraint failed'],
    ['error text naming "success"', [$delete, 'INSERT INTO success VALUES(1)', ';'], 'no such table: SUCCESS'],
    ['transaction control inside', ['BEGIN;', $delete, 'COMMIT;'], 'one transaction'],
    ['bytes that are not Big5', [$delete, "INSERT INTO UNI_PAYTEMP(STORE_ID) values('\xFF\xFF')", ';'], 'code page 950'],
];
foreach ($failingScripts as [$case, $lines, $message]) {
    $reply = runScript($lines);
    check("failing script, $case: not acknowledged", !str_contains($reply, 'success') && str_contains($reply, $message), $reply);
    checkSame("failing script, $case: rolled back", $before, uploadRows('S001', '2024/05'));
}
checkSame('failing scripts left the customers alone', [['N' => '2']], dbRows($dir, 'SELECT COUNT(*) AS N FROM CUSTOMER'));

// Values as the INSERT builder writes them: quotes doubled, % once, ; turned into -, and
// literals that hold what a naive splitter would cut at: a ; at a line end, a Big5 0x5C
// trail byte right before the closing quote.
$reply = runScript([$delete,
    insertLine('S001', '2024/05', 'Q1', "'50% off ''today'''", '1,0,1'), ';',
    insertLine('S001', '2024/05', 'Q2', "'許功蓋'", '2,0,2'), ';',
    insertLine('S001', '2024/05', 'Q3', "'line;\r\nend;'", '3,0,3'), ';',
    insertLine('S001', '2024/05', 'Q4', "'a -- not a comment /* nor this */'", '4,0,4'), ';', '']);
checkSame('script with quotes, %, Big5 and ; in literals', 'success: 5 statements', $reply);
checkSame('literals stored whole', ["50% off 'today'", '許功蓋', 'line;\r\nend;', 'a -- not a comment /* nor this */'],
    array_column(uploadRows('S001', '2024/05'), 'PROVIDER_NAME'));
checkSame('script of blank lines does nothing', 'success: 0 statements', runScript(['', ';', '']));

// A post past the old 64 MB limit (a sheet of some 300,000 rows) goes through whole: here 54
// vendor names of 1.3 MB each in Big5, in a month of their own.
$bigDelete = "DELETE FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/07' ;";
$bigName = str_repeat('許功蓋門市', 1 << 17);
$bigLines = [$bigDelete];
for ($i = 0; $i < 54; $i++) {
    $bigLines[] = insertLine('S001', '2024/07', sprintf('B%02d', $i), "'$bigName'", '1,0,1');
    $bigLines[] = ';';
}
$bigScript = scriptText($bigLines);
check('script past 64 MB', strlen($bigScript) > 64 * 1024 * 1024, (string) strlen($bigScript));
[, $reply] = exchange($port, formRequest($port, 'sql_scripts.php', ['user_name' => big5($gatewayUser), 'password' => big5($gatewayPassword), 'sql' => $bigScript]), null, 120);
checkSame('script past 64 MB committed whole', ['success: 55 statements', [['N' => '54', 'L' => (string) (5 * (1 << 17))]]],
    [$reply, dbRows($dir, "SELECT COUNT(*) AS N, MIN(LENGTH(PROVIDER_NAME)) AS L FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/07'")]);
$bigScript = null;
$bigLines = null;
checkSame('the big month removed', 'success: 1 statement', runScript([$bigDelete]));

// A script waits for a writer that holds the database briefly instead of failing.
$pdo = new PDO("sqlite:$dir/central.sqlite", null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$pdo->exec('BEGIN IMMEDIATE');
[, $reply] = post($port, 'sql_scripts.php', scriptText(["UPDATE CUSTOMER SET CONTACT = 'after wait' WHERE CUST_ID = 'S002' ;"]), null, null,
    static function () use ($pdo): void {
        usleep(300000);
        $pdo->exec('COMMIT');
    });
checkSame('script waits for a busy database', ['success: 1 statement', 'after wait'], [$reply, dbRows($dir, "SELECT CONTACT FROM CUSTOMER WHERE CUST_ID = 'S002'")[0]['CONTACT'] ?? null]);
$pdo = null;

// --- statements that reach past the database file -----------------------------------------
$outside = "$work/outside.sqlite";
$before = uploadRows('S001', '2024/05');
// [case, statement]
$fileStatements = [
    ['ATTACH', "ATTACH DATABASE '$outside' AS X"],
    ['ATTACH in lower case after comments', "/* a note */ -- and another\r\n  attach '$outside' as x"],
    ['DETACH', 'DETACH DATABASE X'],
    ['PRAGMA', 'PRAGMA writable_schema = ON'],
    ['VACUUM INTO', "VACUUM INTO '$outside'"],
    ['EXPLAIN QUERY PLAN of a VACUUM INTO', "EXPLAIN /* */ QUERY PLAN VACUUM INTO '$outside'"],
];
foreach ($fileStatements as [$case, $statement]) {
    $reply = runScript([$delete, $statement, ';', "CREATE TABLE X.PLANTED (V TEXT)", ';']);
    check("script with $case refused", !str_contains($reply, 'success') && str_contains($reply, 'statement 2: ATTACH, DETACH, PRAGMA and VACUUM are refused'), $reply);
    check("query with $case refused", str_starts_with(query($statement), '<RESULT>'));
}
check('no file written outside the database', !file_exists($outside));
checkSame('refused scripts changed nothing', $before, uploadRows('S001', '2024/05'));

// --- the record of scripts ------------------------------------------------------------------
function lastAudit(): array
{
    global $dir;
    return dbRows($dir, 'SELECT LOGIN, STORE_ID, STATEMENTS, ROWS_DELETED, ROWS_INSERTED, ROWS_UPDATED, OUTCOME, AUDIT_TIME <> \'\' AS TIMED FROM GATEWAY_AUDIT ORDER BY ID DESC LIMIT 1')[0] ?? [];
}
$audited = static fn (string $statements, string $deleted, string $inserted, string $updated, string $outcome): array => [
    'LOGIN' => $gatewayUser, 'STORE_ID' => 'NULL', 'STATEMENTS' => $statements, 'ROWS_DELETED' => $deleted,
    'ROWS_INSERTED' => $inserted, 'ROWS_UPDATED' => $updated, 'OUTCOME' => $outcome, 'TIMED' => '1'];
checkSame('a refused script is recorded', $audited('3', '0', '0', '0', 'failed: statement 2: ATTACH, DETACH, PRAGMA and VACUUM are refused by this gateway; nothing was changed'), lastAudit());
// The full-text module's tokenizer function gives out (and with two arguments takes) an
// address in the server's memory.
foreach (["SELECT hex(fts3_tokenizer('simple')) AS P", "SELECT fts3_tokenizer('simple', x'0000000000000000') AS P"] as $statement) {
    $reply = runScript([$statement, ';']);
    check("script $statement refused", str_starts_with($reply, 'failed: statement 1: not authorized to use function: fts3_tokenizer'), $reply);
    $reply = query($statement);
    check("query $statement refused", str_starts_with($reply, '<RESULT>fts3_tokenizer is refused'), $reply);
}
// SQLite, like PostgreSQL, would take a NUL byte for the end of the statement: the DELETE
// would take every month of the store.
$reply = runScript(["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001'\0 AND ACC_MONTH='2099/01'", ';']);
check('a script holding a NUL byte is refused', str_starts_with($reply, 'failed: ') && str_contains($reply, 'NUL byte') && str_ends_with($reply, 'nothing was changed'), $reply);
checkSame('and changed nothing', $before, uploadRows('S001', '2024/05'));
runScript([$delete, insertLine('S001', '2024/05', 'A1', "'記錄'", '1,0,1'), ';', insertLine('S001', '2024/05', 'A2', "'記錄'", '2,0,2'), ';',
    "UPDATE UNI_PAYTEMP SET TAMT = TAMT WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/05' ;"]);
checkSame('a committed script is recorded with its changes', $audited('4', '4', '2', '2', 'committed'), lastAudit());
runScript([$delete, "INSERT INTO UNI_PAYTEMP(STORE_ID,NO_SUCH_COLUMN) values('S001','x')", ';']);
checkSame('a failed script is recorded without changes', $audited('2', '0', '0', '0', 'failed: statement 2: table UNI_PAYTEMP has no column named NO_SUCH_COLUMN; nothing was changed'), lastAudit());
$records = dbRows($dir, 'SELECT COUNT(*) AS N FROM GATEWAY_AUDIT');
foreach (["UPDATE GATEWAY_AUDIT SET OUTCOME = 'forged' ;", 'DELETE FROM GATEWAY_AUDIT ;'] as $statement) {
    check("the record refuses $statement", str_contains(runScript([$statement]), 'not authorized'));
}
checkSame('the record only grows', [['N' => (string) ((int) $records[0]['N'] + 2)], ['N' => '0']],
    [dbRows($dir, 'SELECT COUNT(*) AS N FROM GATEWAY_AUDIT')[0], dbRows($dir, "SELECT COUNT(*) AS N FROM GATEWAY_AUDIT WHERE OUTCOME = 'forged'")[0]]);
// The login may run any statement, but not undo the record: each of these fails as a whole,
// and is itself recorded.
$auditColumns = 'LOGIN,STORE_ID,STATEMENTS,ROWS_DELETED,ROWS_INSERTED,ROWS_UPDATED,OUTCOME';
$deleteMonth = "DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05' ;";
// [case, script lines]
$recordAttacks = [
    ['its trigger dropped, then its rows erased', ['DROP TRIGGER GATEWAY_AUDIT_NO_DELETE ;', 'DELETE FROM GATEWAY_AUDIT ;']],
    ['its trigger dropped, then a row rewritten', ['DROP TRIGGER GATEWAY_AUDIT_NO_UPDATE ;', "UPDATE GATEWAY_AUDIT SET OUTCOME = 'forged' ;"]],
    ['the table renamed', ['ALTER TABLE GATEWAY_AUDIT RENAME TO OLD_AUDIT ;']],
    ['the table dropped', ['DROP TABLE "gateway_audit" ;']],
    ['a temporary table of its name taking the record of a DELETE', ["CREATE TEMP TABLE GATEWAY_AUDIT (ID, AUDIT_TIME, $auditColumns) ;", $deleteMonth]],
    ['a record forged', ["INSERT INTO GATEWAY_AUDIT($auditColumns) values('SYSDBA',NULL,1,0,0,0,'forged') ;"]],
];
$before = uploadRows('S001', '2024/05');
foreach ($recordAttacks as [$case, $lines]) {
    $records = (int) dbRows($dir, 'SELECT COUNT(*) AS N FROM GATEWAY_AUDIT')[0]['N'];
    $reply = runScript($lines);
    check("the record, $case: refused", str_starts_with($reply, 'failed: ') && str_contains($reply, 'not authorized'), $reply);
    checkSame("the record, $case: kept whole and the refusal added", [(string) ($records + 1), '0', 'failed:', '2'],
        [dbRows($dir, 'SELECT COUNT(*) AS N FROM GATEWAY_AUDIT')[0]['N'], dbRows($dir, "SELECT COUNT(*) AS N FROM GATEWAY_AUDIT WHERE OUTCOME = 'forged'")[0]['N'],
            substr(lastAudit()['OUTCOME'] ?? '', 0, 7), dbRows($dir, "SELECT COUNT(*) AS N FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'GATEWAY_AUDIT'")[0]['N']]);
}
checkSame('the refused scripts changed no rows', $before, uploadRows('S001', '2024/05'));

// --- two uploads of one month at the same moment --------------------------------------------
$sheet = [$delete];
for ($i = 0; $i < 100; $i++) {
    $sheet[] = insertLine('S001', '2024/05', sprintf('R%03d', $i), "'同時上傳'", '1,0,1');
    $sheet[] = ';';
}
$upload = formRequest($port, 'sql_scripts.php', ['user_name' => big5($gatewayUser), 'password' => big5($gatewayPassword), 'sql' => scriptText($sheet)]);
$outcomes = [];
for ($round = 0; $round < 10; $round++) {
    $replies = exchangeTogether($port, [$upload, $upload]);
    $outcomes[] = implode(' / ', array_column($replies, 1)) . ' -> ' . count(uploadRows('S001', '2024/05')) . ' rows';
}
checkSame('two uploads of one month at once, ten times: one copy each time',
    array_fill(0, 10, 'success: 101 statements / success: 101 statements -> 100 rows'), $outcomes);

// --- store logins need PostgreSQL -------------------------------------------------------------
require_once "$central/lib/Login.php";
$storeLogin = "$work/storelogin";
@mkdir($storeLogin, 0700, true);
file_put_contents("$storeLogin/gateway.ini", "[login S001-clerk]\nstore = S001\npassword_hash = \"" . Login::hash('clerk-password-1234') . "\"\n");
[$code, $out, $err] = gateway('start', '--port', '0', '--dir', $storeLogin);
$storePort = (int) trim($out);
check('gateway with only a store login starts', $code === 0 && $storePort > 0, $err);
$clerk = ['user_name' => 'S001-clerk', 'password' => 'clerk-password-1234'];
[, $reply] = exchange($storePort, formRequest($storePort, 'index.php', $clerk + ['sql' => 'SELECT 1 AS X']));
checkSame('store login on SQLite: query refused', '<RESULT>store logins need the PostgreSQL database; this gateway takes only its shared login', $reply);
[, $reply] = exchange($storePort, formRequest($storePort, 'sql_scripts.php', $clerk + ['sql' => scriptText(['CREATE TABLE INTRUDER (X INT);'])]));
check('store login on SQLite: script refused', !str_contains($reply, 'success') && str_contains($reply, 'store logins need the PostgreSQL database'), $reply);
[, $reply] = exchange($storePort, formRequest($storePort, 'index.php', ['user_name' => 'S001-clerk', 'password' => 'wrong-password-1234', 'sql' => 'SELECT 1 AS X']));
check('store login with a wrong password: access denied', str_contains($reply, 'access denied'), $reply);
gateway('stop', '--dir', $storeLogin);

// --- logs and stop --------------------------------------------------------------------------
foreach (['server.log', 'gateway-error.log'] as $log) {
    $text = is_file("$dir/$log") ? (string) file_get_contents("$dir/$log") : '';
    check("$log holds no password", !str_contains($text, $gatewayPassword) && !str_contains($text, rawurlencode(big5($gatewayPassword))) && !str_contains($text, big5($gatewayPassword)));
}
[$code, $out] = gateway('stop', '--dir', $dir);
checkSame('stop', [0, "stopped\n"], [$code, $out]);
checkSame('stopped server no longer answers', 0, exchange($port, "GET / HTTP/1.0\r\n\r\n")[0]);
[$code, $out] = gateway('status', '--dir', $dir);
checkSame('status after stop', [3, "not running\n"], [$code, $out]);
[$code, $out] = gateway('stop', '--dir', $dir);
checkSame('stop again', [0, "not running\n"], [$code, $out]);

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
