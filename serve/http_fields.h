// The request and response header fields the server reads and writes: byte ranges, entity tags,
// the Host field. Dates are util/calendar.h's.
#pragma once

#include <cstdint>
#include <string_view>

namespace airtrove {

/// What a Range header field asks of a file of a given size.
struct RequestedRange {
  enum class Kind {
    whole,          // no usable range: the whole file, status 200
    part,           // the bytes first to last (inclusive), status 206
    unsatisfiable,  // status 416
  };
  Kind kind = Kind::whole;
  uint64_t first = 0;
  uint64_t last = 0;
};

/// The range that header (the Range field's value, empty when absent) asks of a file of size
/// bytes, after RFC 9110: "bytes=FIRST-LAST" (LAST cut to the end of the file), "bytes=FIRST-"
/// and "bytes=-SUFFIX" (the last SUFFIX bytes). A range that starts at or after the end of the
/// file, a suffix of 0 bytes, and any range of an empty file are unsatisfiable. Anything else is
/// ignored and gives the whole file: another unit, a malformed value, FIRST after LAST, and a
/// list of several ranges (the server never sends multipart replies).
RequestedRange ParseRange(std::string_view header, uint64_t size);

/// True when the If-None-Match value (a list of entity tags, or "*") holds etag, compared weakly
/// (a "W/" prefix ignored on both sides).
bool NoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag);

/// True when the Host value is a host a feed address can be built on: a name or IPv4 address of
/// letters, digits, "-", "." and "_", or an IPv6 address in brackets, either with ":" and a port
/// number of up to five digits; at most 255 characters.
bool IsUsableHost(std::string_view host);

}  // namespace airtrove
