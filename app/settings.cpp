#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/app_messages.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

constexpr std::string_view kWorkingDirKey = "sWorkingDir";
// A settings file holds one short line; anything far larger is not one and reads as none,
// so a stray huge file cannot make a start-up read it all.
constexpr std::uintmax_t kMaxSettingsFileSize = 1 << 20;

// ---- Names -------------------------------------------------------------------------------

// name made absolute from currentDir and cleaned: no "." or ".." components, no doubled or
// trailing slashes ("/.." stays "/").
std::string CleanPath(const std::string& name, const std::string& currentDir) {
  const std::string absolute = !name.empty() && name[0] == '/' ? name : currentDir + "/" + name;
  std::vector<std::string_view> parts;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (const std::string_view part : parts) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

std::vector<std::string> UserSettingsFiles() {
  std::error_code error;
  const std::string currentDir = std::filesystem::current_path(error).string();
  return WorkingDirSettingsFiles(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"),
                                 std::getenv("XDG_CONFIG_DIRS"), currentDir);
}

// ---- Text ----------------------------------------------------------------------------------

// UTF-8 decoding that keeps its state between pieces, as the settings class decodes a value
// piece by piece between its escapes: a byte that does not start a complete, valid sequence
// becomes U+FFFD and decoding goes on at the next byte; a sequence cut off at the end of a
// piece waits for the next piece, and one still incomplete at the end is dropped.
class TUtf8Decoder {
 public:
  void Decode(std::string_view bytes, std::u16string& out) {
    FPending.append(bytes);
    std::size_t i = 0;
    while (i < FPending.size()) {
      const auto lead = static_cast<std::uint8_t>(FPending[i]);
      if (lead < 0x80) {
        out += static_cast<char16_t>(lead);
        ++i;
        continue;
      }
      std::size_t length = 0;
      std::uint32_t code = 0;
      std::uint32_t minimum = 0;
      std::uint8_t low = 0x80;
      std::uint8_t high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, minimum = 0x80;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, minimum = 0x800;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
      }
      bool valid = length != 0;
      std::size_t j = 1;
      for (; valid && j < length && i + j < FPending.size(); ++j) {
        const auto next = static_cast<std::uint8_t>(FPending[i + j]);
        const std::uint8_t from = j == 1 ? low : 0x80;
        const std::uint8_t to = j == 1 ? high : 0xBF;
        if (next < from || next > to) valid = false;
        code = (code << 6) | (next & 0x3Fu);
      }
      if (valid && j < length) break;  // cut off: wait for more
      if (!valid || code < minimum) {
        out += u'\uFFFD';
        ++i;
        continue;
      }
      if (code >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(code);
      }
      i += length;
    }
    FPending.erase(0, i);
  }

 private:
  std::string FPending;
};

std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string text;
  TUtf8Decoder().Decode(bytes, text);
  return text;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 to UTF-8; a surrogate without its partner becomes '?', as Qt converts it.
