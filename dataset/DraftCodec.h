#pragma once

#include "Failure.h"
#include "RecordSet.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// The binary form of a draft: a whole record set (field definitions and all records) in bytes
// only this program writes and reads. DraftFile.h puts them in a file.
//
// Layout, all numbers little-endian:
//   magic          8 bytes  89 'Z' 'D' 'F' 0D 0A 1A 0A
//   version        u16      format version of the writer
//   readableFrom   u16      oldest reader version that can read the file
//   payloadLength  u64
//   payload               sections, each: u32 tag, u64 length, body
//   crc            u32      CRC-32 (IEEE) of every byte before it
// The envelope (magic, the two versions, length, payload, CRC) stays the same in every
// version. A later version may add sections or append items to a field record; an older reader
// skips what it does not know, so the writer keeps readableFrom at 1 for such additions. A
// reader refuses a file whose readableFrom is above its own version.
//
// Sections:
//   "FLDS"  u32 count, then per field u32 length and the record: name, u8 type code, i32 size,
//           i32 decimals, u8 flags (1 required, 2 read-only), subtype, u8 kind
//   "BLKS"  (version 2) u32 count, then the records back to back, each as the record set
//           stores it (RecordBlock.h: a format byte, the end offsets, the values), in the set's
//           order. Loading copies them in after checking their offsets; nothing is decoded.
//   "ROWS"  (version 1, still read) u32 count, then per row the byte 'R' and per field a tagged
//           value: 0 null, 1 u32 length and bytes (text as UTF-8, blobs raw), 2 f64, 3 i64
// Version 2 files have readableFrom 2: a version 1 reader, which knows no "BLKS", refuses them
// rather than taking them for an empty sheet.
// Text ("name", "subtype") is u32 length and UTF-8 bytes.
namespace platform {

// Posts a pending record first. The field definitions are saved as defined, not with read-only
// flags set on the fields later.
QByteArray encodeDraft(RecordSet& rs);

// The same bytes handed to out in pieces of at most 256 kB, so that a draft of any size is
// written through one small buffer instead of being made whole in fresh memory first. What out
// throws passes through.
using DraftSink = std::function<void(const char* data, std::size_t size)>;
void writeDraft(RecordSet& rs, const DraftSink& out);

// The draft's fields and rows, built apart from any record set; a Failure tells what is wrong
// with the bytes.
RecordSet::Loader readDraft(QByteArrayView bytes);

// readDraft installed in rs. Closes rs first; on any failure rs stays closed with no field
// definitions and a Failure tells what is wrong with the bytes.
void decodeDraft(RecordSet& rs, QByteArrayView bytes);

bool looksLikeDraft(QByteArrayView bytes);

// A draft of a later format than this program reads: nothing is wrong with it, and a later
// version of the program opens it.
class DraftFromNewerVersion : public Failure {
public:
    using Failure::Failure;
};

// "Not a draft file.": the failure for bytes that are no draft at all.
[[noreturn]] void failNotDraft();

} // namespace platform
