<?php
declare(strict_types=1);

// Router for PHP's built-in server: the client posts to /Tirno/<driver>/index.php
// (queries) and /Tirno/<driver>/sql_scripts.php (scripts). Nothing else is served,
// so the settings file and the database can never be fetched as static files.

require_once __DIR__ . '/lib/Gateway.php';

ini_set('default_charset', '');
header_remove('X-Powered-By');
$path = rawurldecode((string) parse_url((string) ($_SERVER['REQUEST_URI'] ?? '/'), PHP_URL_PATH));

try {
    $gateway = new Gateway(Settings::load());
    $folder = $gateway->driverFolder();
} catch (Throwable $e) {
    http_response_code(500);
    header('Content-Type: text/plain');
    echo 'gateway settings unusable';
    error_log('gateway: ' . $e->getMessage());
    return true;
}

if (preg_match('#^/Tirno/([^/]+)/(index|sql_scripts)\.php$#i', $path, $m) && strcasecmp($m[1], $folder) === 0) {
    $isQuery = strcasecmp($m[2], 'index') === 0;
    try {
        $reply = $isQuery ? $gateway->query($_POST) : $gateway->script($_POST);
    } catch (Throwable $e) {
        error_log('gateway: ' . $e->getMessage());
        $reply = ($isQuery ? '<RESULT>' : 'failed: ') . 'internal gateway error';
    }
    $isPacket = $isQuery && !str_starts_with($reply, '<RESULT>');
    header('Content-Type: ' . ($isPacket ? 'text/xml' : 'text/plain') . '; charset=big5');
    header('Cache-Control: no-store');
    echo $reply;
    return true;
}

http_response_code(404);
header('Content-Type: text/plain');
echo "not found\n";
return true;
