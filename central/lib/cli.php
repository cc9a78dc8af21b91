<?php
declare(strict_types=1);

// Command-line side of the gateway script: php cli.php COMMAND SETTINGS-FILE [ARGS...]
//   seed                 demo store accounts and uploads
//   sql TEXT             runs UTF-8 SQL against the database; prints rows tab-separated
//   httpset PORT         prints a client settings file (CP950) for this gateway
//   set SECTION KEY VALUE   sets one value in the settings file
//   schema               the central tables, and on PostgreSQL the stores' roles and policies
//   add-login PORT LOGIN STORE [LOGIN STORE ...]
//                        store logins: settings, database roles, client settings files
//   free-port            prints a free loopback TCP port

require_once __DIR__ . '/Database.php';
require_once __DIR__ . '/SqlText.php';
require_once __DIR__ . '/Cp950.php';
require_once __DIR__ . '/DataPacket.php';
require_once __DIR__ . '/Login.php';

function fail(string $message): never
{
    fwrite(STDERR, "gateway: $message\n");
    exit(1);
}

/** Tabs, line breaks and backslashes in a value are shown escaped, so each row is one line. */
function cell(mixed $value): string
{
    if ($value === null) {
        return 'NULL';
    }
    if (is_float($value)) {
        return DataPacket::formatFloat($value);
    }
    return strtr((string) $value, ['\\' => '\\\\', "\t" => '\\t', "\n" => '\\n', "\r" => '\\r']);
}

/** A client settings file (httpset.ini, CP950, CR LF) for one login. */
function httpset(string $host, string $port, string $user, string $password, string $driver): string
{
    return Cp950::fromUtf8(implode("\r\n", ['[set]', "host=$host", "port=$port", "user_name=$user", "password=$password", "driver=$driver", '']));
}

/**
 * Replaces a file's contents at once. A new file is readable by its owner only; an existing
 * one keeps its mode and group (the web server's workers may read the settings through it).
 */
function replaceFile(string $path, string $contents): void
{
    $temporary = $path . '.tmp';
    $old = umask(077);
    try {
        $written = file_put_contents($temporary, $contents) !== false;
        if ($written && is_file($path)) {
            $written = chmod($temporary, fileperms($path) & 0777) && (filegroup($temporary) === filegroup($path) || chgrp($temporary, filegroup($path)));
        }
        if (!$written || !rename($temporary, $path)) {
            fail("cannot write $path");
        }
    } finally {
        umask($old);
    }
}

/**
 * The settings text with one section's keys set: the section is created at the end when
 * absent; other sections, their comments and other keys stay as written.
 *
 * @param array<string, string> $values
 */
function withSettings(string $text, string $section, array $values, bool $replaceSection = false): string
{
    $lines = preg_split('/\r?\n/', rtrim($text, "\r\n"));
    $block = static fn (array $values): array => array_map(static fn (string $key, string $value): string => "$key = \"$value\"", array_keys($values), $values);
    $start = null;
    $end = count($lines);
    foreach ($lines as $i => $line) {
        if (preg_match('/^\s*\[(.*)\]\s*$/', $line, $m)) {
            if ($start !== null) {
                $end = $i;
                break;
            }
            if (strcasecmp(trim($m[1]), $section) === 0) {
                $start = $i;
            }
        }
    }
    if ($start === null) {
        return implode("\n", array_merge($lines, ['', "[$section]"], $block($values))) . "\n";
    }
    $body = $replaceSection ? [] : array_slice($lines, $start + 1, $end - $start - 1);
    foreach ($values as $key => $value) {
        $body = array_values(array_filter($body, static fn (string $line): bool => !preg_match('/^\s*' . preg_quote($key, '/') . '\s*=/i', $line)));
    }
    while ($body !== [] && trim(end($body)) === '') {
        array_pop($body);
    }
    $body = array_merge($block($values), $body, $end < count($lines) ? [''] : []);
    return implode("\n", array_merge(array_slice($lines, 0, $start + 1), $body, array_slice($lines, $end))) . "\n";
}

