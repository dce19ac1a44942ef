// Credential entry from piped standard input: line-end stripping, the
// recovery-phrase check and the error messages.
#include "decrypt/password.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "support/sealer.hpp"

namespace ulno_decrypt::password {
namespace decrypt_password_test {

// Runs read_credential with `input` piped on fd 0, which is restored after.
std::expected<Credential, std::string> read_piped(std::string_view input, bool recovery) {
  const int saved = ::dup(0);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Fixtures are far below the pipe's buffer, so one write cannot block.
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  auto r = read_credential(recovery);
  ::dup2(saved, 0);
  ::close(saved);
  return r;
}

constexpr std::string_view kBadPhrase =
    "recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)";

TEST(ReadCredential, PipedPasswordLosesOnlyTrailingLineEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"hunter2\r\n", "hunter2"},
      {"hunter2\n\n", "hunter2"},
      {"hunter2\r\r\n\r", "hunter2"},
      {"hunter2 \n", "hunter2 "},  // trailing blank kept
      {" \thunter2\t\n", " \thunter2\t"},
      {"a\nb\r\nc\n", "a\nb\r\nc"},  // inner line breaks kept
      {"", ""},                      // empty password accepted
      {"\r\n", ""},
      {"p\u00e4ss", "p\u00e4ss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto r = read_piped(c.in, false);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, Credential::Kind::Password);
    EXPECT_EQ(r->view(), c.out);
  }
}

TEST(ReadCredential, PipedInputThatIsNotUtf8IsRefused) {
  const auto r = read_piped("pass\xff\n", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read credential from stdin: stream did not contain valid UTF-8");
}

TEST(ReadCredential, RecoveryPhraseIsNormalisedThenChecked) {
  const std::string messy =
      "  VOID come\teffort\u3000suffer camp survey warrior heavy shoot primary clutch crush\n"
      "open amazing screen patrol group space point ten exist slush involve UNFOLD \r\n";
  const auto r = read_piped(messy, true);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->kind, Credential::Kind::Phrase);
  EXPECT_EQ(r->view(), ulno_test::kDefaultPhrase);
}

TEST(ReadCredential, InvalidRecoveryPhrasesAreRejected) {
  std::string unknown_word(ulno_test::kDefaultPhrase);
  unknown_word.replace(0, 4, "vold");
  std::string abandon23;
  for (int i = 0; i < 23; ++i) abandon23 += "abandon ";
  const std::string cases[] = {
      "",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon about",  // valid, but 12 words
      unknown_word,
      abandon23 + "abandon",  // wrong checksum word
      abandon23,              // 23 words
  };
  // A valid 24-word phrase, to show the rejections are not about the form.
  ASSERT_TRUE(read_piped(abandon23 + "art", true).has_value());
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const auto r = read_piped(c, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kBadPhrase);
  }
}

}  // namespace decrypt_password_test
}  // namespace ulno_decrypt::password
