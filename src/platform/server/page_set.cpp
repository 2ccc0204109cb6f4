#include "platform/server/page_set.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace ledgerlark::platform::server {

const PageFile* MapPageSet::find(std::string_view path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(std::string("cannot create a Brotli decoder"));

    std::string out;
    std::array<uint8_t, 64 * 1024> buffer{};
    auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    for (;;) {
        uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (avail_in != 0) return std::unexpected(std::string("trailing bytes after the Brotli stream"));
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return std::unexpected(std::string("truncated Brotli stream"));
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::unexpected(std::string("corrupt Brotli stream: ") +
                                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

}  // namespace ledgerlark::platform::server
