#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

// Every occurrence of secret in text replaced by "****", in each form a server may echo it in:
// as it is, and as its code page 950 or UTF-8 bytes, each byte of which may be percent-escaped
// (with hex digits in either case) and a blank written "+", and as its UTF-8 bytes percent-encoded
// as a URL carries them, in upper or lower case throughout. The bytes form works on a reply
// as received, before it is decoded; the text form on text already decoded, where only the
// escaped forms of bytes above 7F can occur. Any secret but an empty one is masked, however
// short: a one-character password costs every such character of the text.
QString maskSecret(QStringView text, const QString& secret);
QByteArray maskSecret(QByteArrayView bytes, const QString& secret);

} // namespace platform
