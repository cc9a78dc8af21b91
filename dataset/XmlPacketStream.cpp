#include "XmlPacketStream.h"

#include "Failure.h"
#include "XmlPacketElements.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform::packet {
namespace {

class PacketStream {
public:
    PacketStream(std::string_view doc, Charset charset)
        : m_p(doc.data()), m_end(doc.data() + doc.size()), m_charset(charset)
    {}

    std::optional<RecordSet::Loader> read()
    {
        try {
            skipBlanks();
            if (startsWith("<?"))
                declaration();
            skipBlanks();
            element(Place::Top, 0);
            skipBlanks();
            if (m_p != m_end || !m_rows)
                return std::nullopt;
            return std::move(m_rows->loader());
        } catch (const Stop&) {
        } catch (const NotAPacket&) {
        } catch (const Failure&) { // a record too large for the store
        }
        return std::nullopt;
    }

private:
    struct Stop {};
    // Where an element stands, as readTree looks at it.
    enum class Place { Top, Root, Metadata, Fields, Field, RowData, Row, Elsewhere };
    static constexpr int kDeepest = 64;

    [[noreturn]] static void stop() { throw Stop{}; }

    bool startsWith(std::string_view s) const
    {
        return std::size_t(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }
    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    void expect(char c)
    {
        if (peek() != c)
            stop();
        ++m_p;
    }
    void skipBlanks()
    {
        while (m_p < m_end && isBlank(*m_p))
            ++m_p;
    }

    // "<?xml" and a blank, up to "?>": the tree parser passes over it; its encoding was read
    // before.
    void declaration()
    {
        if (!startsWith("<?xml") || m_end - m_p < 6 || !isBlank(m_p[5]))
            stop();
        for (m_p += 6; m_p + 1 < m_end; ++m_p) {
            if (*m_p == '\0' || std::uint8_t(*m_p) >= 0x80)
                stop();
            if (m_p[0] == '?' && m_p[1] == '>') {
                m_p += 2;
                return;
            }
        }
        stop();
    }

    // Bytes of names as the tree parser tells them: 1 may start a name, 2 may follow, 3 is a
    // byte above ASCII, which the parser takes into a name and this reader does not.
    static constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':')
                t[std::size_t(c)] = 1;
            else if ((c >= '0' && c <= '9') || c == '-' || c == '.')
                t[std::size_t(c)] = 2;
            else if (c >= 0x80)
                t[std::size_t(c)] = 3;
        }
        return t;
    }();
    static bool nameStart(char c) { return kNameBytes[std::uint8_t(c)] == 1; }

    // A name as the tree parser scans it; only ASCII ones are taken.
    std::string_view name()
    {
        const char* begin = m_p;
        if (m_p == m_end || !nameStart(*m_p))
            stop();
        std::uint8_t kind;
        while (++m_p < m_end && (kind = kNameBytes[std::uint8_t(*m_p)]) != 0)
            if (kind == 3)
                stop();
        return std::string_view(begin, std::size_t(m_p - begin));
    }

    // Whether the tree parser reads these bytes whole as an ASCII name.
    static bool plainName(std::string_view s)
    {
        if (s.empty() || !nameStart(s[0]))
            return false;
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return kNameBytes[std::uint8_t(c)] == 1 || kNameBytes[std::uint8_t(c)] == 2; });
    }

    // In a row, mostly the name of the next field: taken when the bytes hold it and then end it,
    // and field set to it; otherwise any name, and field -1.
    std::string_view rowAttributeName(int& field)
    {
        const auto next = std::size_t(m_rows->nextField());
        if (next < m_plainNames.size() && m_plainNames[next]) {
            const std::string_view expected = m_rows->columns()[next].rowName;
            const std::size_t n = expected.size();
            if (std::size_t(m_end - m_p) > n && kNameBytes[std::uint8_t(m_p[n])] == 0 &&
                std::memcmp(m_p, expected.data(), n) == 0) {
                m_p += n;
                field = int(next);
                return std::string_view(m_p - n, n);
            }
        }
        field = -1;
        return name();
    }

    // A row's attribute: its field's value when the name was the one expected.
    template <typename Raw>
    void rowAttribute(int field, std::string_view name, Raw raw)
    {
        if (field >= 0)
            m_rows->fieldValue(field, raw);
        else
            m_rows->attribute(name, raw);
    }

    // Bytes a value is mostly made of: plain bytes (XmlPacketText.h) but the quotes, so that one
    // look at each byte finds both the end of a plain value and anything that needs more.
    static constexpr std::array<bool, 256> kUnquotedPlain = [] {
        std::array<bool, 256> t = kPlainByte;
        t[std::uint8_t('"')] = t[std::uint8_t('\'')] = false;
        return t;
    }();

    // The first byte from p on that is no kUnquotedPlain byte, or m_end; sixteen bytes at a
    // look where the processor has the instructions for it.
    const char* unquotedPlainEnd(const char* p) const
    {
#ifdef __SSE2__
        while (m_end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Compared as signed bytes, those from 0x80 up are below 0x20 as well.
            __m128i other = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
            other = _mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
            other = _mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
            other = _mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
            if (const int found = _mm_movemask_epi8(other))
                return p + __builtin_ctz(unsigned(found));
            p += 16;
        }
#endif
        while (p < m_end && kUnquotedPlain[std::uint8_t(*p)])
            ++p;
        return p;
    }

    // A quoted value up to its closing quote, as it stands; plain tells whether it holds only
    // plain bytes. Non-ASCII values are checked.
    std::string_view value(bool& plain)
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            stop();
        const char* begin = ++m_p;
        const char* q = unquotedPlainEnd(begin);
        plain = q < m_end && *q == quote;
        if (!plain) {
            const auto* close = static_cast<const char*>(std::memchr(q, quote, std::size_t(m_end - q)));
            if (!close)
                stop();
            std::uint8_t high = 0;
            bool nul = false;
            for (; q < close; ++q) {
                high |= std::uint8_t(*q);
                nul |= *q == '\0';
            }
            if (nul)
                stop();
            if (high >= 0x80 && !validText(std::string_view(begin, std::size_t(close - begin)), m_charset))
                stop();
        }
        m_p = q + 1;
        return std::string_view(begin, std::size_t(q - begin));
    }

    Place placeOf(Place parent, std::string_view tag)
    {
        switch (parent) {
        case Place::Top:
            if (!equalsIgnoringCase(tag, "DATAPACKET"))
                stop();
            return Place::Root;
        case Place::Root:
            if (equalsIgnoringCase(tag, "METADATA") && !m_metadataSeen) {
                m_metadataSeen = true;
                return Place::Metadata;
            }
            if (equalsIgnoringCase(tag, "ROWDATA") && !m_rowDataSeen) {
                m_rowDataSeen = true;
                if (!m_rows)
                    stop(); // rows before their fields
                return Place::RowData;
            }
            return Place::Elsewhere;
        case Place::Metadata:
            if (equalsIgnoringCase(tag, "FIELDS") && !m_fields) {
                m_fields.emplace(m_charset);
                return Place::Fields;
            }
            return Place::Elsewhere;
        case Place::Fields: return equalsIgnoringCase(tag, "FIELD") ? Place::Field : Place::Elsewhere;
        case Place::RowData: return equalsIgnoringCase(tag, "ROW") ? Place::Row : Place::Elsewhere;
        default: return Place::Elsewhere;
        }
    }

    void element(Place parent, int depth)
    {
        if (depth > kDeepest)
            stop();
        expect('<');
        const std::string_view tag = name();
        const Place place = placeOf(parent, tag);
        if (place == Place::Field)
            m_fields->beginField();
        else if (place == Place::Row)
            m_rows->beginRow();

        bool empty = false;
        for (;;) {
            const char* before = m_p;
            skipBlanks();
            if (peek() == '/') {
                ++m_p;
                expect('>');
                empty = true;
                break;
            }
            if (peek() == '>') {
                ++m_p;
                break;
            }
            if (m_p == before)
                stop(); // attributes are set apart by blanks
            int field = -1;
            const std::string_view attribute = place == Place::Row ? rowAttributeName(field) : name();
            skipBlanks();
            expect('=');
            skipBlanks();
            bool plain;
            const std::string_view raw = value(plain);
            if (place == Place::Field)
                m_fields->attribute(attribute, raw);
            else if (place == Place::Row && plain)
                rowAttribute(field, attribute, PlainValue{raw});
            else if (place == Place::Row)
                rowAttribute(field, attribute, raw);
            if (m_p < m_end && *m_p != '/' && *m_p != '>' && !isBlank(*m_p))
                stop();
        }

        if (!empty) {
            for (;;) {
                skipBlanks();
                if (startsWith("</")) {
                    m_p += 2;
                    if (name() != tag)
                        stop();
                    skipBlanks();
                    expect('>');
                    break;
                }
                if (m_end - m_p < 2 || m_p[0] != '<' || !nameStart(m_p[1]))
                    stop(); // text, comments and the like
                element(place, depth + 1);
            }
        }

        switch (place) {
        case Place::Field: m_fields->endField(); break;
        case Place::Fields:
            m_rows.emplace(std::move(*m_fields), m_charset);
            for (const Column& c : m_rows->columns())
                m_plainNames.push_back(plainName(c.rowName));
            break;
        case Place::Metadata:
            if (!m_rows)
                stop(); // no FIELDS in the first METADATA
            break;
        case Place::Row: m_rows->endRow(); break;
        default: break;
        }
    }

    const char* m_p;
    const char* const m_end;
    const Charset m_charset;
    bool m_metadataSeen = false;
    bool m_rowDataSeen = false;
    std::optional<FieldsReader> m_fields;   // of the first FIELDS of the first METADATA
    std::optional<RowsReader> m_rows;       // once those fields are read
    std::vector<std::uint8_t> m_plainNames; // of the fields, by field
};

} // namespace

std::optional<RecordSet::Loader> readPacketStream(std::string_view doc, Charset charset)
{
    return PacketStream(doc, charset).read();
}

} // namespace platform::packet
