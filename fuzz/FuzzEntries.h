#pragma once

// The entry points of the fuzz targets, one per parser that reads outside input. Each takes one
// input, returns 0, and aborts when the parser breaks a promise; crashes, leaks and undefined
// behaviour are the sanitizers' to report. libFuzzer calls them through FuzzMain.cpp, and the
// replay runner calls them on the seed corpora in every test run.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// loadDataPacket: the gateway's query replies.
int dataPacket(const std::uint8_t* data, std::size_t size);
// HttpClient's reply reader: status line, headers, cookies, bodies, line limit. The first byte
// picks how the reply is read; the rest is the reply as the peer sends it.
int httpReply(const std::uint8_t* data, std::size_t size);
// IniFile: the settings files.
int ini(const std::uint8_t* data, std::size_t size);
// decodeDraft: the draft files.
int draft(const std::uint8_t* data, std::size_t size);

} // namespace fuzz
