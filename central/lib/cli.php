<?php
declare(strict_types=1);

// Command-line side of the gateway script: php cli.php COMMAND SETTINGS-FILE [ARGS...]
//   seed                 demo store accounts and uploads
//   sql TEXT             runs UTF-8 SQL against the database; prints rows tab-separated
//   httpset PORT         prints a client settings file (CP950) for this gateway
//   free-port            prints a free loopback TCP port

require_once __DIR__ . '/Database.php';
require_once __DIR__ . '/SqlText.php';
require_once __DIR__ . '/Cp950.php';
require_once __DIR__ . '/DataPacket.php';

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
            $password = $settings->get('demo', 'store_password') ?? fail("no [demo] store_password in $settingsFile");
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
            echo Cp950::fromUtf8(implode("\r\n", [
                '[set]',
                'host=127.0.0.1',
                'port=' . $port,
                'user_name=' . ($settings->get('gateway', 'user_name') ?? ''),
                'password=' . ($settings->get('gateway', 'password') ?? ''),
                'driver=' . $settings->get('gateway', 'driver', 'ado'),
                '',
            ]));
            break;

        default:
            fail("unknown command '$command'");
    }
} catch (PDOException $e) {
    fail($e->errorInfo[2] ?? $e->getMessage());
} catch (Throwable $e) {
    fail($e->getMessage());
}
