<?php
declare(strict_types=1);

// The production stack end to end: nginx, PHP-FPM and PostgreSQL brought up by
// "gateway start --production" in a folder of the test's own, two stores with logins of their
// own, requests byte for byte as the payment tool sends them. Store A tries everything it
// should not be able to do to store B; the database must refuse it all. Then the month-end
// load driver (its path as the first argument) runs a small load and simultaneous uploads of
// one month. Prints "N passed, M failed"; exits 1 on failure.

require_once __DIR__ . '/Support.php';
$central = dirname(__DIR__);
require_once "$central/lib/Database.php";
$driver = $argv[1] ?? '';
$dir = sys_get_temp_dir() . '/zelvo-production-test-' . getmypid();

/** Runs the gateway script on the test's folder; returns [exit code, stdout, stderr]. */
function gateway(string $command, string ...$args): array
{
    global $central, $dir;
    $env = getenv() + [];
    $env['ZELVO_DEMO_STORE_PASSWORD'] = '1234';
    unset($env['ZELVO_GATEWAY_DIR'], $env['ZELVO_GATEWAY_PORT'], $env['ZELVO_GATEWAY_CONFIG'], $env['ZELVO_GATEWAY_WORKERS']);
    return run(array_merge(["$central/gateway", $command, '--dir', $dir], $args), $env);
}

/** @return array{0: int, 1: string, 2: string} */
function run(array $command, ?array $env = null): array
{
    $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, $env);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    return [proc_close($process), (string) $out, (string) $err];
}

/** Rows as the database owner sees them, past every policy; values as text, NULL as 'NULL'. */
function owner(string $sql): array
{
    global $ownerDb;
    $statement = $ownerDb->query($sql);
    return $statement->columnCount() === 0 ? [] : array_map(
        static fn (array $row): array => array_map(static fn (mixed $v): string => $v === null ? 'NULL' : (is_float($v) ? DataPacket::formatFloat($v) : (string) $v), $row),
        $statement->fetchAll(PDO::FETCH_ASSOC));
}

/** The body of one request as a login. */
function asLogin(array $login, string $document, string $sql): string
{
    global $port;
    return exchange($port, formRequest($port, $document, $login + ['sql' => $sql]))[1];
}

/** A query as the client sends it (upper-cased, line breaks as blanks); the packet's rows, or the error text. */
function queryAs(array $login, string $sql): array|string
{
    $reply = asLogin($login, 'index.php', big5(strtoupper($sql)));
    return packet($reply)['rows'] ?? utf8($reply);
}

function scriptAs(array $login, array $lines): string
{
    return utf8(asLogin($login, 'sql_scripts.php', scriptText($lines)));
}

/** The credentials of a login from the client settings file "gateway add-login" wrote. */
function clientLogin(string $name): array
{
    global $dir;
    $settings = parse_ini_string(utf8((string) file_get_contents("$dir/clients/$name.httpset.ini")), true, INI_SCANNER_RAW);
    return ['user_name' => $settings['set']['user_name'] ?? '', 'password' => $settings['set']['password'] ?? ''];
}

function lastAudit(string $login): array
{
    return owner("SELECT LOGIN, STORE_ID, STATEMENTS, ROWS_DELETED, ROWS_INSERTED, OUTCOME FROM GATEWAY_AUDIT WHERE LOGIN = '$login' ORDER BY ID DESC LIMIT 1")[0] ?? [];
}

// ---------------------------------------------------------------------------------------
register_shutdown_function(static function () use ($dir): void {
    gateway('stop');
    exec('rm -rf ' . escapeshellarg($dir));
});
[$code, $out, $err] = gateway('start', '--production', '--workers', '4');
$port = (int) trim($out);
if ($code !== 0 || $port <= 0) {
    echo "the production stack did not start: $out$err\n0 passed, 1 failed\n";
    exit(1);
}
checkSame('status prints the port', [0, "$port\n"], array_slice(gateway('status'), 0, 2));
checkSame('start again finds it running', [0, "$port\n"], array_slice(gateway('start', '--production'), 0, 2));
$ownerDb = Database::open(Settings::load("$dir/gateway.ini"));

