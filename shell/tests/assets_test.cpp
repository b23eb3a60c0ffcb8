/*
 * Tests how compressed front-end files are looked up, decoded and served. A fixture compresses a
 * few small texts with Brotli and builds a table from them, and its serve helper flattens the
 * outcome to a type and a text. Later tests cover a table without a start page, a cut stream, and
 * the table compiled into the program.
 */
#include "assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

namespace selvary::shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below relies on.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A table shaped like the front end's build.
struct AssetServing : ::testing::Test {
  // Members are initialised in declaration order: texts, compressed copies, entries, then the
  // table. Moving one above what it is built from would read an object that does not exist yet.
  const std::string page = "<!doctype html><title>Сельвары</title>";
  const std::string script = "console.log(1)";
  const std::string style = "body{margin:0}";
  // Stored under a .bin name, yet expected as image/png, so the type has to come from these
  // leading bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  std::vector<std::uint8_t> page_z = compress(page), script_z = compress(script), style_z = compress(style),
                            png_z = compress(png), docs_z = compress("docs");
  std::vector<AssetEntry> entries{
      {"/assets/index-A1.js", script_z}, {"/assets/index-B2.css", style_z}, {"/assets/logo.bin", png_z},
      {"/docs/index.html", docs_z},      {"/index.html", page_z},
  };
  AssetTable table{entries};

  // A missing asset gives an empty type with the error text in place of the body.
  std::pair<std::string, std::string> serve(std::string_view path) {
    auto served = table.serve(path);
    if (auto* missing = std::get_if<AssetNotFound>(&served)) return {"", missing->text};
    auto& asset = std::get<ServedAsset>(served);
    return {asset.content_type, text_of(asset.body)};
  }
};

TEST_F(AssetServing, PathsFallbacksAndContentTypes) {
  struct Case {
    const char* path;
    const char* type;
    std::string body;
  };
  // Unknown paths get the start page as text/html, even one ending in .js such as index-ZZ.js.
  // Before that, percent escapes are decoded (%69 is i), a trailing slash is ignored, and /index
  // and /docs find /index.html and /docs/index.html.
  for (const Case& c : std::initializer_list<Case>{
           {"/", "text/html", page},
           {"", "text/html", page},
           {"/index.html", "text/html", page},
           {"/index", "text/html", page},
           {"/assets/index-A1.js", "text/javascript", script},
           {"/assets/index-B2.css", "text/css", style},
           {"/assets/index-A1.js/", "text/javascript", script},
           {"/assets/%69ndex-A1.js", "text/javascript", script},
           {"/assets/index-ZZ.js", "text/html", page},
           {"/INDEX.HTML", "text/html", page},
           {"/docs", "text/html", "docs"},
           {"/docs/", "text/html", "docs"},
           {"/assets/logo.bin", "image/png", png},
           {"/%FF", "text/html", page},
       }) {
    auto [type, body] = serve(c.path);
    EXPECT_EQ(type, c.type) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
  }
}

TEST_F(AssetServing, LookupIsExactAndDecodesEveryTime) {
  EXPECT_EQ(text_of(*table.get("/index.html")), page);
  // get applies none of the fallbacks of serve: case, leading slash and extension must all match
  // the key.
  EXPECT_FALSE(table.get("/INDEX.HTML"));
  EXPECT_FALSE(table.get("index.html"));
  EXPECT_FALSE(table.get("/index"));
  EXPECT_EQ(text_of(*table.get("/assets/index-A1.js")), script);
}

TEST(AssetTable, WithoutTheStartPageAMissingPathIsNotFound) {
  auto data = compress("x");
  std::vector<AssetEntry> entries{{"/a.js", data}};
  auto served = AssetTable(entries).serve("/b");
  ASSERT_TRUE(std::holds_alternative<AssetNotFound>(served));
  // The message names the path without its leading slash.
  EXPECT_EQ(std::get<AssetNotFound>(served).text, "asset not found: b");
}

TEST(AssetTable, ADamagedStreamIsAnError) {
  auto data = compress("some text that compresses");
  // Half a stream ends before its data is complete, so decoding must throw instead of returning
  // partial text.
  data.resize(data.size() / 2);
  EXPECT_THROW(brotli_decode(data), std::runtime_error);
}

// The compiled-in build: every entry decodes and the page's references are in it.
TEST(EmbeddedAssets, HoldThePageAndEverythingItRefersTo) {
  const AssetTable& table = embedded_assets();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  std::string html = text_of(*page);
  std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
  int found = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it, ++found) {
    std::string key = (*it)[1];
    // The key is looked up with get first, because serve would answer a missing file with the
    // start page.
    ASSERT_TRUE(table.get(key)) << key;
    auto served = std::get<ServedAsset>(table.serve(key));
    // A reference that does not end in .js must be a style sheet; an icon under /assets/ would
    // fail here.
    EXPECT_EQ(served.content_type, key.ends_with(".js") ? "text/javascript" : "text/css") << key;
  }
  // Guards against a pattern that matches nothing, which would let the loop pass without checking
  // a file.
  EXPECT_GE(found, 2);
  for (const auto& entry : table.entries()) EXPECT_NO_THROW(brotli_decode(entry.data)) << entry.key;
}

}  // namespace
}  // namespace selvary::shell
