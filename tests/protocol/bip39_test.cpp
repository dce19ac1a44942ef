// BIP-39 English word list and mnemonic parser.
#include "protocol/bip39.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "protocol/phrase.hpp"

namespace ulno_protocol::bip39 {
namespace protocol_bip39_test {

// Reads the file in binary mode so the hashed bytes are exactly those on disk, with no newline
// translation. If the file cannot be opened, the string is empty and the digest check fails.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WordList, FileIsThePublishedListAndCompiledInOrder) {
  // ULNO_SOURCE_DIR must expand to a string literal, which is joined with the relative path at
  // compile time.
  const std::string file = read_file(ULNO_SOURCE_DIR "/data/bip39-english.txt");
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  // libsodium's SHA-256 over the raw file bytes.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const std::uint8_t*>(file.data()),
                     file.size());
  // The pinned digest fixes every byte of the file, so any change to a word, the word order or the
  // line endings fails here.
  EXPECT_EQ(ulno::base::to_hex(digest),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

  std::istringstream lines(file);
  std::vector<std::string> words;
  // getline drops each '\n', and a final newline adds no empty word. 2048 words is 2^11, so each
  // word carries 11 bits.
  for (std::string w; std::getline(lines, w);) words.push_back(w);
  ASSERT_EQ(words.size(), 2048u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The index is streamed so a mismatch names the first line where the compiled table and the
    // file differ.
    ASSERT_EQ(kEnglishWords[i], words[i]) << i;
  }
  // word_index searches by byte order.
  EXPECT_TRUE(std::ranges::is_sorted(kEnglishWords));
  // Sorted with no equal neighbours means strictly increasing, so a search by byte order finds at
  // most one index per word.
  EXPECT_EQ(std::ranges::adjacent_find(kEnglishWords), kEnglishWords.end());
  EXPECT_EQ(word_index("abandon"), 0u);
  EXPECT_EQ(word_index("zoo"), 2047u);
  // Only exact words match: a prefix of "zoo" and the empty string give no index.
  EXPECT_EQ(word_index("zo"), std::nullopt);
  EXPECT_EQ(word_index(""), std::nullopt);
}

// The 256-bit English cases of the Trezor reference vectors.
TEST(ParseMnemonic, ReferenceVectors24Words) {
  // entropy is the expected hex of the parsed result, and mnemonic is the 24-word input.
  struct Case {
    std::string_view entropy;
    std::string_view mnemonic;
  };
  // 24 words times 11 bits is 264 bits: 256 bits of entropy plus an 8-bit checksum, so the last
  // word carries 3 entropy bits and the checksum.
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon art"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winner thank year wave sausage worth title"},
      {"8080808080808080808080808080808080808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
       "doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
       "zoo vote"},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       "hamster diagram private dutch cause delay private meat slide toddler razor book happy "
       "fancy gospel tennis maple dilemma loan word shrug inflict delay length"},
      {"9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
       "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol "
       "speed nation flash devote level hobby quick inner drive ghost inside"},
      {"066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad",
       "all hour make first leader extend hole alien behind guard gospel lava path output census "
       "museum junior mass reopen famous sing advance salt reform"},
      {"f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
       "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing "
       "screen patrol group space point ten exist slush involve unfold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    // parse_mnemonic returns the entropy, and span() exposes its bytes for hex comparison.
    const auto entropy = parse_mnemonic(c.mnemonic);
    ASSERT_TRUE(entropy.has_value());
    EXPECT_EQ(ulno::base::to_hex(entropy->span()), c.entropy);
    // Each of these 24-word phrases must also pass as a recovery phrase.
    EXPECT_TRUE(phrase::is_valid_recovery_phrase(c.mnemonic));
  }
}

TEST(ParseMnemonic, ShorterPhrasesParseButAreNoRecoveryPhrase) {
  // Trezor reference vectors, 128 and 192 bits.
  constexpr std::string_view k12 =
      "legal winner thank year wave sausage worth useful legal winner thank yellow";
  constexpr std::string_view k18 =
      "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
      "worth useful legal will";
  // 12 words carry 128 bits of entropy plus a 4-bit checksum, and 18 words carry 192 plus 6. The
  // parser accepts both lengths, but is_valid_recovery_phrase refuses them.
  const auto e12 = parse_mnemonic(k12);
  const auto e18 = parse_mnemonic(k18);
  // Both results are checked before either is dereferenced.
  ASSERT_TRUE(e12 && e18);
  EXPECT_EQ(ulno::base::to_hex(e12->span()), "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
  EXPECT_EQ(ulno::base::to_hex(e18->span()), "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
  EXPECT_FALSE(phrase::is_valid_recovery_phrase(k12));
  EXPECT_FALSE(phrase::is_valid_recovery_phrase(k18));
}

TEST(ParseMnemonic, Rejects) {
  // 23 times "abandon " and the given end.
  const auto abandon23 = [](std::string_view end, std::string_view sep = " ") {
    std::string s;
    for (int i = 0; i < 23; ++i) s.append("abandon").append(sep);
    return s.append(end);
  };
  // "art art" makes 25 words, and substr(8) drops the first "abandon " to leave 23. " art", a
  // trailing blank, a leading blank, a tab and a double blank each break the rule of exactly one
  // blank between words.
  const std::string cases[] = {
      // Checksum: 24 times word 0 is entropy 0 with a zero checksum.
      abandon23("abandon"),
      abandon23("zoo"),
      // Unknown word, wrong case, wrong count.
      abandon23("xyzzy"),
      abandon23("Art"),
      abandon23("art art"),
      abandon23("art").substr(8),
      // Separators other than one blank.
      abandon23(" art"),
      abandon23("art "),
      std::string(" ").append(abandon23("art")),
      abandon23("art", "\t"),
      abandon23("art", "  "),
      "",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(parse_mnemonic(c).has_value());
  }
  // The untouched phrase parses, so each rejection above comes from its own edit and not from the
  // helper.
  ASSERT_TRUE(parse_mnemonic(abandon23("art")).has_value());
}

}  // namespace protocol_bip39_test
}  // namespace ulno_protocol::bip39