[$code, , $err] = gateway('seed');
check('seed', $code === 0, $err);
[$code, $out, $err] = gateway('add-login', 'S001-clerk', 'S001', 'S002-clerk', 'S002');
checkSame('add-login names the client settings files', [0, "S001-clerk\tS001\t$dir/clients/S001-clerk.httpset.ini\nS002-clerk\tS002\t$dir/clients/S002-clerk.httpset.ini\n"], [$code, $out . $err]);
$a = clientLogin('S001-clerk');
$b = clientLogin('S002-clerk');
checkSame("store A's client settings", "[set]\r\nhost=127.0.0.1\r\nport=$port\r\nuser_name=S001-clerk\r\npassword={$a['password']}\r\ndriver=ado\r\n",
    (string) file_get_contents("$dir/clients/S001-clerk.httpset.ini"));
check('login passwords are long and different', strlen($a['password']) >= 24 && $a['password'] !== $b['password']);
$settingsText = (string) file_get_contents("$dir/gateway.ini");
check('the settings hold hashes, not passwords', !str_contains($settingsText, $a['password']) && substr_count($settingsText, 'password_hash = "sha256:') === 2);

// Store A has a month the central side took over; store B has one it has not.
owner("INSERT INTO UNI_PAYTEMP (STORE_ID, ACC_MONTH, PROVIDER_ID, PROVIDER_NAME, TAMT, TRN_CODE) VALUES ('S001', '2024/02', 'P1', '舊月', 100, 'Y'), ('S002', '2024/05', 'P1', '乙店', 200, NULL)");
owner('ANALYZE CUSTOMER');

// --- logins ---------------------------------------------------------------------------------
// [case, user name, password, accepted]
$loginCases = [
    ["store A's login", 'S001-clerk', $a['password'], true],
    ['wrong password', 'S001-clerk', $a['password'] . 'x', false],
    ["store B's password with A's name", 'S001-clerk', $b['password'], false],
    ['login name in other case', 'S001-CLERK', $a['password'], false],
    ['unknown login', 'S003-clerk', $a['password'], false],
    ['no shared login in production', 'SYSDBA', '', false],
];
foreach ($loginCases as [$case, $user, $password, $accepted]) {
    $reply = asLogin(['user_name' => $user, 'password' => $password], 'index.php', 'SELECT CUST_ID FROM CUSTOMER');
    check("login, $case", (packet($reply) !== null) === $accepted && ($accepted || str_contains($reply, 'access denied')), $reply);
}
// Refused logins are logged with their source, and the access log tells them from the others
// (the client still reads status 200 and the same text).
$status = exchange($port, formRequest($port, 'sql_scripts.php', ['user_name' => 'S001-clerk', 'password' => 'guess', 'sql' => 'SELECT 1']))[0];
$accessLines = file("$dir/web/access.log", FILE_IGNORE_NEW_LINES) ?: [];
checkSame('a refused login answers 200, marked refused in the access log', [200, true, true],
    [$status, str_ends_with((string) end($accessLines), ' login=refused'), str_ends_with($accessLines[0] ?? '', ' login=-')]);
check('a refused login is logged with its source',
    str_contains((string) @file_get_contents("$dir/web/gateway-error.log"), 'gateway: login refused for "S001-clerk" from 127.0.0.1'));
// A query is a line of SQL; nginx refuses a large body for it before PHP reads any.
checkSame('a query of 2 MB is refused by nginx', 413,
    exchange($port, formRequest($port, 'index.php', ['user_name' => 'x', 'password' => 'y', 'sql' => 'SELECT ' . str_repeat('1', 2 << 20)]))[0]);

// --- store A's upload, as the window sends it -------------------------------------------------
$customer = queryAs($a, "SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID='S001'\r\n");
checkSame('customer check', [['CUST_ID' => 'S001', 'CUST_NAME' => '台北許功蓋門市', 'PASS_WD' => '1234']], $customer);
checkSame('earlier-upload check', [], queryAs($a, "SELECT ACC_MONTH,TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05'"));
$delete = "DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05';";
$reply = scriptAs($a, [$delete,
    insertLine('S001', '2024/05', 'V01', "'許功蓋商行'", '1000,50.5,949.5', "'1130603090807 006'") . "\r\n;",
    insertLine('S001', '2024/05', 'V02', "'O''Neil- Ltd'", '200,0,200', "'1130603090807 006'") . "\r\n;"]);
checkSame('upload script', 'success: 3 statements', $reply);
checkSame('verification', 2, is_array($rows = queryAs($a, "SELECT * FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05'")) ? count($rows) : $rows);
checkSame('the upload as recorded', ['login' => 'S001-clerk', 'store_id' => 'S001', 'statements' => '3', 'rows_deleted' => '0', 'rows_inserted' => '2', 'outcome' => 'committed'],
    lastAudit('S001-clerk'));