std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                          (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += '?';
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Reading the INI file -------------------------------------------------------------------

// One logical line of the file: [Start, Start + Length) of the data, Equals the position of
// its first '=' outside quotes (npos when there is none).
struct TIniLine {
  std::size_t Start = 0;
  std::size_t Length = 0;
  std::size_t Equals = std::string_view::npos;
};

// The next logical line from pos on. Leading white space is skipped; a line starting with
// ';' is a comment; a quoted part may span lines; a backslash keeps the next character
// (a line break included) in the line; an unquoted ';' ends the line.
std::optional<TIniLine> ReadIniLine(std::string_view data, std::size_t& pos) {
  TIniLine line;
  bool inQuotes = false;
  std::size_t start = pos;
  while (start < data.size() && IsAsciiSpace(data[start])) ++start;
  std::size_t i = start;
  while (i < data.size()) {
    const char ch = data[i++];
    if (ch == '=') {
      if (!inQuotes && line.Equals == std::string_view::npos) line.Equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!inQuotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < data.size()) {
        const char escaped = data[i++];
        if (i < data.size()) {
          const char next = data[i];
          if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else if (ch == ';') {
      if (i == start + 1) {
        while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < data.size() && IsAsciiSpace(data[i])) ++i;
        start = i;
        line.Equals = std::string_view::npos;
      } else if (!inQuotes) {
        --i;
        break;
      }
    }
  }
  pos = i;
  line.Start = start;
  line.Length = i - start;
  if (line.Length == 0) return std::nullopt;
  return line;
}

// A key of the file as the settings class reads it: '\' stands for '/', "%XX" and
// "%UXXXX" for the character of that hexadecimal code.
std::u16string UnescapedKey(std::string_view key) {
  const std::u16string decoded = DecodeUtf8(key);
  std::u16string result;
  std::size_t i = 0;
  while (i < decoded.size()) {
    const char16_t ch = decoded[i];
    if (ch == u'\\') {
      result += u'/';
      ++i;
      continue;
    }
    if (ch != u'%' || i + 1 == decoded.size()) {
      result += ch;
      ++i;
      continue;
    }
    std::size_t first = i + 1;
    std::size_t digits = 2;
    if (decoded[first] == u'U') ++first, digits = 4;
    std::uint32_t value = 0;
    bool ok = first + digits <= decoded.size();
    for (std::size_t k = 0; ok && k < digits; ++k) {
      const int digit = HexValue(decoded[first + k]);
      ok = digit >= 0;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (!ok) {
      result += u'%';
      ++i;
      continue;
    }
    result += static_cast<char16_t>(value);
    i = first + digits;
  }
  return result;
}

// A value as the settings class unescapes it: white space before it and (outside quotes)
// after it goes, quotes group, backslash escapes (\a \b \f \n \r \t \v \" \? \' \\, \x with
// hexadecimal and \ with octal digits, a line break continuing the line) stand for their
// characters, and an unquoted comma makes the value a list (reported through isList).
std::u16string UnescapedValue(std::string_view str, bool& isList) {
  std::u16string result;
  TUtf8Decoder decoder;
  isList = false;
  bool inQuotes = false;
  bool currentIsQuoted = false;
  std::size_t i = 0;
  std::size_t chopLimit = 0;
  const auto chopTrailingSpaces = [&] {
    while (result.size() > chopLimit && (result.back() == u' ' || result.back() == u'\t')) {
      result.pop_back();
    }
  };
  const auto skipSpaces = [&] {
    while (i < str.size() && (str[i] == ' ' || str[i] == '\t')) ++i;
    chopLimit = result.size();
  };
  skipSpaces();
  while (i < str.size()) {
    const char ch = str[i];
    if (ch == '\\') {
      ++i;
      // A backslash ending the file ends the value as it stands, blanks and all.
      if (i >= str.size()) return result;
      const char code = str[i++];
      static constexpr std::string_view kEscapeCodes = "abfnrtv\"?'\\";
      static constexpr std::string_view kEscaped = "\a\b\f\n\r\t\v\"?'\\";
      if (const std::size_t k = kEscapeCodes.find(code); k != std::string_view::npos) {
        result += static_cast<char16_t>(kEscaped[k]);
        chopLimit = result.size();
        continue;
      }
      if (code == 'x' || (code >= '0' && code <= '7')) {
        const bool hex = code == 'x';
        if (hex && (i >= str.size() || HexValue(static_cast<char16_t>(str[i])) < 0)) {
          chopLimit = result.size();
          continue;
        }
        // The code wraps at 16 bits, as the class keeps it in one UTF-16 unit.
        char16_t value = hex ? 0 : static_cast<char16_t>(code - '0');
        while (i < str.size()) {
          const int digit = hex ? HexValue(static_cast<char16_t>(str[i]))
                                : (str[i] >= '0' && str[i] <= '7' ? str[i] - '0' : -1);
          if (digit < 0) break;
          value = static_cast<char16_t>((value << (hex ? 4 : 3)) + digit);
          ++i;
        }
        result += value;
        chopLimit = result.size();
        continue;
      }
      if (code == '\n' || code == '\r') {
        if (i < str.size() && (str[i] == '\n' || str[i] == '\r') && str[i] != code) ++i;
      }
      // Any other escaped character is dropped.
      chopLimit = result.size();
      continue;
    }
    if (ch == '"') {
      ++i;
      currentIsQuoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) skipSpaces();
      continue;
    }
    if (ch == ',' && !inQuotes) {
      if (!currentIsQuoted) chopTrailingSpaces();
      isList = true;
      result.clear();
      currentIsQuoted = false;
      ++i;
      skipSpaces();
      continue;
    }
    std::size_t j = i + 1;
    while (j < str.size() && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
    decoder.Decode(str.substr(i, j - i), result);
    i = j;
  }
  if (!currentIsQuoted) chopTrailingSpaces();
  return result;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text of an unescaped value: "@@..." stands for "@...", "@String(...)" for its
// contents, "@ByteArray(...)" for its bytes read as UTF-8; the other "@Name(...)" forms hold
// values of other types, which read as the empty text.
std::string ValueText(std::u16string_view value) {
  if (StartsWith(value, u"@") && !value.empty() && value.back() == u')') {
    if (StartsWith(value, u"@ByteArray(")) {
      std::string bytes;
      for (const char16_t unit : value.substr(11, value.size() - 12)) {
        bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
      }
      return EncodeUtf8(DecodeUtf8(bytes));
    }
    if (StartsWith(value, u"@String(")) return EncodeUtf8(value.substr(8, value.size() - 9));
    for (const std::u16string_view other :
         {u"@Variant(", u"@DateTime(", u"@Rect(", u"@Size(", u"@Point("}) {
      if (StartsWith(value, other)) return {};
    }
    if (value == u"@Invalid()") return {};
  }
  if (StartsWith(value, u"@@")) value.remove_prefix(1);
  return EncodeUtf8(value);
}

// Where a key stands in the [General] section of an INI file (also before any section
// header; a section that appears twice counts as one).
struct TGeneralKeyLines {
  // Each line that sets the key, in file order: [Start, End) of the data, and where its
  // value starts.
  struct TLine {
    std::size_t Start, End, Value;
  };
  std::vector<TLine> Lines;
  // The end of the first [General] header, when there is one.
  std::optional<std::size_t> AfterHeader;
};

TGeneralKeyLines FindGeneralKeyLines(std::string_view data, std::string_view key) {
  const std::u16string wantedKey = DecodeUtf8(key);
  TGeneralKeyLines found;
  const std::size_t offset = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  const std::string_view body = data.substr(offset);
  bool inGeneral = true;
  std::size_t pos = 0;
  while (const auto line = ReadIniLine(body, pos)) {
    const std::string_view text = body.substr(line->Start, line->Length);
    const std::size_t end = offset + line->Start + line->Length;
    if (text[0] == '[') {
      const std::size_t close = text.find(']');
      std::string name(Trimmed(
          text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      inGeneral = name == "general";
      if (inGeneral && !found.AfterHeader) found.AfterHeader = end;
      continue;
    }
    if (!inGeneral || line->Equals == std::string_view::npos) continue;
    const std::size_t equals = line->Equals - line->Start;
    if (UnescapedKey(Trimmed(text.substr(0, equals))) == wantedKey) {
      found.Lines.push_back({offset + line->Start, end, offset + line->Equals + 1});
    }
  }
  return found;
}

// The key's value in the [General] section of data; the last of several wins.
std::optional<std::string> FindGeneralValue(std::string_view data, std::string_view key) {
  const TGeneralKeyLines found = FindGeneralKeyLines(data, key);
  if (found.Lines.empty()) return std::nullopt;
  const TGeneralKeyLines::TLine& last = found.Lines.back();
  bool isList = false;
  const std::u16string value =
      UnescapedValue(data.substr(last.Value, last.End - last.Value), isList);
  return isList ? std::string() : ValueText(value);
}

std::optional<std::string> ReadSettingsFile(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileSize) {
    return std::nullopt;
  }
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || data.size() > kMaxSettingsFileSize) return std::nullopt;
  return data;
}

// ---- Writing ---------------------------------------------------------------------------------

// A text as the settings class writes it, so that it reads it back unchanged: a leading '@'
// doubled (a text holding a NUL character goes inside "@String(...)" instead), '"' and '\' escaped,
// control characters as \a \b \f \n \r \t \v or \x codes (a hexadecimal digit right after a \x code
// escaped too), other characters as UTF-8, and the whole quoted when it holds ';', ',' or '=' or
// starts or ends with a blank.
std::string EscapedValue(const std::string& text) {
  // The text as the window passed it on, bytes that are not UTF-8 becoming U+FFFD; the
  // added end makes a sequence cut off at the end one of them too.
  std::u16string value = DecodeUtf8(text + '\0');
  value.pop_back();
  if (value.find(u'\0') != std::u16string::npos) {
    value = u"@String(" + value + u")";
  } else if (StartsWith(value, u"@")) {
    value.insert(value.begin(), u'@');
  }
  std::string result;
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  const auto hexCode = [&result](char16_t unit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
      digits.insert(digits.begin(), kDigits[unit % 16]);
      unit = static_cast<char16_t>(unit / 16);
    } while (unit != 0);
    result += "\\x" + digits;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t unit = value[i];
    if (unit == u';' || unit == u',' || unit == u'=') needsQuotes = true;
    if (escapeNextIfDigit && HexValue(unit) >= 0) {
      hexCode(unit);
      continue;
    }
    escapeNextIfDigit = false;
    static constexpr std::u16string_view kControls = u"\a\b\f\n\r\t\v";
    static constexpr std::string_view kCodes = "abfnrtv";
    if (unit == 0) {
      result += "\\0";
      escapeNextIfDigit = true;
    } else if (const std::size_t k = kControls.find(unit); k != std::u16string_view::npos) {
      result += '\\';
      result += kCodes[k];
    } else if (unit == u'"' || unit == u'\\') {
      result += '\\';
      result += static_cast<char>(unit);
    } else if (unit <= 0x1F) {
      hexCode(unit);
      escapeNextIfDigit = true;
    } else {
      // A surrogate pair goes out as one character.
      const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < value.size() &&
                        value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF;
      result += EncodeUtf8(std::u16string_view(value).substr(i, pair ? 2 : 1));
      if (pair) ++i;
    }
  }
  if (needsQuotes || (!result.empty() && (result.front() == ' ' || result.back() == ' '))) {
    result = '"' + result + '"';
  }
  return result;
}

// data with the key's line of the [General] section set to line: the first of the key's
// lines replaced, any further ones removed; without one, the line goes right after the
// [General] header, or with a header of its own in front of everything else.
std::string WithGeneralLine(std::string_view data, std::string_view key, const std::string& line) {
  const TGeneralKeyLines found = FindGeneralKeyLines(data, key);
  std::string result;
  if (found.Lines.empty()) {
    if (found.AfterHeader) {
      result.assign(data.substr(0, *found.AfterHeader));
      result += '\n';
      result += line;
      result += data.substr(*found.AfterHeader);
    } else {
      const std::size_t offset = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
      result.assign(data.substr(0, offset));
      result += "[General]\n" + line + "\n";
      if (data.size() > offset) result += '\n';
      result += data.substr(offset);
    }
    return result;
  }
  std::size_t copied = 0;
  for (std::size_t k = 0; k < found.Lines.size(); ++k) {
    result += data.substr(copied, found.Lines[k].Start - copied);
    if (k == 0) result += line;
    copied = found.Lines[k].End;
  }
  result += data.substr(copied);
  return result;
}

}  // namespace

std::vector<std::string> WorkingDirSettingsFiles(const char* home, const char* configHome,
                                                 const char* configDirs,
                                                 const std::string& currentDir) {
  const std::string appFile = std::string(app_msg::OrganizationName) + "/" +
                              std::string(app_msg::ApplicationName) + ".conf";
  const std::string orgFile = std::string(app_msg::OrganizationName) + ".conf";
  std::string userFolder;
  if (configHome != nullptr && configHome[0] != '\0') {
    userFolder = configHome;
  } else {
    userFolder =
        (home != nullptr && home[0] != '\0' ? CleanPath(home, currentDir) : "/") + "/.config";
  }
  std::vector<std::string> folders;
  if (configDirs == nullptr || configDirs[0] == '\0') {
    folders.push_back("/etc/xdg");
  } else {
    // Every entry counts, an empty one too (it stands for the root).
    std::string_view rest(configDirs);
    for (;;) {
      const std::size_t colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<std::string> files{CleanPath(userFolder + "/" + appFile, currentDir),
                                 CleanPath(userFolder + "/" + orgFile, currentDir)};
  for (const std::string& file : {appFile, orgFile}) {
    for (const std::string& folder : folders) {
      files.push_back(CleanPath(folder + "/" + file, currentDir));
    }
  }
  return files;
}

namespace {

TSettingsAccess& InstalledAccess() {
  static TSettingsAccess access;
  return access;
}

}  // namespace

void SetSettingsAccess(TSettingsAccess access) { InstalledAccess() = std::move(access); }

std::string TWorkingDirSettings::Read() const {
  if (const TSettingsAccess& access = InstalledAccess(); access.Read) return access.Read(FFileName);
  const std::vector<std::string> files =
      FFileName.empty() ? UserSettingsFiles() : std::vector<std::string>{FFileName};
  for (const std::string& file : files) {
    const auto data = ReadSettingsFile(file);
    if (!data) continue;
    if (auto value = FindGeneralValue(*data, kWorkingDirKey)) return *value;
  }
  return {};
}

void TWorkingDirSettings::Write(const std::string& workingDir) const {
  if (const TSettingsAccess& access = InstalledAccess(); access.Write) {
    access.Write(FFileName, workingDir);
    return;
  }
  const std::string fileName = FFileName.empty() ? UserSettingsFiles().front() : FFileName;
  const std::string line = std::string(kWorkingDirKey) + "=" + EscapedValue(workingDir);
  const std::string text =
      WithGeneralLine(ReadSettingsFile(fileName).value_or(std::string()), kWorkingDirKey, line);
  try {
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    SaveFileAtomically(fileName, [&text](TStream& stream) {
      stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    });
  } catch (const std::filesystem::filesystem_error&) {
    RaiseAppError(app_msg::CannotWriteSettings, {fileName});
  } catch (const Exception&) {
    RaiseAppError(app_msg::CannotWriteSettings, {fileName});
  }
}

}  // namespace tolvo
