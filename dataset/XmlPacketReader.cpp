#include "XmlPacketReader.h"

#include "Cp950.h"
#include "Failure.h"
#include "XmlPacketElements.h"
#include "XmlPacketStream.h"
#include "XmlPacketText.h"

#include <QStringDecoder>
#include <pugixml.hpp>

#include <algorithm>
#include <optional>

namespace platform {
namespace {

using namespace packet;

// ---------------------------------------------------------------- the document tree

bool nameIs(const pugi::xml_node& node, std::string_view name)
{
    return equalsIgnoringCase(node.name(), name);
}

pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view name)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && nameIs(n, name))
            return n;
    return {};
}

// Reads the FIELD elements into the loader's definitions and the columns the rows refer to.
FieldsReader readFields(const pugi::xml_node& fields, Charset charset)
{
    FieldsReader reader(charset);
    for (pugi::xml_node node = fields.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element || !nameIs(node, "FIELD"))
            continue;
        reader.beginField();
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            reader.attribute(a.name(), a.value());
        reader.endField();
    }
    return reader;
}

RecordSet::Loader readTree(const pugi::xml_document& doc, Charset charset)
{
    pugi::xml_node root;
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype)
            refuse(); // entity declarations are never expanded, nor even looked at
        if (n.type() == pugi::node_element) {
            root = n;
            ++elements;
        }
    }
    if (elements != 1 || !nameIs(root, "DATAPACKET"))
        refuse();
    const pugi::xml_node fieldsNode = childNamed(childNamed(root, "METADATA"), "FIELDS");
    if (!fieldsNode)
        refuse();

    RowsReader rows(readFields(fieldsNode, charset), charset);
    const pugi::xml_node rowData = childNamed(root, "ROWDATA");
    for (pugi::xml_node row = rowData.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || !nameIs(row, "ROW"))
            continue;
        rows.beginRow();
        for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute())
            rows.attribute(a.name(), a.value());
        rows.endRow();
    }
    return std::move(rows.loader());
}

// ---------------------------------------------------------------- the document's encoding

std::string normalisedEncodingName(std::string_view name)
{
    std::string out;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            out.push_back(asciiLower(c));
    return out;
}

bool isCp950Name(const std::string& normalised)
{
    static constexpr std::string_view kNames[] = {"big5",  "csbig5",     "xbig5",      "cp950",
                                                  "ms950", "windows950", "xwindows950"};
    return std::find(std::begin(kNames), std::end(kNames), normalised) != std::end(kNames);
}

// The encoding the XML declaration names; nullopt when there is no declaration or it names
// none. A declaration that does not end, or that cannot be read, refuses the packet.
std::optional<std::string> declaredEncoding(std::string_view doc)
{
    std::size_t i = 0;
    while (i < doc.size() && isBlank(doc[i]))
        ++i;
    if (doc.substr(i, 5) != "<?xml" || i + 5 >= doc.size() || !isBlank(doc[i + 5]))
        return std::nullopt;
    const std::size_t end = doc.find("?>", i);
    if (end == std::string_view::npos)
        refuse();
    const std::string_view decl = doc.substr(i + 5, end - i - 5);
    std::size_t p = 0;
    const auto skipBlanks = [&] {
        while (p < decl.size() && isBlank(decl[p]))
            ++p;
    };
    for (;;) {
        skipBlanks();
        if (p == decl.size())
            return std::nullopt;
        const std::size_t nameStart = p;
        while (p < decl.size() && ((decl[p] >= 'a' && decl[p] <= 'z') || (decl[p] >= 'A' && decl[p] <= 'Z')))
            ++p;
        const std::string_view name = decl.substr(nameStart, p - nameStart);
        skipBlanks();
        if (name.empty() || p == decl.size() || decl[p] != '=')
            refuse();
        ++p;
        skipBlanks();
        if (p == decl.size() || (decl[p] != '"' && decl[p] != '\''))
            refuse();
        const std::size_t close = decl.find(decl[p], p + 1);
        if (close == std::string_view::npos)
            refuse();
        const std::string_view value = decl.substr(p + 1, close - p - 1);
        p = close + 1;
        if (name == "encoding")
            return std::string(value);
    }
}

// The document turned into UTF-8 as a whole, for encodings read by a Qt converter.
QByteArray transcode(QByteArrayView bytes, const char* encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        refuse();
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse();
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text.toUtf8();
}

