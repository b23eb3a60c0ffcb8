#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace selvary::shell {

struct AssetEntry {
  std::string_view key;                 // absolute path, "/index.html"
  std::span<const std::uint8_t> data;   // one complete Brotli stream
};

struct ServedAsset {
  std::string content_type;
  std::vector<std::uint8_t> body;
};

struct AssetNotFound {
  std::string text;
};

// Entries sorted by key; decoded anew on every call.
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> sorted_entries) : entries_(sorted_entries) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::variant<ServedAsset, AssetNotFound> serve(std::string_view request_path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries_;
};

// Decodes one Brotli stream; throws std::runtime_error when it is damaged.
std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream);

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> content);

// The front end's build, generated at build time.
const AssetTable& embedded_assets();

}  // namespace selvary::shell