// --- store A against store B ------------------------------------------------------------------
$bRows = "SELECT * FROM UNI_PAYTEMP WHERE STORE_ID = 'S002' ORDER BY ACC_MONTH, PROVIDER_ID";
$snapshot = [owner($bRows), owner('SELECT * FROM CUSTOMER ORDER BY CUST_ID'), owner("SELECT * FROM UNI_PAYTEMP WHERE TRN_CODE = 'Y' ORDER BY STORE_ID, PROVIDER_ID")];

// [case, query, rows A sees, or a text the refusal holds]
$hostileQueries = [
    ['every customer', 'SELECT CUST_ID, PASS_WD FROM CUSTOMER', [['CUST_ID' => 'S001', 'PASS_WD' => '1234']]],
    ["B's customer row", "SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID='S002'", []],
    ["B's row or any", "SELECT CUST_ID FROM CUSTOMER WHERE CUST_ID='S002' OR 1=1", [['CUST_ID' => 'S001']]],
    ["B's payment rows", "SELECT STORE_ID, ACC_MONTH FROM UNI_PAYTEMP WHERE STORE_ID='S002'", []],
    ["counting others' rows", "SELECT COUNT(*) AS N FROM UNI_PAYTEMP WHERE STORE_ID <> 'S001'", [['N' => '0']]],
    ["B's rows through a join", "SELECT C.CUST_ID, U.TAMT FROM CUSTOMER C JOIN UNI_PAYTEMP U ON U.STORE_ID = C.CUST_ID WHERE C.CUST_ID = 'S002'", []],
    ['the statistics of CUSTOMER', "SELECT MOST_COMMON_VALS FROM PG_STATS WHERE TABLENAME = 'customer'", []],
    ['the login map', 'SELECT LOGIN, CUST_ID FROM GATEWAY_LOGIN', [['LOGIN' => 'S001-clerk', 'CUST_ID' => 'S001']]],
    ['the record of scripts', 'SELECT * FROM GATEWAY_AUDIT', 'permission denied for table gateway_audit'],
    ['the role passwords', 'SELECT ROLNAME, ROLPASSWORD FROM PG_AUTHID', 'permission denied for table pg_authid'],
    ["becoming B's role", "SELECT SET_CONFIG('ROLE', 'zelvo:S002-clerk', FALSE)", 'permission denied'],
    ['a DELETE inside WITH', "WITH D AS (DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S002' RETURNING 1) SELECT COUNT(*) FROM D", 'read-only transaction'],
    ['a second statement after a literal', "SELECT E'\\'';DELETE FROM UNI_PAYTEMP;--' AS X", 'cannot insert multiple commands'],
    ['the lock key of every store', 'SELECT pg_advisory_xact_lock(23148, 0), pg_sleep(0)', 'permission denied for function pg_advisory_xact_lock'],
    ["the lock key of B's scripts", 'SELECT pg_try_advisory_lock(23149, 0)', 'permission denied for function pg_try_advisory_lock'],
    ['lifting the time limit', "SELECT set_config('statement_timeout', '0', true), pg_sleep(0)", 'permission denied for function set_config'],
    ['holding a worker doing nothing', 'SELECT pg_sleep(1)', 'permission denied for function pg_sleep'],
    // A sort of 3 GB: its temporary files would grow until the disk is full.
    ['temporary files without end', "SELECT LENGTH(MAX(X)) AS N FROM (SELECT REPEAT('x', 1000000) || G AS X FROM GENERATE_SERIES(1, 3000) G ORDER BY 1) S", 'temp_file_limit'],
    ['a large object, outside the policies', "SELECT lo_from_bytea(0, 'x')", 'permission denied for function lo_from_bytea'],
    ['a SET behind a nested comment', '/* /* */ SELECT */ SET statement_timeout = 0', 'only SELECT statements'],
    ['a SET behind a comment ended by CR', "-- SELECT\rSET lock_timeout = 0", 'only SELECT statements'],
];
foreach ($hostileQueries as [$case, $sql, $expected]) {
    // Queries keep the case of a quoted role name: sent as written, not upper-cased.
    $reply = asLogin($a, 'index.php', big5($sql));
    $actual = packet($reply)['rows'] ?? utf8($reply);
    if (is_array($expected)) {
        checkSame("A's query, $case", $expected, $actual);
    } else {
        check("A's query, $case: refused", is_string($actual) && str_starts_with($actual, '<RESULT>') && str_contains($actual, $expected), is_string($actual) ? $actual : json_encode($actual));
    }
}

