/*
 * Turns request paths into front-end files that sit in memory as Brotli streams. AssetTable::serve
 * derives a few keys from the path, looks each up through the binary search in find, unpacks the
 * first hit with brotli_decode and lets content_type_for name its type. The table is a view over
 * entries it does not own, and it caches nothing, so each hit pays for a fresh decode. A missing
 * key comes back as a value, while a damaged stream throws.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "text.hpp"

namespace selvary::shell {

std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw std::runtime_error("cannot create a Brotli decoder");
  std::vector<std::uint8_t> out;
  out.reserve(stream.size() * 4);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult result;
  do {
    // The decoder keeps its own output window; take what it has instead of
    // growing and zero-filling a buffer for it.
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* produced = BrotliDecoderTakeOutput(state, &size);
    // The taken bytes belong to the decoder and last only until its next call, so they are copied
    // out before the loop goes round.
    out.insert(out.end(), produced, produced + size);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || BrotliDecoderHasMoreOutput(state));
  // Destroyed before the check, so the throw does not leak it. A cut-off stream leaves the loop
  // asking for more input and fails here, as do bytes left over after the stream's end.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    throw std::runtime_error("damaged Brotli stream");
  return out;
}

namespace {

bool starts_with(std::span<const std::uint8_t> content, std::string_view magic, std::size_t at = 0) {
  if (content.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> content) {
  using namespace std::string_view_literals;
  struct Signature {
    std::string_view magic;
    std::size_t offset;
    const char* type;
  };
  // The sv suffix keeps the zero byte that opens the last magic; taken as a C string it would be
  // empty and match any content.
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
      {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
      {"GIF8"sv, 0, "image/gif"},
      {"WEBP"sv, 8, "image/webp"},
      {"wOF2"sv, 0, "font/woff2"},
      {"wOFF"sv, 0, "font/woff"},
      {"\0asm"sv, 0, "application/wasm"},
  };
  for (const auto& s : kSignatures)
    if (starts_with(content, s.magic, s.offset)) return s.type;

  struct Extension {
    std::string_view suffix;
    const char* type;
  };
  static constexpr Extension kExtensions[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto& e : kExtensions)
    if (key.ends_with(e.suffix)) return e.type;
  return "application/octet-stream";
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The search relies on the entries being sorted by the same plain string comparison; an entry
  // out of order may not be found.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->data);
}

std::variant<ServedAsset, AssetNotFound> AssetTable::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode_lossy(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // "/rules/" tries "/rules", "/rules.html", "/rules/index.html" and then "/index.html". Because
  // of that last key an unknown path gets the start page, and AssetNotFound comes back only when
  // the table has no "/index.html".
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* entry = find(key)) {
      ServedAsset served;
      served.body = brotli_decode(entry->data);
      served.content_type = content_type_for(key, served.body);
      return served;
    }
  }
  return AssetNotFound{"asset not found: " + path};
}

}  // namespace selvary::shell
