// What one record of a metafile claims to hold, checked against what it
// holds before libwmf or libemf2svg reads it: those libraries read a
// polygon's points, a text's characters, a bitmap's pixels or an enhanced
// metafile's embedded records as far as the record's own count, offset or
// size says, without comparing it with the record's length. Each record
// type is read by one line of a table (its fixed part, and how it says the
// size of what follows); a type no line names is checked for its head only.
// Used by the walk in metafile_header.h.
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvik {

// Whether a WMF record of `function` holds what it says: `parameters` are
// the record's bytes after its six-byte head (its length and function).
bool wmfRecordHoldsItsClaims(unsigned function, std::string_view parameters);

// Whether an EMF record of `type` holds what it says: `record` is the whole
// record, its eight-byte head (type and length) included, as the offsets
// inside an enhanced metafile's records count from there. A comment holding
// EMF+ records is walked record by record, each held by the comment and
// checked as its own type says.
bool emfRecordHoldsItsClaims(std::uint32_t type, std::string_view record);

}  // namespace orvik
