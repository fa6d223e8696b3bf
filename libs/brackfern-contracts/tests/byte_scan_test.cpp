#include <brackfern/contracts/byte_scan.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

namespace brackfern::detail {
namespace {

// `text` in a heap block of exactly its size, so that a read past its end
// is an error under AddressSanitizer.
struct ExactCopy {
  explicit ExactCopy(const std::string& text) : bytes(std::make_unique<char[]>(text.size())), size(text.size()) {
    text.copy(bytes.get(), text.size());
  }
  [[nodiscard]] const char* begin() const { return bytes.get(); }
  [[nodiscard]] const char* end() const { return bytes.get() + size; }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

// Spans of every length across the word and vector sizes, a byte of each
// kind at every place (the last byte included), and a bound that falls
// mid-word with the byte that would decide just past it.
TEST(ByteScan, EndOfPlainRunStopsAtTheFirstEndAndNeverPastTheBound) {
  for (std::size_t n = 0; n <= 17; ++n) {
    for (const char stop : {'"', '\\', '\x1f', '\0', '\n'}) {
      for (std::size_t at = 0; at <= n; ++at) {
        for (const bool wide : {false, true}) {
          std::string text(n, 'a');
          if (wide && at > 0) text[at - 1] = '\xc3';  // beyond ASCII just before the end
          if (at < n) text[at] = stop;
          const ExactCopy copy(text);
          bool non_ascii = false;
          EXPECT_EQ(end_of_plain_run(copy.begin(), copy.end(), non_ascii), copy.begin() + at) << n << ' ' << at;
          EXPECT_EQ(non_ascii, wide && at > 0) << n << ' ' << at;
        }
      }
      // The end would be just past the bound.
      const ExactCopy copy(std::string(n, 'a') + stop + "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"");
      bool non_ascii = false;
      EXPECT_EQ(end_of_plain_run(copy.begin(), copy.begin() + n, non_ascii), copy.begin() + n);
      // A byte beyond ASCII past the bound is not seen either.
      const ExactCopy wide(std::string(n, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
      EXPECT_EQ(end_of_plain_run(wide.begin(), wide.begin() + n, non_ascii), wide.begin() + n);
      EXPECT_FALSE(non_ascii);
    }
  }
}

TEST(ByteScan, AllLowerHexJudgesEveryByteAndOnlyThose) {
  // Bytes just outside each digit range, upper case and beyond ASCII.
  const std::string not_hex = "/:`gAF\x80\xb0\xff ";
  for (std::size_t n = 4; n <= 17; ++n) {
    const std::string digits = std::string("0123456789abcdef0").substr(0, n);
    EXPECT_TRUE(all_lower_hex(ExactCopy(digits).begin(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const char bad : not_hex) {
        std::string text = digits;
        text[at] = bad;
        EXPECT_FALSE(all_lower_hex(ExactCopy(text).begin(), n)) << n << ' ' << at << ' ' << int(bad);
      }
    }
    EXPECT_TRUE(all_lower_hex(ExactCopy(digits + "xxxxxxxxxxxxxxxx").begin(), n)) << "bound mid-word, " << n;
  }
}

TEST(ByteScan, SameBytesAndAllAsciiSeeTheLastByte) {
  for (std::size_t n = 0; n <= 17; ++n) {
    const std::string text(n, 'q');
    EXPECT_TRUE(same_bytes(ExactCopy(text).begin(), ExactCopy(text).begin(), n));
    EXPECT_TRUE(all_ascii(ExactCopy(text).begin(), n));
    if (n == 0) continue;
    std::string last = text;
    last.back() = '\xf0';
    EXPECT_FALSE(same_bytes(ExactCopy(text).begin(), ExactCopy(last).begin(), n)) << n;
    EXPECT_FALSE(all_ascii(ExactCopy(last).begin(), n)) << n;
    EXPECT_TRUE(all_ascii(ExactCopy(text + '\xf0').begin(), n)) << "bound mid-word, " << n;
  }
}

}  // namespace
}  // namespace brackfern::detail
