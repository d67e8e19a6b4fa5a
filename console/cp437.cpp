// The screen's text in the encoding of the current locale and back.
#include <climits>
#include <cwchar>
#include <string>

#include "codepage/codepage.h"
#include "console/console.h"

std::string LocaleToCp437(const std::string& text) {
  std::string out;
  std::mbstate_t state{};
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // ASCII skips the decoder, so a zero byte within the text is copied instead of turning into
    // '?' below.
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    wchar_t wc = 0;
    size_t n = std::mbrtowc(&wc, text.data() + at, text.size() - at, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
      // A byte that is no character of the encoding, or one cut short.
      out += '?';
      // The state is unusable after a failure, so decoding restarts fresh one byte on: UTF-8 text
      // cut off after E2 82 gives two '?'.
      state = std::mbstate_t{};
      ++at;
      continue;
    }
    int code = UnicodeToCp437(static_cast<char32_t>(wc));
    // UTF-8 C3 A9 is U+00E9, code 0x82: two bytes in, one out.
    out += code > 0 ? static_cast<char>(code) : '?';
    at += n;
  }
  return out;
}

std::string Cp437ToLocale(const std::string& bytes) {
  std::string out;
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (unsigned char c : bytes) {
    // Control codes stay as bytes here, where Cp437ToUtf8 would turn them into glyphs.
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    size_t n = std::wcrtomb(buf, static_cast<wchar_t>(Cp437ToUnicode(c)), &state);
    if (n == static_cast<size_t>(-1)) {
      out += static_cast<char>(c);
      // A failed wcrtomb leaves the state unspecified for the next character.
      state = std::mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}
