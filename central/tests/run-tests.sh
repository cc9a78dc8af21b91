#!/usr/bin/env bash
# End-to-end tests of the reference gateway over HTTP on loopback.
# Needs php-cli with pdo_sqlite and iconv (Debian: php-cli php-sqlite3).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v php >/dev/null || { echo "php not found (apt-get install -y php-cli php-sqlite3)"; echo "0 passed, 1 failed"; exit 1; }
exec php -d display_errors=stderr -d error_reporting=-1 "$here/GatewayTest.php"
