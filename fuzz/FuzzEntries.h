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
// HttpClient's reply reader, fed from memory: status line, headers, cookies, bodies, line and
// reply limits, redirects, waits and the request's time limit. The first byte picks how the
// reply is cut and read and how the peer ends; the rest is the reply as the peer sends it.
int httpReply(const std::uint8_t* data, std::size_t size);
// IniFile: the settings files.
int ini(const std::uint8_t* data, std::size_t size);
// decodeDraft: the draft files.
int draft(const std::uint8_t* data, std::size_t size);
// BuildInsertSql: the upload's INSERT statements, with values from the store database and the
// clerk. Each value stays inside its literal.
int insertSql(const std::uint8_t* data, std::size_t size);
// Code page 950 at the edges: decoding, encoding and their round trips.
int cp950(const std::uint8_t* data, std::size_t size);
// SqlQuery: the store database's rows, decoded from the values a real (embedded) Firebird
// engine returns for every column type the program may meet.
int storeRow(const std::uint8_t* data, std::size_t size);

} // namespace fuzz
