<?php
declare(strict_types=1);

require_once __DIR__ . '/Settings.php';

/**
 * The central database behind the gateway: an SQLite file by default, created with its
 * tables on first use; or any PDO data source named by [database] dsn (PostgreSQL for a
 * chain whose central database serves many stores), whose tables are created if absent.
 * Text is UTF-8 in the database.
 */
final class Database
{
    private const TABLES = [
        'CUSTOMER' => 'CREATE TABLE CUSTOMER (
            CUST_ID VARCHAR(10) NOT NULL PRIMARY KEY,
            CUST_NAME VARCHAR(50),
            PASS_WD VARCHAR(20),
            CUST_ADDR VARCHAR(80),
            CUST_TEL VARCHAR(20),
            CONTACT VARCHAR(20),
            AREA_ID VARCHAR(4),
            STATUS VARCHAR(1),
            CREATE_DATE VARCHAR(10))',
        'UNI_PAYTEMP' => 'CREATE TABLE UNI_PAYTEMP (
            STORE_ID VARCHAR(10),
            ACC_MONTH VARCHAR(7),
            PROVIDER_ID VARCHAR(10),
            PROVIDER_NAME VARCHAR(50),
            CENTER_PROVIDERID VARCHAR(10),
            OSURPLUS DOUBLE PRECISION,
            DISCOUNT_AMT DOUBLE PRECISION,
            TAMT DOUBLE PRECISION,
            KEYINTIME VARCHAR(20),
            TRN_CODE VARCHAR(1) DEFAULT NULL)',
    ];
    private const INDEXES = [
        'UNI_PAYTEMP_STORE_MONTH' => 'CREATE INDEX UNI_PAYTEMP_STORE_MONTH ON UNI_PAYTEMP (STORE_ID, ACC_MONTH)',
    ];

    public static function open(Settings $settings): PDO
    {
        $dsn = $settings->get('database', 'dsn');
        $options = [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION];
        if ($dsn === null) {
            $file = $settings->filePath('database', 'sqlite', 'central.sqlite');
            $pdo = new PDO('sqlite:' . $file, null, null, $options);
            $busyMs = max(0, (int) $settings->get('database', 'busy_timeout_ms', '5000'));
            $pdo->exec('PRAGMA busy_timeout = ' . $busyMs);
            // WAL lets queries read while a script's transaction writes.
            $pdo->exec('PRAGMA journal_mode = WAL');
        } else {
            $pdo = new PDO($dsn, $settings->get('database', 'db_user'), $settings->get('database', 'db_password'), $options);
            if (self::driver($pdo) === 'pgsql') {
                $pdo->exec("SET client_encoding TO 'UTF8'");
            }
        }
        self::createSchema($pdo);
        return $pdo;
    }

    public static function driver(PDO $pdo): string
    {
        return (string) $pdo->getAttribute(PDO::ATTR_DRIVER_NAME);
    }

    /** Creates the tables and index that are missing; leaves existing ones alone. */
    private static function createSchema(PDO $pdo): void
    {
        $existing = self::existingNames($pdo);
        foreach (self::TABLES + self::INDEXES as $name => $ddl) {
            if (!isset($existing[$name])) {
                try {
                    $pdo->exec($ddl);
                } catch (PDOException $e) {
                    // Another request may have created it meanwhile.
                    if (!isset(self::existingNames($pdo)[$name])) {
                        throw $e;
                    }
                }
            }
        }
    }

    /** @return array<string, true> upper-cased names of the tables and indexes present */
    private static function existingNames(PDO $pdo): array
    {
        $sql = match (self::driver($pdo)) {
            'sqlite' => "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')",
            'pgsql' => 'SELECT relname FROM pg_class WHERE pg_table_is_visible(oid)',
            default => 'SELECT table_name FROM information_schema.tables',
        };
        $names = [];
        foreach ($pdo->query($sql)->fetchAll(PDO::FETCH_COLUMN) as $name) {
            $names[strtoupper((string) $name)] = true;
        }
        return $names;
    }

    /**
     * Demo accounts: S001 with a Big5 name holding 0x5C trail bytes, and S002 whose
     * 2024/04 upload the central side has already taken over (TRN_CODE 'Y'). S001 has
     * an earlier, unmarked 2024/03 upload, so re-sending that month asks to confirm.
     * Re-running replaces exactly these rows.
     */
    public static function seed(PDO $pdo, string $storePassword): void
    {
        $customers = [
            ['S001', '台北許功蓋門市', $storePassword, '台北市中正區重慶南路一段12號', '02-2311-0001', '許美玲', 'TPE', 'A', '2019/03/01'],
            ['S002', '台中逢甲門市', $storePassword, '台中市西屯區文華路100號', '04-2451-0002', '林志明', 'TXG', 'A', '2020/07/15'],
        ];
        $payments = [
            ['S001', '2024/03', 'P001', '統一企業股份有限公司', 'C0001', 15000, 500, 14500, '2024/04/02 10:15:00', null],
            ['S002', '2024/04', 'P001', '統一企業股份有限公司', 'C0001', 12000, 300, 11700, '2024/05/03 09:30:12', 'Y'],
            ['S002', '2024/04', 'P002', '功學社文具', 'C0002', 5600.5, 0, 5600.5, '2024/05/03 09:30:12', 'Y'],
        ];
        $pdo->beginTransaction();
        try {
            $deleteCustomer = $pdo->prepare('DELETE FROM CUSTOMER WHERE CUST_ID = ?');
            $insertCustomer = $pdo->prepare('INSERT INTO CUSTOMER (CUST_ID, CUST_NAME, PASS_WD, CUST_ADDR, CUST_TEL, CONTACT, AREA_ID, STATUS, CREATE_DATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)');
            foreach ($customers as $row) {
                $deleteCustomer->execute([$row[0]]);
                $insertCustomer->execute($row);
            }
            $deleteMonth = $pdo->prepare('DELETE FROM UNI_PAYTEMP WHERE STORE_ID = ? AND ACC_MONTH = ?');
            $insertPayment = $pdo->prepare('INSERT INTO UNI_PAYTEMP (STORE_ID, ACC_MONTH, PROVIDER_ID, PROVIDER_NAME, CENTER_PROVIDERID, OSURPLUS, DISCOUNT_AMT, TAMT, KEYINTIME, TRN_CODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)');
            $months = [];
            foreach ($payments as $row) {
                $months[$row[0] . ' ' . $row[1]] = [$row[0], $row[1]];
            }
            foreach ($months as $month) {
                $deleteMonth->execute($month);
            }
            foreach ($payments as $row) {
                $insertPayment->execute($row);
            }
            $pdo->commit();
        } catch (Throwable $e) {
            $pdo->rollBack();
            throw $e;
        }
    }
}