/**
 * Runs the stores' roles and policies (deploy/schema.sql) as the database owner, after making
 * the script's functions anew (the gateway makes them only when missing).
 */
function applySchema(PDO $pdo): void
{
    foreach (Database::SCRIPT_FUNCTIONS as $ddl) {
        $pdo->exec($ddl);
    }
    $pdo->exec((string) file_get_contents(dirname(__DIR__) . '/deploy/schema.sql'));
}

if (!extension_loaded('pdo_sqlite') || !function_exists('iconv')) {
    fail('php lacks pdo_sqlite or iconv (apt-get install -y php-cli php-sqlite3)');
}

$command = $argv[1] ?? '';
if ($command === 'free-port') {
    $server = stream_socket_server('tcp://127.0.0.1:0', $errno, $error) ?: fail("no free port: $error");
    echo substr((string) strrchr((string) stream_socket_get_name($server, false), ':'), 1), "\n";
    exit(0);
}

$settingsFile = $argv[2] ?? fail('no settings file given');
try {
    $settings = Settings::load($settingsFile);
    switch ($command) {
        case 'seed':
            $password = $settings->get('demo', 'store_password') ?? (getenv('ZELVO_DEMO_STORE_PASSWORD') ?: null)
                ?? fail("no [demo] store_password in $settingsFile, and no ZELVO_DEMO_STORE_PASSWORD");
            Database::seed(Database::open($settings), $password);
            echo "seeded: stores S001, S002 (S002 2024/04 marked TRN_CODE 'Y')\n";
            break;

        case 'sql':
            $pdo = Database::open($settings);
            $statements = SqlText::split(implode(' ', array_slice($argv, 3)), Database::driver($pdo) === 'pgsql');
            if ($statements === []) {
                fail('no SQL statement given');
            }
            foreach ($statements as $statement) {
                $result = $pdo->query($statement);
                if ($result->columnCount() === 0) {
                    echo $result->rowCount(), " row(s) changed\n";
                    continue;
                }
                $names = [];
                for ($i = 0; $i < $result->columnCount(); $i++) {
                    $names[] = $result->getColumnMeta($i)['name'] ?? '';
                }
                echo implode("\t", $names), "\n";
                while (($row = $result->fetch(PDO::FETCH_NUM)) !== false) {
                    echo implode("\t", array_map('cell', $row)), "\n";
                }
            }
            break;

        case 'httpset':
            $port = $argv[3] ?? fail('no port given');
            echo httpset('127.0.0.1', $port, $settings->get('gateway', 'user_name') ?? '', $settings->get('gateway', 'password') ?? '',
                $settings->get('gateway', 'driver', 'ado'));
            break;

        case 'set':
            [$section, $key, $value] = array_pad(array_slice($argv, 3), 3, null);
            if ($section === null || $key === null || $value === null || str_contains($value, '"')) {
                fail('set needs a section, a key and a value without double quotes');
            }
            replaceFile($settingsFile, withSettings((string) file_get_contents($settingsFile), $section, [$key => $value]));
            break;

        case 'schema':
            $pdo = Database::open($settings);
            if (!Database::isPostgres($settings)) {
                echo "tables ready; store logins and their policies need PostgreSQL\n";
                break;
            }
            applySchema($pdo);
            echo "tables, store roles and policies ready\n";
            break;

        case 'add-login':
            $port = $argv[3] ?? '';
            $pairs = array_slice($argv, 4);
            if ($pairs === [] || count($pairs) % 2 !== 0) {
                fail('add-login needs pairs of a login name and a store (CUSTOMER.CUST_ID)');
            }
            if (!Database::isPostgres($settings)) {
                fail('store logins need the PostgreSQL database ([database] dsn = "pgsql:...")');
            }
            $chosen = getenv('ZELVO_LOGIN_PASSWORD');
            if (is_string($chosen) && $chosen !== '' && (count($pairs) !== 2 || strlen($chosen) < 16 || !preg_match('/^[\x21-\x7E]+$/D', $chosen) || strpbrk($chosen, '"%#&;') !== false)) {
                fail('ZELVO_LOGIN_PASSWORD names the password of one login: at least 16 printable ASCII characters without blanks, quotes, %, #, & or ;');
            }
            $text = (string) file_get_contents($settingsFile);
            if (($settings->get('database', 'store_role_secret') ?? '') === '') {
                $text = withSettings($text, 'database', ['store_role_secret' => bin2hex(random_bytes(32))]);
            }
            $known = array_keys($settings->sectionsNamed(Login::SECTION_PREFIX));
            $logins = [];
            for ($i = 0; $i < count($pairs); $i += 2) {
                [$name, $store] = [$pairs[$i], $pairs[$i + 1]];
                if (!Login::validName($name)) {
                    fail("login name '$name': use 1 to 40 letters, digits, '.', '_' or '-'");
                }
                if ($store === '' || mb_strlen($store, 'UTF-8') > 10 || !Cp950::canEncode($store) || str_contains($store, '"')) {
                    fail("store '$store': a CUST_ID of 1 to 10 characters");
                }
                if (strcasecmp($name, $settings->get('gateway', 'user_name') ?? '') === 0) {
                    fail("login name '$name' is the shared login's");
                }
                foreach (array_merge($known, array_keys($logins)) as $other) {
                    if (strcasecmp($other, $name) === 0 && $other !== $name) {
                        fail("login name '$name' differs only in case from '$other'");
                    }
                }
                $password = is_string($chosen) && $chosen !== '' ? $chosen : Login::newPassword();
                $logins[$name] = [$store, $password];
                $text = withSettings($text, Login::SECTION_PREFIX . $name, ['store' => $store, 'password_hash' => Login::hash($password)], true);
            }
            replaceFile($settingsFile, $text);
            $settings = Settings::load($settingsFile);

            $pdo = Database::open($settings);
            applySchema($pdo);
            $pdo->beginTransaction();
            $roleExists = $pdo->prepare('SELECT 1 FROM pg_roles WHERE rolname = ?');
            $mapping = $pdo->prepare('INSERT INTO GATEWAY_LOGIN (ROLE_NAME, LOGIN, CUST_ID) VALUES (?, ?, ?) '
                . 'ON CONFLICT (ROLE_NAME) DO UPDATE SET LOGIN = EXCLUDED.LOGIN, CUST_ID = EXCLUDED.CUST_ID');
            foreach ($logins as $name => [$store, $password]) {
                $role = Login::ROLE_PREFIX . $name;
                $roleExists->execute([$role]);
                $found = $roleExists->fetchColumn() !== false;
                $roleExists->closeCursor();
                $quotedRole = '"' . $role . '"';
                $rolePassword = $pdo->quote(Database::rolePassword($settings, $role));
                $pdo->exec($found ? "ALTER ROLE $quotedRole WITH LOGIN PASSWORD $rolePassword" : "CREATE ROLE $quotedRole LOGIN PASSWORD $rolePassword IN ROLE zelvo_stores");
                if ($found) {
                    // Defaults the role may have set on itself while the gateway still let it.
                    $pdo->exec("ALTER ROLE $quotedRole RESET ALL");
                }
                $mapping->execute([$role, $name, $store]);
            }
            $pdo->commit();

            $clients = dirname($settingsFile) . '/clients';
            if (!is_dir($clients) && !mkdir($clients, 0700, true)) {
                fail("cannot create $clients");
            }
            $host = $settings->get('client', 'host', '127.0.0.1');
            $port = $port !== '' ? $port : $settings->get('client', 'port', '80');
            foreach ($logins as $name => [$store, $password]) {
                replaceFile("$clients/$name.httpset.ini", httpset($host, $port, $name, $password, $settings->get('gateway', 'driver', 'ado')));
                echo "$name\t$store\t$clients/$name.httpset.ini\n";
            }
            break;

        default:
            fail("unknown command '$command'");
    }
} catch (PDOException $e) {
    fail($e->errorInfo[2] ?? $e->getMessage());
} catch (Throwable $e) {
    fail($e->getMessage());
}
