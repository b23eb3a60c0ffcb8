/*
 * Checks the Z85 encoder against a known vector and a bad length, then the form of the channel
 * keys.
 */
#include "z85.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace selvary::shell {
namespace {

TEST(Z85, EncodesTheStandardsTestVector) {
  // Each four bytes become five characters, so these 8 bytes give 10.
  constexpr std::array<std::uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, RefusesALengthThatIsNotAMultipleOfFour) {
  constexpr std::array<std::uint8_t, 3> bytes = {1, 2, 3};
  EXPECT_THROW(z85_encode(bytes), std::invalid_argument);
}

TEST(Z85, ChannelKeysAreTwentyAlphabetCharactersAndDifferBetweenDraws) {
  constexpr std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string first = draw_channel_key(), second = draw_channel_key();
  for (const auto& key : {first, second}) {
    // Twenty characters is the encoded length of 16 bytes: 16 / 4 * 5. ASSERT ends the test here
    // on a wrong length.
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
  }
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace selvary::shell
