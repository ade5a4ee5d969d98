#include "cp949.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace text {

namespace {

// An iconv descriptor. Opening one costs more than most conversions, so each thread keeps one
// per direction (a descriptor carries shift state and may not be shared between threads);
// every run starts from the initial state.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as possible; where the input cannot be converted appends `replacement`
  // and skips the bytes that `unitLength` says the offending character takes.
  template <typename UnitLength>
  std::string Run(std::string_view in, std::string_view replacement, UnitLength unitLength) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size());
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof buffer;
      const size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, dst);
      if (rc != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      out += replacement;
      const size_t skip = std::min(left, unitLength(std::string_view(src, left)));
      src += skip;
      left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buffer, dst);
    return out;
  }

  // For a converter opened with a "//IGNORE" target: converts the whole input, leaving out
  // what the target cannot hold. iconv answers EILSEQ after each stretch in which it left
  // something out, so it is called again until the input is used up.
  std::string RunLeavingOut(std::string_view in, std::size_t maxOutput) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(maxOutput, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char* dst = out.data();
    size_t room = out.size();
    while (left > 0) {
      const size_t before = left;
      if (iconv(cd_, &src, &left, &dst, &room) == static_cast<size_t>(-1) &&
          (errno != EILSEQ || left == before))
        throw std::runtime_error("iconv stopped early");
    }
    out.resize(out.size() - room);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string_view Bytes(std::u16string_view s) {
  return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

std::u16string Utf16(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  bytes.copy(reinterpret_cast<char*>(out.data()), out.size() * 2);
  return out;
}

size_t OneByte(std::string_view) { return 1; }

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xE000; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// A character outside the code page is one UTF-16 unit, or two for a surrogate pair.
size_t Utf16Character(std::string_view rest) {
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(rest[i]) |
                                 static_cast<unsigned char>(rest[i + 1]) << 8);
  };
  if (rest.size() >= 4 && IsHighSurrogate(unit(0)) && IsLowSurrogate(unit(2))) return 4;
  return 2;
}

constexpr std::string_view kUtf16Replacement("\xFD\xFF", 2);  // U+FFFD, little-endian
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Code page 949 is ASCII below 0x80, and most texts crossing the boundary (names, numbers,
// Base64) are nothing else: those are copied unit for unit without opening a converter.
template <typename Char>
bool IsAscii(std::basic_string_view<Char> text) {
  for (const Char c : text)
    if (static_cast<std::make_unsigned_t<Char>>(c) >= 0x80) return false;
  return true;
}

// The code page 949 bytes of every UTF-16 unit outside the surrogates, as the converter gives
// them, asked once per process: walking a table is several times faster than iconv on Korean
// text, and the answers cannot differ from the converter's. An entry up to 0xFF is one byte,
// above it a lead and a trail byte; 0 marks a character that the code page cannot hold.
class EncodeTable {
 public:
  EncodeTable() {
    // Every unit followed by a line feed, in one conversion that leaves out what the code page
    // cannot hold: no character but U+000A becomes the byte 0x0A, so the output splits back
    // into one answer per unit, empty for a character left out.
    std::u16string units;
    for (char32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
      if (IsSurrogate(static_cast<char16_t>(unit))) continue;
      units += static_cast<char16_t>(unit);
      units += u'\n';
    }
    Converter converter("CP949//IGNORE", "UTF-16LE");
    const std::string answers = converter.RunLeavingOut(Bytes(units), units.size() * 2);
    std::size_t at = 0;
    for (std::size_t i = 0; i < units.size(); i += 2) {
      const std::size_t end = answers.find('\n', at);
      if (end == std::string::npos) throw std::runtime_error("code page 949 table is short");
      codes_[units[i]] = Code(std::string_view(answers).substr(at, end - at));
      at = end + 1;
    }
    for (char16_t unit = 0; unit < 0x80; ++unit) codes_[unit] = unit;
  }

  std::uint16_t operator[](char16_t unit) const { return codes_[unit]; }

 private:
  static std::uint16_t Code(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.empty()) return 0;
    if (bytes.size() == 1) return byte(0);
    if (bytes.size() == 2 && byte(0) >= 0x80) return static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    throw std::runtime_error("code page 949 answer longer than a character");
  }

  std::array<std::uint16_t, 0x10000> codes_{};
};

}  // namespace

std::string ToCp949(std::u16string_view utf16) {
  if (IsAscii(utf16)) return std::string(utf16.begin(), utf16.end());
  static const EncodeTable table;
  std::string out(utf16.size() * 2, '\0');  // no character takes more than two bytes
  char* at = out.data();
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    const std::uint16_t code = IsSurrogate(unit) ? 0 : table[unit];
    if (code > 0xFF) {
      *at++ = static_cast<char>(code >> 8);
      *at++ = static_cast<char>(code & 0xFF);
    } else if (code != 0 || unit == 0) {
      *at++ = static_cast<char>(code);
    } else {
      // A surrogate pair is one character the code page does not have; a lone half is one too.
      if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) ++i;
      *at++ = '?';
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::u16string FromCp949(std::string_view cp949) {
  if (IsAscii(cp949)) return std::u16string(cp949.begin(), cp949.end());
  thread_local Converter converter("UTF-16LE", "CP949");
  return Utf16(converter.Run(cp949, kUtf16Replacement, OneByte));
}

std::string Utf8ToCp949(std::string_view utf8) {
  thread_local Converter converter("CP949", "UTF-8");
  return converter.Run(utf8, "?", OneByte);
}

std::string Cp949ToUtf8(std::string_view cp949) {
  thread_local Converter converter("UTF-8", "CP949");
  return converter.Run(cp949, kUtf8Replacement, OneByte);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  if (IsAscii(utf8)) return std::u16string(utf8.begin(), utf8.end());
  thread_local Converter converter("UTF-16LE", "UTF-8");
  return Utf16(converter.Run(utf8, kUtf16Replacement, OneByte));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  if (IsAscii(utf16)) return std::string(utf16.begin(), utf16.end());
  thread_local Converter converter("UTF-8", "UTF-16LE");
  return converter.Run(Bytes(utf16), kUtf8Replacement, Utf16Character);
}

}  // namespace text