// A whole code page 950 document in UTF-8; markup is ASCII and passes as it is.
QByteArray cp950DocumentToUtf8(std::string_view doc)
{
    std::string out;
    out.reserve(doc.size() + doc.size() / 2);
    if (!cp950::appendDecoded(out, doc))
        refuse();
    return QByteArray(out.data(), qsizetype(out.size()));
}

// pugixml passes text outside the root element over; a packet has none.
bool onlyMarkupOutsideRoot(std::string_view doc)
{
    std::size_t first = 0;
    while (first < doc.size() && isBlank(doc[first]))
        ++first;
    std::size_t last = doc.size();
    while (last > first && isBlank(doc[last - 1]))
        --last;
    return first < last && doc[first] == '<' && doc[last - 1] == '>';
}

// Everything but references, line ends and attribute white space, which decodeValue handles
// after the charset; document type declarations are kept as nodes so that they can be refused.
constexpr unsigned kParseOptions = pugi::parse_doctype;

RecordSet::Loader parseDocument(std::string_view doc, Charset charset)
{
    if (!onlyMarkupOutsideRoot(doc))
        refuse();
    pugi::xml_document tree;
    const pugi::xml_parse_result result = tree.load_buffer(doc.data(), doc.size(), kParseOptions, pugi::encoding_utf8);
    if (result)
        return readTree(tree, charset);
    // An attribute name in code page 950 may hold a trail byte the parser takes for markup
    // ("\" in 許): such a document is read again as UTF-8.
    const bool nonAscii = std::any_of(doc.begin(), doc.end(), [](char c) { return std::uint8_t(c) >= 0x80; });
    if (charset != Charset::Cp950 || !nonAscii)
        refuse();
    QByteArray utf8 = cp950DocumentToUtf8(doc);
    if (!tree.load_buffer_inplace(utf8.data(), std::size_t(utf8.size()), kParseOptions, pugi::encoding_utf8))
        refuse();
    return readTree(tree, Charset::Utf8);
}

// ---------------------------------------------------------------- the packet

// A document read in its own charset is made of that charset's characters throughout: in its
// markup, names and comments as well as in the values, which decodeValue checks again.
void requireValidText(std::string_view doc, Charset charset)
{
    if (!validText(doc, charset))
        refuse();
}

// A document whose byte order mark or first bytes show its encoding may declare only that one.
void requireDeclaredAs(std::string_view utf8Doc, std::string_view normalisedPrefix)
{
    const std::optional<std::string> declared = declaredEncoding(utf8Doc);
    if (declared && normalisedEncodingName(*declared).rfind(normalisedPrefix, 0) != 0)
        refuse();
}

RecordSet::Loader readPacket(QByteArrayView bytes)
{
    const std::string_view doc(bytes.data(), std::size_t(bytes.size()));
    const auto startsWith = [&](std::string_view prefix) { return doc.substr(0, prefix.size()) == prefix; };
    const auto parseAs = [](std::string_view text, Charset charset) {
        if (std::optional<RecordSet::Loader> streamed = readPacketStream(text, charset))
            return std::move(*streamed);
        requireValidText(text, charset);
        return parseDocument(text, charset);
    };
    std::optional<QByteArray> utf8;
    if (startsWith("\xEF\xBB\xBF")) {
        requireDeclaredAs(doc.substr(3), "utf8");
        return parseAs(doc.substr(3), Charset::Utf8);
    }
    if (startsWith("\xFF\xFE") || startsWith(std::string_view("<\0?\0", 4)))
        utf8 = transcode(bytes, "UTF-16LE");
    else if (startsWith("\xFE\xFF") || startsWith(std::string_view("\0<\0?", 4)))
        utf8 = transcode(bytes, "UTF-16BE");
    if (utf8) {
        requireDeclaredAs(std::string_view(utf8->constData(), std::size_t(utf8->size())), "utf16");
    } else {
        const std::optional<std::string> declared = declaredEncoding(doc);
        if (!declared)
            return parseAs(doc, Charset::Cp950); // what the gateway sends undeclared
        const std::string name = normalisedEncodingName(*declared);
        if (name == "utf8")
            return parseAs(doc, Charset::Utf8);
        if (isCp950Name(name))
            return parseAs(doc, Charset::Cp950);
        utf8 = transcode(bytes, declared->c_str());
    }
    return parseDocument(std::string_view(utf8->constData(), std::size_t(utf8->size())), Charset::Utf8);
}

} // namespace

RecordSet::Loader readXmlPacket(QByteArrayView bytes)
{
    try {
        return readPacket(bytes);
    } catch (const NotAPacket&) {
        throw Failure(u"Not a data packet."_qs);
    }
}

} // namespace platform
