<?php
// Echoes what PHP parsed from the request. Every key and value is hex-encoded because form
// values arrive as code page 950 bytes, which JSON cannot carry.
function hexify(array $values): array
{
    $out = [];
    foreach ($values as $key => $value) {
        $out[bin2hex((string)$key)] = is_array($value) ? hexify($value) : bin2hex((string)$value);
    }
    return $out;
}
if (isset($_GET['set_cookie'])) {
    setcookie('session', 'abc123', ['path' => '/']);
}
header('Content-Type: application/json');
echo json_encode([
    'method' => $_SERVER['REQUEST_METHOD'],
    'uri' => bin2hex($_SERVER['REQUEST_URI']),
    'protocol' => $_SERVER['SERVER_PROTOCOL'],
    'get' => hexify($_GET),
    'post' => hexify($_POST),
    'cookie' => hexify($_COOKIE),
    'headers' => hexify(getallheaders()),
]);
