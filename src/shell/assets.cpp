#include "shell/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace qv {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, size_t cap) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return fail("The decoder could not be made.");
  std::string out;
  size_t avail_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  unsigned char chunk[65536];
  for (;;) {
    size_t avail_out = sizeof chunk;
    uint8_t* next_out = chunk;
    auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (out.size() > cap) return fail("The embedded file is larger than it may be.");
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // A finished stream followed by more bytes is not the file we stored.
      if (avail_in != 0) return fail("The embedded file has bytes after its end.");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("The embedded file is cut short.");
    return fail(std::string("The embedded file does not decompress: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
  }
}

Result<std::string> decompress_asset(const Asset& a) {
  auto r = brotli_decompress({a.data, a.size}, a.raw_size);
  if (r && r->size() != a.raw_size) return fail("The embedded file has the wrong length.");
  return r;
}

}  // namespace qv
