#pragma once

// How the gateway's replies to a script are read.

#include <QString>

namespace gateway {

// Whether a script reply says the script succeeded: it holds "success", in lower case, as a word
// of its own, anywhere before a NUL ("success: 3 statements", "Execute success", "success!", or
// on a later line). Next to an ASCII letter, digit or "_" it is part of another word
// ("unsuccessful", "successor"), which is no acknowledgement; nor is "SUCCESS". The rows read
// back after the script remain the proof that they arrived.
bool scriptAcknowledged(const QString& reply);

// A script reply split into lines (CR LF, lone CR or lone LF; a NUL ends the text) and joined
// again with CR LF after each line.
QString normaliseReply(const QString& reply);

} // namespace gateway
