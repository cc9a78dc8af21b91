<?php
declare(strict_types=1);

require_once __DIR__ . '/Settings.php';

/**
 * Who a request speaks for. The shared login ([gateway] user_name and password, the same in
 * every store's httpset.ini) may do anything the database account behind the gateway may do.
 * A store login ([login NAME] sections) is bound to one CUSTOMER.CUST_ID; on PostgreSQL its
 * requests run as a database role of its own, which the row-level security policies of
 * deploy/schema.sql confine to that store's rows.
 */
final class Login
{
    /** Section-name prefix of the store logins in the settings file: [login NAME]. */
    public const SECTION_PREFIX = 'login ';

    /** Database roles of store logins are named this followed by the login name. */
    public const ROLE_PREFIX = 'zelvo:';

    // Verified when the user name matches no login, so that an unknown name costs as much
    // time as a wrong password.
    private const DUMMY_HASH = 'sha256:AAAAAAAAAAAAAAAAAAAAAA==:0000000000000000000000000000000000000000000000000000000000000000';

    private function __construct(public readonly string $name, public readonly ?string $store)
    {
    }

    public function isShared(): bool
    {
        return $this->store === null;
    }

    /** The PostgreSQL role a store login's requests run as. */
    public function role(): string
    {
        return self::ROLE_PREFIX . $this->name;
    }

    /**
     * The login the credentials belong to, or null. Names compare exactly; passwords through
     * hash_equals or the stored hash, so the time taken tells nothing of how close a guess was.
     */
    public static function authorise(Settings $settings, #[\SensitiveParameter] string $user, #[\SensitiveParameter] string $password): ?self
    {
        $sharedUser = $settings->get('gateway', 'user_name');
        $sharedPassword = $settings->get('gateway', 'password');
        if ($sharedUser !== null && $sharedPassword !== null) {
            $userMatches = hash_equals($sharedUser, $user);
            $passwordMatches = hash_equals($sharedPassword, $password);
            if ($userMatches && $passwordMatches) {
                return new self($user, null);
            }
        }
        $login = $settings->sectionsNamed(self::SECTION_PREFIX)[$user] ?? null;
        $store = $login['store'] ?? '';
        $matches = self::verify($password, $login['password_hash'] ?? self::DUMMY_HASH);
        return $login !== null && $matches && $store !== '' && self::validName($user) ? new self($user, $store) : null;
    }

    /** Login names: letters, digits, ".", "_" and "-", at most 40; they become role and section names. */
    public static function validName(string $name): bool
    {
        return preg_match('/^[A-Za-z0-9._-]{1,40}$/D', $name) === 1;
    }

    /**
     * The stored form of a password: "sha256:SALT:HEX". The gateway makes login passwords of
     * 24 random characters (about 140 bits), against which a slow hash adds nothing but time
     * on every request; a hash from PHP's password_hash() is accepted too.
     */
    public static function hash(#[\SensitiveParameter] string $password): string
    {
        $salt = random_bytes(16);
        return 'sha256:' . base64_encode($salt) . ':' . hash('sha256', $salt . $password);
    }

    public static function verify(#[\SensitiveParameter] string $password, string $stored): bool
    {
        if (preg_match('/^sha256:([A-Za-z0-9+\/=]+):([0-9a-f]{64})$/D', $stored, $m)) {
            return hash_equals($m[2], hash('sha256', base64_decode($m[1]) . $password));
        }
        return str_starts_with($stored, '$') && password_verify($password, $stored);
    }

    /** A new login password: printable ASCII without blanks, quotes, "%", "#", "&" or ";". */
    public static function newPassword(): string
    {
        $alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
        $password = '';
        for ($i = 0; $i < 24; $i++) {
            $password .= $alphabet[random_int(0, strlen($alphabet) - 1)];
        }
        return $password;
    }
}
