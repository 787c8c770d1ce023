// gzip streams as zlib writes them, for inputs of the reader.
#pragma once

#include <zlib.h>

#include <string>

namespace vantor {
namespace testing_support {

// One gzip member holding `text` (a zero time stamp, as gzip -n), with the
// extra field a block writer adds on request; false on a zlib error.
inline bool Gzip(const std::string& text, int level, bool extraField, std::string& out) {
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  gz_header header = {};
  unsigned char extra[] = {'B', 'C', 2, 0, 0, 0};
  if (extraField) {
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.os = 3;
    if (deflateSetHeader(&z, &header) != Z_OK) {
      deflateEnd(&z);
      return false;
    }
  }
  out.assign(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(z.total_out);
  deflateEnd(&z);
  return done;
}

}  // namespace testing_support
}  // namespace vantor