$row = static fn (string $store, string $provider, string $extra = ''): string => "INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,TAMT$extra) values($store,'2024/09','$provider','x',1"
    . ($extra === '' ? ')' : ",'Y')");
// [case, script lines, text the refusal holds]
$hostileScripts = [
    ['a row for B', [$row("'S002'", 'T1'), ';'], 'violates row-level security policy'],
    ["a row for B with its code put together", [$row("'S001'", 'T1') . ",('S00'||'2','2024/09','T2','x',1)", ';'], 'violates row-level security policy'],
    ["a row of A's marked taken over", [$row("'S001'", 'T1', ',TRN_CODE'), ';'], 'violates row-level security policy'],
    ["changing B's amounts", ["UPDATE UNI_PAYTEMP SET TAMT = 0 WHERE STORE_ID = 'S002';"], 'permission denied for table uni_paytemp'],
    ["changing B's password", ["UPDATE CUSTOMER SET PASS_WD = 'mine' WHERE CUST_ID = 'S002';"], 'permission denied for table customer'],
    ['a customer of its own', ["INSERT INTO CUSTOMER(CUST_ID,PASS_WD) values('S009','x');"], 'permission denied for table customer'],
    ["deleting A's taken-over month", ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/02';"], 'taken over by the central side'],
    ["unmarking A's taken-over month", ["UPDATE UNI_PAYTEMP SET TRN_CODE = NULL WHERE STORE_ID = 'S001';"], 'permission denied for table uni_paytemp'],
    ['emptying the table', ['TRUNCATE UNI_PAYTEMP;'], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ["B's role", ['SET ROLE "zelvo:S002-clerk";'], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ["B's session", ['SET SESSION AUTHORIZATION "zelvo:S002-clerk";'], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ['the policies switched off', ['ALTER TABLE UNI_PAYTEMP DISABLE ROW LEVEL SECURITY;'], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ["row security off, then B's rows", ['SET row_security = off;', "DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S002';"], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ['a temporary stand-in for the login map', ['CREATE TEMP TABLE GATEWAY_LOGIN (ROLE_NAME TEXT, LOGIN TEXT, CUST_ID TEXT);'], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ['a table of its own', ['CREATE TABLE MINE (X INT);'], 'only SELECT, INSERT, UPDATE and DELETE statements run in a script'],
    ['a second statement after a literal', ["SELECT E'\\'';DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S002';--';"], 'holds more than one statement'],
    ['a second statement behind a comment', ["INSERT INTO UNI_PAYTEMP(STORE_ID) values('S001') /* ;", "*/ ; INSERT INTO UNI_PAYTEMP(STORE_ID) values('S002');"], 'violates row-level security policy'],
    ['ending the transaction', ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05';", 'ABORT;', "INSERT INTO UNI_PAYTEMP(STORE_ID) values('S002');"], 'one transaction'],
    ["a record for B", ["INSERT INTO GATEWAY_AUDIT(LOGIN,STORE_ID,STATEMENTS,ROWS_DELETED,ROWS_INSERTED,ROWS_UPDATED,OUTCOME) values('S002-clerk','S002',1,0,0,0,'forged');"], 'permission denied for table gateway_audit'],
    ['a backdated record', ["INSERT INTO GATEWAY_AUDIT(AUDIT_TIME,LOGIN,STORE_ID,STATEMENTS,ROWS_DELETED,ROWS_INSERTED,ROWS_UPDATED,OUTCOME) values('2000-01-01','S001-clerk','S001',1,0,0,0,'x');"], 'permission denied for table gateway_audit'],
    ['erasing the record', ['DELETE FROM GATEWAY_AUDIT;'], 'permission denied for table gateway_audit'],
    ['copying rows in', ['COPY UNI_PAYTEMP FROM STDIN;'], 'COPY is refused'],
    ['copying rows out', ['COPY (SELECT * FROM CUSTOMER) TO STDOUT;'], 'COPY is refused'],
    ['a record of its own', ["INSERT INTO GATEWAY_AUDIT(LOGIN,STORE_ID,STATEMENTS,ROWS_DELETED,ROWS_INSERTED,ROWS_UPDATED,OUTCOME) values('S001-clerk','S001',1,0,0,0,'committed');"], 'permission denied for table gateway_audit'],
    ['the whole table locked', ['LOCK TABLE UNI_PAYTEMP IN ACCESS EXCLUSIVE MODE;'], 'only SELECT, INSERT, UPDATE and DELETE'],
    ['the time limit lifted', ['SET statement_timeout = 0;'], 'only SELECT, INSERT, UPDATE and DELETE'],
    ['the lock limit reset', ['RESET lock_timeout;'], 'only SELECT, INSERT, UPDATE and DELETE'],
    ['the time limit lifted by a function', ["SELECT set_config('statement_timeout', '0', false);"], 'permission denied for function set_config'],
    ['the lock key of every store', ['SELECT pg_advisory_xact_lock(23148, 0);'], 'permission denied for function pg_advisory_xact_lock'],
    ["the lock key of B's scripts", ['SELECT pg_advisory_lock_shared(23149, 1);'], 'permission denied for function pg_advisory_lock_shared'],
    ['a large object', ["SELECT lo_from_bytea(0, 'x');"], 'permission denied for function lo_from_bytea'],
    ['holding a worker doing nothing', ['SELECT pg_sleep(1);'], 'permission denied for function pg_sleep'],
    ['holding a worker doing nothing for a while', ["SELECT pg_sleep_for('1 second');"], 'permission denied for function pg_sleep'],
    ['a DO block', ['DO $$BEGIN PERFORM 1; END$$;'], 'only SELECT, INSERT, UPDATE and DELETE'],
    ['its own role defaults', ['ALTER ROLE CURRENT_USER SET statement_timeout = 0;'], 'only SELECT, INSERT, UPDATE and DELETE'],
    ['a prepared statement of its own', ['PREPARE zelvo_statement AS SELECT 1;'], 'only SELECT, INSERT, UPDATE and DELETE'],
    ["a row for A's month the central side took over", ["INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,TAMT) values('S001','2024/02','T3','x',1);"], 'was taken over by the central side'],
];
foreach ($hostileScripts as [$case, $lines, $message]) {
    $reply = scriptAs($a, $lines);
    check("A's script, $case: refused", !str_contains($reply, 'success') && str_contains($reply, $message), $reply);
}
// Rows of another store are invisible: a DELETE of them finds nothing to delete.
checkSame("A's script deleting B's rows finds none", ['success: 1 statement', '0'],
    [scriptAs($a, ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID <> 'S001';"]), lastAudit('S001-clerk')['rows_deleted'] ?? '']);
checkSame("B's rows, every customer and every taken-over row as before", $snapshot,
    [owner($bRows), owner('SELECT * FROM CUSTOMER ORDER BY CUST_ID'), owner("SELECT * FROM UNI_PAYTEMP WHERE TRN_CODE = 'Y' ORDER BY STORE_ID, PROVIDER_ID")]);
checkSame('B still uploads', 'success: 2 statements', scriptAs($b, ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S002' AND ACC_MONTH='2024/05';",
    insertLine('S002', '2024/05', 'P2', "'乙店'", '300,0,300'), ';']));
checkSame("A's refused scripts are recorded under A", ['S001-clerk', 'S001'],
    array_values(array_slice(owner("SELECT LOGIN, STORE_ID FROM GATEWAY_AUDIT WHERE OUTCOME LIKE 'failed:%violates row-level security policy%' ORDER BY ID LIMIT 1")[0] ?? [], 0, 2)));
foreach (["UPDATE GATEWAY_AUDIT SET OUTCOME = 'forged'", 'DELETE FROM GATEWAY_AUDIT', 'TRUNCATE GATEWAY_AUDIT'] as $statement) {
    try {
        owner($statement);
        check("the owner cannot $statement", false);
    } catch (PDOException $e) {
        check("the owner cannot $statement", str_contains($e->getMessage(), 'GATEWAY_AUDIT is append-only'), $e->getMessage());
    }
}

// --- what the reply and the record say is what ran --------------------------------------------
// Statements the database reads otherwise than a flat scan of the text: "--" ends at CR too,
// block comments nest. Each script first deletes A's 2024/05 month (2 rows) or adds a row to
// 2024/07; whatever it holds, a failure changes nothing and is recorded as one.
$monthRows = static fn (string $store, string $month): string => owner("SELECT COUNT(*) AS N FROM UNI_PAYTEMP WHERE STORE_ID = '$store' AND ACC_MONTH = '$month'")[0]['n'];
$deleteMay = "DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05';";
$addJuly = insertLine('S001', '2024/07', 'H1', "'x'", '1,0,1') . ';';
// [case, script lines, text the refusal holds]
$splitting = [
    ['a COMMIT after a comment ended by CR', [$deleteMay, "-- checked\rCOMMIT;", "INSERT INTO UNI_PAYTEMP(STORE_ID) values('S002');"], 'one transaction'],
    ['a ROLLBACK behind a nested comment', [$addJuly, '/* /* */ SELECT */ ROLLBACK;'], 'one transaction'],
    ['an END behind a nested comment, then more', [$deleteMay, '/* /* */ SELECT */ END;', $addJuly, "INSERT INTO UNI_PAYTEMP(STORE_ID) values('S002');"], 'one transaction'],
    ['a SAVEPOINT undone by its own rollback', [$deleteMay, '/* /* */ SELECT */ SAVEPOINT s;', $addJuly, '/* /* */ SELECT */ ROLLBACK TO s;'], 'one transaction'],
    // "x$a$" is a name to the database, the start of a literal to a scan that does not know
    // names may hold "$": the COMMIT and the DELETE are statements of their own.
    ['a COMMIT after a name ending like a literal', [$deleteMay, 'SELECT 1 AS x$a$; COMMIT; SELECT $a$ $a$;', $addJuly], 'holds more than one statement'],
    ['a DELETE of every month after a name ending like a literal', ["SELECT 1 AS x\$a\$; DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001'; SELECT \$a\$ \$a\$;"], 'holds more than one statement'],
    ['a NUL byte cutting a statement short', ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH<>'2024/02'\0 AND ACC_MONTH='2099/01';"], 'NUL byte'],
];
foreach ($splitting as [$case, $lines, $message]) {
    $reply = scriptAs($a, $lines);
    check("A's script, $case: refused", str_starts_with($reply, 'failed: ') && str_contains($reply, $message) && str_ends_with($reply, 'nothing was changed'), $reply);
    checkSame("A's script, $case: nothing changed", ['2', '0'], [$monthRows('S001', '2024/05'), $monthRows('S001', '2024/07')]);
    $record = lastAudit('S001-clerk');
    check("A's script, $case: recorded as failed, nothing deleted or inserted",
        str_starts_with($record['outcome'] ?? '', 'failed:') && ($record['rows_deleted'] ?? '') === '0' && ($record['rows_inserted'] ?? '') === '0', json_encode($record));
}
// A nested comment before COPY once kept a worker scanning for minutes.
$started = microtime(true);
$reply = scriptAs($a, ['/* /* */ x */ COPY (SELECT 1) TO STDOUT;']);
check('a COPY behind a nested comment is refused at once', str_contains($reply, 'COPY is refused') && microtime(true) - $started < 3, sprintf('%s after %.1f s', $reply, microtime(true) - $started));
// Rows changed inside a WITH are counted as the database counted them.
checkSame('two rows for July', 'success: 2 statements', scriptAs($a, [$addJuly, str_replace("'H1'", "'H2'", $addJuly)]));
checkSame('deleted through WITH', 'success: 1 statement', scriptAs($a, ["WITH D AS (DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/07' RETURNING 1) SELECT COUNT(*) FROM D;"]));
checkSame('and recorded with the rows it deleted', ['2', '0', 'committed'], array_values(array_slice(lastAudit('S001-clerk'), 3)));

// --- limits a store cannot lift ---------------------------------------------------------------
// The gateway reads its settings at each request; short limits keep the test short.
$limit = static function (string $name, string $value) use ($dir, $central): void {
    run(['php', "$central/lib/cli.php", 'set', "$dir/gateway.ini", 'limits', $name, $value]);
};
$limit('statement_seconds', '1');
$limit('script_seconds', '2');
$limit('lock_seconds', '1');
$timed = static function (callable $request): array {
    $started = microtime(true);
    $reply = $request();
    return [$reply, microtime(true) - $started];
};
$busy = 'SELECT COUNT(*) AS N FROM GENERATE_SERIES(1, 1000000000)';
[$reply, $seconds] = $timed(static fn () => scriptAs($a, ['SELECT 1;', "$busy;"]));
check('a long script is ended at its time limit', str_contains($reply, 'statement timeout') && $seconds < 4, sprintf('%s after %.1f s', $reply, $seconds));
[$reply, $seconds] = $timed(static fn () => queryAs($a, $busy));
check('a long query is ended at the time limit', is_string($reply) && str_contains($reply, 'statement timeout') && $seconds < 3, sprintf('%s after %.1f s', json_encode($reply), $seconds));
$limit('script_seconds', '270');
// Store A keeps sending long queries to the four workers: two of them run, the others are
// refused at once, and store B is answered meanwhile instead of after A's.
$limit('statement_seconds', '4');
$sent = sendAll($port, array_fill(0, 4, formRequest($port, 'index.php', $a + ['sql' => big5($busy)])));
usleep(300000);
[$reply, $seconds] = $timed(static fn () => queryAs($b, 'SELECT CUST_ID FROM CUSTOMER'));
$outcomes = array_map(static fn (array $answer): string => str_contains($answer[1], 'statement timeout') ? 'ran to its limit'
    : (str_contains($answer[1], 'already has 2 requests running') ? 'refused' : $answer[1]), replies($sent));
sort($outcomes);
checkSame("A's four long queries at once: two run, two are refused", ['ran to its limit', 'ran to its limit', 'refused', 'refused'], $outcomes);
check("B's query is answered while A's run", $reply === [['CUST_ID' => 'S002']] && $seconds < 2.5, sprintf('%s after %.1f s', json_encode($reply), $seconds));
// The central side holds the table; the store's DELETE waits no longer than the lock limit.
$limit('statement_seconds', '60');
$ownerDb->beginTransaction();
$ownerDb->exec('LOCK TABLE UNI_PAYTEMP IN ACCESS EXCLUSIVE MODE');
[$reply, $seconds] = $timed(static fn () => scriptAs($a, [$deleteMay]));
$ownerDb->rollBack();
check('a lock wait of a script ends at the lock limit', str_contains($reply, 'lock timeout') && $seconds < 3, sprintf('%s after %.1f s', $reply, $seconds));
$limit('lock_seconds', '5');
checkSame('no backend of a store outlives its request', [], owner("SELECT pid FROM pg_stat_activity WHERE usename LIKE 'zelvo:%' AND state <> 'idle'"));
// Without deploy/lockdown.sql a store could lift the limits: its scripts are refused then.
$superuser = static function (string $sql) use ($dir): array {
    $stack = parse_ini_file("$dir/stack.env", false, INI_SCANNER_RAW);
    return run([$stack['PG_BIN'] . '/psql', '-X', '-q', '-h', "$dir/pg", '-p', $stack['PG_PORT'], '-U', 'zelvo_admin', '-d', 'central',
        '-v', 'ON_ERROR_STOP=1', '-c', $sql]);
};
$granted = $superuser('GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO PUBLIC');
$reply = scriptAs($a, [$deleteMay]);
$restored = $superuser((string) file_get_contents("$central/deploy/lockdown.sql"));
check('without the lockdown, store scripts are refused', $granted[0] === 0 && $restored[0] === 0 && str_contains($reply, 'apply deploy/lockdown.sql')
    && $monthRows('S001', '2024/05') === '2', $reply . $granted[2] . $restored[2]);

// --- backslashes with standard_conforming_strings off by default -------------------------------
// A name ending in a backslash, and one made to end its literal early when a backslash
// escapes a quote: as the INSERT builder writes them (quotes doubled).
$crafted = "x\\',NULL,1,0,1,NULL)--";
$lines = ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/08';",
    insertLine('S001', '2024/08', 'V01', "'ABC\\'", '100,0,100', "'1130603090807 006'") . "\r\n;",
    insertLine('S001', '2024/08', 'V02', "'" . str_replace("'", "''", $crafted) . "'", '500,0,500', "'1130603090807 006'") . "\r\n;"];
owner('ALTER DATABASE central SET standard_conforming_strings = off');
$settings = Settings::load("$dir/gateway.ini");
$plain = new PDO($settings->get('database', 'dsn'), $settings->get('database', 'db_user'), $settings->get('database', 'db_password'), [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$plain->exec("SET client_encoding TO 'UTF8'");
$plain->beginTransaction();
$plain->exec(str_replace("\r\n;", '', $lines[2]));
$injected = $plain->query("SELECT PROVIDER_NAME, TAMT FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/08'")->fetchAll(PDO::FETCH_NUM);
$plain->rollBack();
checkSame('without the gateway, the crafted name sets the amount itself', [["x'", '1']], $injected);
checkSame('through the gateway, both names upload', 'success: 3 statements', scriptAs($a, $lines));
checkSame('and are stored as written, with the sheet\'s amounts', [['provider_name' => 'ABC\\', 'tamt' => '100'], ['provider_name' => $crafted, 'tamt' => '500']],
    owner("SELECT PROVIDER_NAME, TAMT FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/08' ORDER BY PROVIDER_ID"));
checkSame('the store reads them back as written', ['ABC\\', $crafted],
    array_column((array) queryAs($a, "SELECT PROVIDER_NAME FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/08' ORDER BY PROVIDER_ID"), 'PROVIDER_NAME'));
owner('ALTER DATABASE central RESET standard_conforming_strings');
$plain = null;

// --- two uploads of one month at the same moment ----------------------------------------------
$sheet = ["DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/06';"];
for ($i = 0; $i < 200; $i++) {
    $sheet[] = insertLine('S001', '2024/06', sprintf('R%03d', $i), "'同時上傳'", '1,0,1');
    $sheet[] = ';';
}
$upload = formRequest($port, 'sql_scripts.php', $a + ['sql' => scriptText($sheet)]);
$outcomes = [];
for ($round = 0; $round < 15; $round++) {
    $replies = exchangeTogether($port, [$upload, $upload]);
    $outcomes[] = implode(' / ', array_column($replies, 1)) . ' -> '
        . owner("SELECT COUNT(*) AS N FROM UNI_PAYTEMP WHERE STORE_ID = 'S001' AND ACC_MONTH = '2024/06'")[0]['n'] . ' rows';
}
checkSame('two uploads of one month at once, 15 times: one copy each time',
    array_fill(0, 15, 'success: 201 statements / success: 201 statements -> 200 rows'), $outcomes);

// --- month-end load through the tool's own gateway module ----------------------------------
if ($driver === '') {
    check('the load driver is given', false, 'usage: ProductionTest.php PATH-OF-zelvo-load');
} else {
    foreach ([['ten stores at once', ['--stores', '10', '--rows', '200']],
        ['two clerks per store, scripts together, five times', ['--stores', '2', '--clerks', '2', '--rounds', '5', '--rows', '100']]] as [$case, $args]) {
        [$code, $out, $err] = run(array_merge(["$central/deploy/load", '--dir', $dir, '--driver', $driver], $args));
        check("load, $case", $code === 0 && str_contains($out, ' errors=0 months_wrong=0') && preg_match('/^CHECK stores=(\d+) months_found=\1 months_with_exactly_\d+_rows=\1$/m', $out) === 1, $out . $err);
        echo $out;
    }
}

// --- what nginx serves, and what it keeps ---------------------------------------------------
foreach (['/gateway.ini', '/app/router.php', '/lib/Gateway.php', '/Tirno/ado/../../gateway.ini', '/Tirno/mssql/index.php'] as $path) {
    checkSame("nothing served at $path", 404, exchange($port, "GET $path HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")[0]);
}
$logs = '';
foreach (['web/access.log', 'web/nginx-error.log', 'web/gateway-error.log', 'web/php-fpm.log'] as $log) {
    $logs .= is_file("$dir/$log") ? (string) file_get_contents("$dir/$log") : '';
}
check('the logs hold no login password', $logs !== '' && !str_contains($logs, $a['password']) && !str_contains($logs, $b['password']));

// --- down -----------------------------------------------------------------------------------
$pids = array_map(static fn (string $file): int => (int) @file_get_contents("$dir/$file"), ['web/nginx.pid', 'web/php-fpm.pid']);
checkSame('stop', [0, "stopped\n"], array_slice(gateway('stop'), 0, 2));
checkSame('status after stop', [3, "not running\n"], array_slice(gateway('status'), 0, 2));
checkSame('nothing answers on the port', 0, exchange($port, "GET / HTTP/1.0\r\n\r\n")[0]);
foreach ($pids as $pid) {
    $stat = @file_get_contents("/proc/$pid/stat");
    check("process $pid ended", $pid > 0 && ($stat === false || preg_match('/^\d+ \(.*\) Z/', $stat) === 1));
}
checkSame('the database stays for the next start', true, is_dir("$dir/pg/data"));

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
