#include <gtest/gtest.h>

#include "secrets.hpp"
#include "random.hpp"
#include "validation.hpp"

namespace selvary::server {
namespace {

TEST(Nicks, AreTrimmedAndLimited) {
  struct Case {
    std::string input;
    std::optional<std::string> nick;
  };
  const Case cases[] = {
      {"Анна", "Анна"},
      {"  \t Анна Мария \n", "Анна Мария"},
      {"\xC2\xA0" "Анна\xE3\x80\x80", "Анна"},
      {std::string(24, 'x'), std::string(24, 'x')},
      {std::string(25, 'x'), std::nullopt},
      // 24 Cyrillic letters are 48 bytes but 24 characters.
      {[] { std::string s; for (int i = 0; i < 24; ++i) s += "ж"; return s; }(),
       [] { std::string s; for (int i = 0; i < 24; ++i) s += "ж"; return s; }()},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a\x07" "b", std::nullopt},
      {"a\x7F", std::nullopt},
      {"a\xC2\x85" "b", std::nullopt},
      {"a\xE2\x80\xA8" "b", std::nullopt},
      {"\xD0", std::nullopt},
      {"\xC0\xAF", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},
      {"\xF4\x90\x80\x80", std::nullopt},
      {"😀", "😀"},
      // Every kind of Unicode white space is trimmed, so none is a nick alone.
      {"\u2003", std::nullopt},
      {"\u2003Анна\u205F\u1680", "Анна"},
      {"\u3000\u00A0\u2009\u200A\u202F", std::nullopt},
      {"Анна\u2003Мария", "Анна\u2003Мария"},
      // Characters that do not show as themselves.
      {"a\u202Eb", std::nullopt},        // right-to-left override
      {"a\u2066b", std::nullopt},        // left-to-right isolate
      {"a\u200Bb", std::nullopt},        // zero-width space
      {"a\u200Db", std::nullopt},        // zero-width joiner
      {"a\u2060b", std::nullopt},        // word joiner
      {"\uFEFFАнна", std::nullopt},      // byte order mark
      {"Ан\u00ADна", std::nullopt},      // soft hyphen
      {"a\U000E0041b", std::nullopt},    // tag letter A
      {"a\uFDD0b", std::nullopt},        // non-character
      {"a\uFFFEb", std::nullopt},        // non-character
      {"a\U0010FFFFb", std::nullopt},    // non-character
      {"a\uE000b", std::nullopt},        // private use
      {"a\U000F0000b", std::nullopt},    // supplementary private use
      // 24 is counted in UTF-16 units, as the page counts: a character outside the basic plane takes two.
      {[] { std::string s; for (int i = 0; i < 12; ++i) s += "😀"; return s; }(),
       [] { std::string s; for (int i = 0; i < 12; ++i) s += "😀"; return s; }()},
      {[] { std::string s = "x"; for (int i = 0; i < 12; ++i) s += "😀"; return s; }(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(validNick(c.input), c.nick) << c.input;
}

TEST(Emails, AreTrimmedLoweredAndCheckedForTheirForm) {
  struct Case {
    std::string input;
    std::optional<std::string> email;
  };
  // A dot in the domain is not required, but exactly one @ with text on both sides is. A line
  // break is refused because it could begin another header in a mail. The last address has a valid
  // form and fails for its length, 250 + 6 = 256 characters.
  const Case cases[] = {
      {" Player@Example.ORG ", "player@example.org"},
      {"a@b", "a@b"},
      {"@example.org", std::nullopt},
      {"player@", std::nullopt},
      {"player", std::nullopt},
      {"a@b@c", std::nullopt},
      {"a b@c", std::nullopt},
      {"a@b\r\nBcc: c@d", std::nullopt},
      {"<a@b>", std::nullopt},
      {"a,b@c", std::nullopt},
      {std::string(250, 'a') + "@b.org", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(validEmail(c.input), c.email) << c.input;
}

TEST(Passwords, AreCountedInUtf16Units) {
  // Eight Cyrillic letters take 16 bytes in UTF-8 but count as 8 units. The dereference needs
  // valid UTF-8, which these literals are.
  EXPECT_EQ(utf16Length(*decodeUtf8("абвгдежз")), 8u);
  EXPECT_EQ(utf16Length(*decodeUtf8("1234567")), 7u);
  // A character outside the basic plane counts twice, as in the page.
  EXPECT_EQ(utf16Length(*decodeUtf8("😀😀😀😀")), 8u);
}

TEST(Passwords, AreStoredAsArgon2idAndCheckedAgainstIt) {
  const std::string hash = hashPassword("верный пароль");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find("верный"), std::string::npos);
  EXPECT_TRUE(passwordMatches("верный пароль", hash));
  // One letter short, to show that a matching beginning is not enough.
  EXPECT_FALSE(passwordMatches("верный парол", hash));
  EXPECT_FALSE(passwordMatches("", hash));
  // A fresh salt every time.
  EXPECT_NE(hashPassword("верный пароль"), hash);
}

TEST(Tokens, AreRandomAndStoredOnlyAsADigest) {
  const std::string token = randomSecret();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(randomSecret(), token);
  const std::string digest = secretDigest(token);
  // Unlike a password hash, the digest must come out the same each time, so that a stored one can
  // be compared with that of a presented token.
  EXPECT_EQ(digest, secretDigest(token));
  EXPECT_NE(digest, token);
  EXPECT_NE(secretDigest(token + "0"), digest);
}

TEST(SecureDice, GiveTwoValuesOrFourOfADouble) {
  // Seven places let a value from 1 to 6 be its own index; place 0 stays unused.
  std::array<int, 7> seen{};
  for (int roll = 0; roll < 600; ++roll) {
    const selvary::Dice dice = rollSecureDice();
    // Fatal, because the lines below index up to dice[3].
    ASSERT_TRUE(dice.size() == 2 || dice.size() == 4);
    if (dice.size() == 4) {
      EXPECT_TRUE(dice[0] == dice[1] && dice[1] == dice[2] && dice[2] == dice[3]);
    } else {
      EXPECT_NE(dice[0], dice[1]);
    }
    for (const auto value : dice) {
      // The range is also asserted fatally before the value is used as an index.
      ASSERT_GE(value, 1);
      ASSERT_LE(value, 6);
      ++seen[static_cast<std::size_t>(value)];
    }
  }
  // A given value is absent from one roll with chance 25/36, so missing it in all 600 is
  // practically impossible with fair dice.
  for (int value = 1; value <= 6; ++value) EXPECT_GT(seen[static_cast<std::size_t>(value)], 0) << value;
}

}  // namespace
}  // namespace selvary::server
