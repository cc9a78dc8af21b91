/*
 * Turns a script's reply into uniform CR LF lines, then judges success by a whole-word search;
 * RunRemoteScript stores normaliseReply's result in LastReply and hands that to
 * scriptAcknowledged.
 */
#include "ReplyText.h"

namespace gateway {

bool scriptAcknowledged(const QString& reply)
{
    QStringView text(reply);
    if (const auto nul = text.indexOf(QChar(0)); nul >= 0)
        text = text.left(nul);
    const auto wordCharacter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    };
    const QStringView word(u"success");
    // A rejected hit does not end the search: in "unsuccessful, success" the hit at 2 follows "n",
    // so the one at 14 decides.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !wordCharacter(text[at - 1])) && (end == text.size() || !wordCharacter(text[end])))
            return true;
    }
    return false;
}

QString normaliseReply(const QString& reply)
{
    QStringView text(reply);
    if (const auto nul = text.indexOf(QChar(0)); nul >= 0)
        text = text.left(nul);
    QString out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        out += text.mid(start, end - start);
        out += u"\r\n";
        // Steps onto the LF of a CR LF pair, which would otherwise add an empty line.
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return out;
}

} // namespace gateway
