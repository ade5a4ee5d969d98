// The encoder answers from a table; iconv, asked one character at a time here, is the
// independent answer it must match for every UTF-16 unit.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "text/cp949.h"

namespace {

// iconv's code page 949 bytes for one UTF-16 text, "?" where it refuses the text.
std::string IconvCp949(std::u16string_view utf16) {
  const iconv_t cd = iconv_open("CP949", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  char out[16];
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(utf16.data()));
  size_t left = utf16.size() * 2;
  char* dst = out;
  size_t room = sizeof out;
  const size_t rc = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  return rc == static_cast<size_t>(-1) ? "?" : std::string(out, dst);
}

TEST(Cp949, EveryUnitAsIconvEncodesIt) {
  int mismatches = 0;
  for (char32_t unit = 1; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit < 0xE000) continue;
    const std::u16string text(1, static_cast<char16_t>(unit));
    const std::string expected = IconvCp949(text);
    if (text::ToCp949(text) != expected && ++mismatches <= 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(unit);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Cp949, SurrogatesAndMixedText) {
  const struct {
    std::u16string utf16;
    std::string cp949;
  } cases[] = {
      {u"한글 ABC", text::Utf8ToCp949("한글 ABC")},
      {std::u16string(u"a\xD83D\xDE00" u"b"), "a?b"},   // a pair is one character
      {std::u16string(u"\xD83D" u"x한"), "?x" + text::Utf8ToCp949("한")},  // lone high
      {std::u16string(u"\xDE00\xD83D"), "??"},          // reversed halves
      {std::u16string(u"\x0E01\0z", 3), std::string("?\0z", 3)},  // zero byte kept
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ToCp949(c.utf16), c.cp949);
}

}  // namespace
