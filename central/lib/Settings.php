<?php
declare(strict_types=1);

/**
 * The gateway's settings: an INI file in UTF-8, named by ZELVO_GATEWAY_CONFIG or else
 * gateway.ini beside the lib folder. Section and key names match without regard to case.
 * A missing file is not an error here: without a password every request is refused.
 */
final class Settings
{
    /**
     * @param array<string, array<string, string>> $sections
     * @param array<string, string> $sectionNames lower-cased name => name as written
     */
    private function __construct(private string $path, private array $sections, private array $sectionNames = [])
    {
    }

    public static function load(?string $path = null): self
    {
        $path ??= (string) getenv('ZELVO_GATEWAY_CONFIG');
        if ($path === '') {
            $path = dirname(__DIR__) . '/gateway.ini';
        }
        $sections = [];
        $sectionNames = [];
        if (is_file($path)) {
            $parsed = @parse_ini_file($path, true, INI_SCANNER_RAW);
            if ($parsed === false) {
                throw new RuntimeException("the settings file $path cannot be read");
            }
            foreach ($parsed as $section => $values) {
                if (!is_array($values)) {
                    continue;
                }
                $sectionNames[strtolower((string) $section)] = (string) $section;
                foreach ($values as $key => $value) {
                    if (is_string($value)) {
                        $sections[strtolower((string) $section)][strtolower((string) $key)] = $value;
                    }
                }
            }
        }
        return new self($path, $sections, $sectionNames);
    }

    public function path(): string
    {
        return $this->path;
    }

    /** The value, or $default when the key is missing or empty. */
    public function get(string $section, string $key, ?string $default = null): ?string
    {
        $value = $this->sections[strtolower($section)][strtolower($key)] ?? '';
        return $value === '' ? $default : $value;
    }

    /**
     * The sections whose names begin with $prefix (without regard to case), keyed by the
     * rest of the name as written.
     *
     * @return array<string, array<string, string>>
     */
    public function sectionsNamed(string $prefix): array
    {
        $found = [];
        foreach ($this->sectionNames as $lower => $name) {
            if (str_starts_with($lower, strtolower($prefix))) {
                $found[substr($name, strlen($prefix))] = $this->sections[$lower] ?? [];
            }
        }
        return $found;
    }

    /** A path setting, taken relative to the settings file's folder. */
    public function filePath(string $section, string $key, string $default): string
    {
        $value = $this->get($section, $key, $default);
        return str_starts_with($value, '/') ? $value : dirname($this->path) . '/' . $value;
    }
}
