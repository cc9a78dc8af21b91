<?php
declare(strict_types=1);

// The limit of the upload benchmark: PHP running the tool's script directly through the
// gateway's own code, without HTTP, then reading the month back as the tool's verification
// query does. Prints the seconds the two took and the script's answer.
//
//   ZELVO_GATEWAY_CONFIG=DIR/gateway.ini php DirectUpload.php CENTRAL SCRIPT-FILE QUERY-FILE

require_once $argv[1] . '/lib/Gateway.php';

$settings = Settings::load();
$gateway = new Gateway($settings);
$login = [
    'user_name' => $settings->get('gateway', 'user_name', ''),
    'password' => $settings->get('gateway', 'password', ''),
];
$script = file_get_contents($argv[2]);
$query = file_get_contents($argv[3]);

$start = hrtime(true);
$answer = $gateway->script($login + ['sql' => $script]);
$packet = $gateway->query($login + ['sql' => $query]);
$seconds = (hrtime(true) - $start) / 1e9;

printf("%.6f %d %s\n", $seconds, strlen($packet), $answer);
