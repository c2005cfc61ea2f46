/*
 * Turns vCard text into recipient candidates and writes recipients back out as vCard 4.0. Reading
 * goes in layers: chunks from the source become physical lines, these are unfolded into logical
 * lines with one line of look-ahead, and the reader collects the properties of one card per call.
 * Property values stay backslash-escaped until the candidate is built, because they must be split
 * at their separators first. Cards that are damaged or cut short still come out, flagged, so that
 * they can be refused by line and name. Writer and reader share one convention: a card shaped like
 * the export's own is marked exact and keeps its stored blanks.
 */
#include "recipients/internal/vcard.h"

#include <algorithm>
#include <cctype>

#include "recipients/internal/label_text.h"
#include "recipients/internal/shown_text.h"

namespace parcelo::recipients {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text. Callers that trim a temporary copy the view into a
// string within the same statement.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether `line` is `what` ("BEGIN:VCARD"), in any case, after any group ("home.").
bool is(std::string_view line, std::string_view what) {
  std::string u = upper(trim(line));
  // The dot counts only before the colon, so "item1.END:VCARD" matches while a dot inside a value
  // is left alone.
  if (size_t dot = u.find('.'); dot != std::string::npos && dot < u.find(':')) u.erase(0, dot + 1);
  return u == what;
}

// Splits at `sep` outside double quotes.
std::vector<std::string_view> split_unquoted(std::string_view s, char sep) {
  // The parts are views into `s`, with their quotes kept. There is at least one part even for
  // empty input, so callers may use the first without a check.
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (s[i] == sep && !quoted) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Splits at `sep` where no backslash escapes it; the parts stay escaped.
std::vector<std::string> split_escaped(std::string_view s, char sep) {
  // Starts with one empty part, so the first element exists for empty input too. An escape is
  // copied as a pair for unescape() to resolve later: `a\;b;c` gives `a\;b` and `c`.
  std::vector<std::string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.back() += s[i];
      out.back() += s[++i];
    } else if (s[i] == sep) {
      out.emplace_back();
    } else {
      out.back() += s[i];
    }
  }
  return out;
}

// Must run after splitting, since it makes an escaped separator look like a real one. A backslash
// at the end or before a character not listed here is kept as it stands.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n' || c == 'N') {
      out += '\n';
    } else if (c == ',' || c == ';' || c == '\\' || c == ':') {
      out += c;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Works on bytes, not characters: "=C3=A9" becomes the two bytes C3 A9, which still need decoding.
// A '=' without two hex digits after it is copied unchanged.
std::string quoted_printable(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::string dummy;
  // Success of the decoding is not enough: undecodable bytes show up as markers in the text, so
  // both are tested.
  return decode_bytes(s, "UTF-8", dummy).ok() && dummy.find(kInvalidMarker) == std::string::npos;
}

// Compares exactly. parse() stores types in lower case, so the words passed in must be lower case
// too.
bool has(const std::vector<std::string>& types, std::initializer_list<std::string_view> any) {
  for (const std::string& t : types)
    for (std::string_view a : any)
      if (t == a) return true;
  return false;
}

void add_lines(std::vector<std::string>& lines, std::string text) {
  // QUOTED-PRINTABLE values carry the line breaks of the sender's system.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  // With the pairs already reduced to '\n', a '\r' that is left is a line break of its own.
  std::replace(text.begin(), text.end(), '\r', '\n');
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
}

// Lower first; -1: not to be used at all.
int address_rank(const VcardProperty& p) {
  // The order of the tests decides for mixed types: home with pref ranks 3, not 1, so a preferred
  // home address still comes after one without a type.
  if (has(p.types, {"work"})) return 0;
  if (has(p.types, {"home"})) return 3;
  if (has(p.types, {"pref"})) return 1;
  return 2;
}

int phone_rank(const VcardProperty& p) {
  // Tested first, so that a number typed both work and fax is dropped rather than ranked 0.
  // Likewise pref counts only when none of the types above it is present.
  if (has(p.types, {"fax", "pager", "textphone"})) return -1;
  if (has(p.types, {"work"})) return 0;
  if (has(p.types, {"home"})) return 4;
  if (has(p.types, {"cell", "mobile", "iphone"})) return 3;
  if (has(p.types, {"pref"})) return 1;
  return 2;
}

// Returns a pointer into `card`, good only while its properties are unchanged, or null when
// nothing usable is found.
const VcardProperty* best(const VcardCard& card, std::string_view name,
                          int (*rank)(const VcardProperty&)) {
  const VcardProperty* chosen = nullptr;
  int chosen_rank = 1 << 30;
  for (const VcardProperty& p : card.properties) {
    if (p.name != name) continue;
    const int r = rank(p);
    // The strict comparison keeps the earlier property when ranks are equal. Blank values are
    // passed over, so an empty work number does not hide a filled one.
    if (r >= 0 && r < chosen_rank && !trim(p.value).empty()) {
      chosen = &p;
      chosen_rank = r;
    }
  }
  return chosen;
}

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A bare ',' or ';' would be read back as a separator, and a bare backslash as the start of an
    // escape.
    if (c == '\\' || c == ',' || c == ';') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// A content line folded at 75 bytes, never inside a UTF-8 sequence.
void append_line(std::string& out, std::string_view line) {
  size_t limit = 75;
  while (line.size() > limit) {
    // `line` is longer than `limit` here, so line[cut] exists. If it is a continuation byte, the
    // cut moves back to the start of that character, at most three bytes in valid UTF-8.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    // The blank that opens a continuation line counts towards its 75 bytes. An ASCII line of 200
    // bytes is written as 75, 74 and 51 bytes of text.
    limit = 74;
  }
  out.append(line);
  out += "\r\n";
}

}  // namespace

// Gives the next line without its line end, which may be CR, LF or CRLF. A last line with no line
// end is still delivered; false means that nothing was left.
bool VcardReader::physical(std::string& line, int64_t& number) {
  line.clear();
  bool got = false;
  for (;;) {
    if (pos_ == buf_.size()) {
      if (eof_) {
        buf_.clear();
        pos_ = 0;
        return got;
      }
      if (const Status st = src_.next(buf_); !st.ok()) {
        // Running out of data is the normal end. Another failure is kept in read_, and next()
        // reports it once the lines already read are used up.
        if (st.code() != Code::kRecordNotAvailable) read_ = st;
        eof_ = true;
        buf_.clear();
        pos_ = 0;
        return got;
      }
      pos_ = 0;
    }
    // A CRLF may be split between two chunks, so the CR is remembered across reads and calls. The
    // LF is skipped before a line is counted, or it would pass for an empty line and shift the
    // numbers.
    if (after_cr_) {
      after_cr_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    if (!got) {
      got = true;
      number = ++line_;
    }
    const size_t end = buf_.find_first_of("\r\n", pos_);
    const size_t stop = end == std::string::npos ? buf_.size() : end;
    // Text beyond kLineCap is dropped, but the scan still runs to the line end, so the following
    // line starts in the right place.
    if (line.size() < kLineCap)
      line.append(buf_, pos_, std::min(stop - pos_, kLineCap - line.size()));
    pos_ = stop;
    if (end != std::string::npos) {
      after_cr_ = buf_[pos_] == '\r';
      ++pos_;
      return true;
    }
  }
}

// Whether a line is complete shows only in the one after it. That line is read into ahead_ and,
// when it starts a new logical line, kept there with pending_ set for the next call. `number` is
// that of the first physical line.
bool VcardReader::logical(std::string& line, int64_t& number) {
  auto invalid = [&](const std::string& l) {
    return src_.saw_invalid() && l.find(kInvalidMarker) != std::string::npos;
  };
  if (!pending_) {
    if (!physical(ahead_, ahead_number_)) return false;
    ahead_invalid_ = invalid(ahead_);
  }
  line = std::move(ahead_);
  number = ahead_number_;
  line_invalid_ = ahead_invalid_;
  pending_ = false;
  auto quoted_printable_value = [&] {
    const size_t colon = line.find(':');
    return colon != std::string::npos &&
           upper(std::string_view(line).substr(0, colon)).find("QUOTED-PRINTABLE") !=
               std::string::npos;
  };
  while (physical(ahead_, ahead_number_)) {
    ahead_invalid_ = invalid(ahead_);
    // A quoted-printable value goes on after a closing '=' even when the next line has no leading
    // blank. The parameters are checked as well, since a plain value may end in '='.
    const bool soft_break = !line.empty() && line.back() == '=' && quoted_printable_value();
    const bool folded = !ahead_.empty() && (ahead_[0] == ' ' || ahead_[0] == '\t');
    if (!soft_break && !folded) {
      pending_ = true;
      break;
    }
    if (soft_break) line.pop_back();
    // A soft break takes the next line whole, its leading blank being part of the value; folding
    // drops the one blank that marks it. The test comes before the append, so the result stays
    // below twice kLineCap.
    if (line.size() < kLineCap) line.append(ahead_, soft_break ? 0 : 1);
    line_invalid_ = line_invalid_ || ahead_invalid_;
  }
  return true;
}

// Adds one logical line to `card`. False means that it has no colon to end the name; next()
// ignores this, so such a line is skipped.
bool VcardReader::parse(const std::string& line, VcardCard& card) {
  // The first colon outside quoted parameter values ends the name.
  size_t colon = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return false;
  const std::string_view head(line.data(), colon);
  const std::string_view raw = std::string_view(line).substr(colon + 1);
  std::vector<std::string_view> parts = split_unquoted(head, ';');
  std::string name = upper(trim(parts[0]));
  // Drops the group: "ITEM1.ADR" becomes "ADR".
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  if (name == "VERSION") {
    card.version = trim(raw);
    return true;
  }
  if (name != "FN" && name != "N" && name != "ORG" && name != "ADR" && name != "TEL") {
    // The count alone is kept. It tells own_card() that the card holds more than the export
    // writes.
    ++card.others;
    return true;
  }

  VcardProperty p;
  p.name = name;
  std::string encoding, charset;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string_view param = trim(parts[i]);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) {
      const std::string word = upper(param);
      if (word == "QUOTED-PRINTABLE" || word == "BASE64" || word == "B" || word == "8BIT" ||
          word == "7BIT") {
        encoding = word;
      } else {
        // Without a '=', a parameter is a type unless it names an encoding: "TEL;WORK;FAX" gives
        // the types work and fax.
        p.types.push_back(lower(param));
      }
      continue;
    }
    const std::string key = upper(trim(param.substr(0, eq)));
    std::string_view value = trim(param.substr(eq + 1));
    if (key == "TYPE") {
      // Split twice because quotes may enclose a whole list: TYPE=work,"voice,cell" first gives
      // two items, and the second, once its quotes are off, gives voice and cell.
      for (std::string_view v : split_unquoted(value, ',')) {
        v = trim(v);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        for (std::string_view t : split_unquoted(v, ',')) p.types.push_back(lower(trim(t)));
      }
    } else if (key == "ENCODING") {
      encoding = upper(value);
    } else if (key == "CHARSET") {
      charset = std::string(value);
    } else if (key == "PREF") {
      // The number is not looked at: PREF=1 and PREF=50 count alike.
      p.types.push_back("pref");
    }
  }
  if (encoding == "BASE64" || encoding == "B") return true;
  if (encoding == "QUOTED-PRINTABLE") {
    const std::string bytes = quoted_printable(raw);
    // The bytes behind the =XX codes appear only now, so their character set is settled here: the
    // one named, else UTF-8 if they are valid in it, else fallback_.
    if (charset.empty()) charset = valid_utf8(bytes) ? "UTF-8" : fallback_;
    if (!decode_bytes(bytes, charset, p.value).ok()) {
      card.problem = "the card names an unknown character set, CHARSET=" + shown_text(charset);
      return true;
    }
    if (p.value.find(kInvalidMarker) != std::string::npos) card.invalid = true;
  } else {
    // Kept escaped and untrimmed; the functions that build the candidate split it first and then
    // unescape the parts.
    p.value = raw;
  }
  card.properties.push_back(std::move(p));
  return true;
}

// Gives one card per call, and kRecordNotAvailable when there are no more.
Status VcardReader::next(VcardCard& card) {
  card = VcardCard{};
  // The previous call may have stopped at this card's BEGIN line, which is already consumed; its
  // number was saved in card_line_.
  if (in_card_) card.line = card_line_;
  std::string line;
  int64_t number = 0;
  while (logical(line, number)) {
    if (is(line, "BEGIN:VCARD")) {
      const bool open = in_card_;
      in_card_ = true;
      card_line_ = number;
      if (open) {
        // A BEGIN inside an open card ends that card as unterminated and opens the next. For
        // BEGIN, FN:A, BEGIN, FN:B, END the first call returns A flagged and the second returns B
        // whole.
        card.unterminated = true;
        return {};
      }
      card.line = number;
      continue;
    }
    if (!in_card_) continue;
    if (is(line, "END:VCARD")) {
      in_card_ = false;
      return {};
    }
    // Set before parsing, so bad bytes in a property that is otherwise ignored mark the card too.
    if (line_invalid_) card.invalid = true;
    parse(line, card);
  }
  // A card cut short by a failed read is no card.
  if (!read_.ok()) return read_;
  if (!in_card_) return Status(Code::kRecordNotAvailable);
  // Closed here, so the card left open at the end of the file is returned once and the next call
  // reports the end.
  in_card_ = false;
  card.unterminated = true;
  return {};
}

namespace {

// FN, else N's given, additional and family names; a value with bytes not
// valid in the file's encoding is no name.
std::string card_name(const VcardCard& card) {
  for (const VcardProperty& p : card.properties) {
    if (p.name != "FN" || p.value.find(kInvalidMarker) != std::string::npos) continue;
    const std::string name(trim(unescape(p.value)));
    if (!name.empty()) return name;
  }
  std::string name;
  for (const VcardProperty& p : card.properties) {
    if (p.name != "N" || p.value.find(kInvalidMarker) != std::string::npos) continue;
    const std::vector<std::string> n = split_escaped(p.value, ';');
    // N holds family;given;additional, so "Doe;John;Q." becomes "John Q. Doe".
    for (size_t i : {size_t{1}, size_t{2}, size_t{0}}) {
      if (i >= n.size()) continue;
      const std::string part(trim(unescape(n[i])));
      if (part.empty()) continue;
      if (!name.empty()) name += ' ';
      name += part;
    }
    break;
  }
  return name;
}

// A card as the program's own export writes it: vCard 4.0 with FN, ORG,
// one work ADR and a work TEL, and nothing else.
bool own_card(const VcardCard& card) {
  // Must stay in step with append_vcard(): if the export gains a property or another address type,
  // its cards are no longer recognized here and lose their exact treatment.
  if (card.version != "4.0" || card.others > 0) return false;
  int adrs = 0;
  for (const VcardProperty& p : card.properties) {
    if (p.name == "N") return false;
    if (p.name == "ADR" && (++adrs > 1 || p.types != std::vector<std::string>{"work"}))
      return false;
  }
  return adrs == 1;
}

// `own`: a card of the program's own export, whose blanks are stored ones.
Address card_address(const VcardProperty& adr, bool lists, bool own) {
  Address a;
  for (const char* t : {"work", "home", "pref", "other"})
    if (has(adr.types, {t})) {
      a.label = std::string(t) == "pref" ? "preferred" : t;
      break;
    }
  std::vector<std::string> parts = split_escaped(adr.value, ';');
  // A short ADR is filled up with empty parts, so the fixed indexes below are valid.
  parts.resize(std::max<size_t>(parts.size(), 7));
  // Splitting comes before unescaping, so "1 Main St,Apt 4" makes two street lines and "1 Main
  // St\, Apt 4" makes one.
  for (const std::string& s : lists ? split_escaped(parts[2], ',') : std::vector{parts[2]})
    add_lines(a.street, unescape(s));
  add_lines(a.street, unescape(parts[1]));
  const std::string box(trim(unescape(parts[0])));
  if (!box.empty())
    a.street.push_back(lower(box).find("box") != std::string::npos ? box : "PO Box " + box);
  // Blanks in an own card belong to the stored value, so they are kept; in other cards they are
  // trimmed.
  auto value = [&](size_t i) {
    return own ? unescape(parts[i]) : std::string(trim(unescape(parts[i])));
  };
  a.city = value(3);
  a.state = value(4);
  a.zip = value(5);
  return a;
}

}  // namespace

// Clears `c` first, so one candidate can serve for card after card. With a refusal set, the fields
// after the name stay empty.
void card_candidate(const VcardCard& card, Candidate& c) {
  c.clear();
  c.line = card.line;
  const bool lists = card.version != "2.1";  // commas separate values from 3.0 on
  // A refused card is still reported by its name when one can be read.
  c.name = card_name(card);
  c.exact = own_card(card);
  if (card.invalid) {
    c.refusal = "the card has bytes that are not valid in the file's encoding";
    return;
  }
  if (card.unterminated) {
    c.refusal = "the card has no END:VCARD";
    return;
  }
  if (!card.problem.empty()) {
    c.refusal = card.problem;
    return;
  }
  for (const VcardProperty& p : card.properties) {
    if (p.name != "ORG") continue;
    const std::vector<std::string> org = split_escaped(p.value, ';');
    c.company = trim(unescape(org[0]));
    if (org.size() > 1) c.department = trim(unescape(org[1]));
    break;
  }
  // Every address in rank order (work first, home last); the first is preferred.
  std::vector<std::pair<int, const VcardProperty*>> adrs;
  for (const VcardProperty& p : card.properties)
    if (p.name == "ADR" && !trim(p.value).empty() &&
        p.value.find_first_not_of("; ") != std::string::npos)
      adrs.emplace_back(address_rank(p), &p);
  // Stable, so addresses of equal rank keep their order in the card.
  std::stable_sort(adrs.begin(), adrs.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 0; i < adrs.size(); ++i) {
    if (i == 0) {
      c.take_address(card_address(*adrs[i].second, lists, c.exact));
    } else {
      // These stand by for a first address that is incomplete: if the work address lacks a ZIP and
      // the home address has all its parts, the shaper takes the home address.
      c.other_addresses.push_back(card_address(*adrs[i].second, lists, c.exact));
    }
  }
  if (const VcardProperty* tel = best(card, "TEL", phone_rank)) {
    std::string number = unescape(tel->value);
    // "tel:+1-212-555-0100;ext=7" becomes "+1-212-555-0100". The prefix goes first, then whatever
    // follows the first ';'.
    if (lower(number.substr(0, 4)) == "tel:") {
      number.erase(0, 4);
      number = number.substr(0, number.find(';'));  // ;ext= and other URI parameters
    }
    c.phone = trim(number);
  }
}

void append_vcard(std::string& out, std::string_view name, std::string_view company,
                  std::string_view department, std::string_view street, std::string_view city,
                  std::string_view state, std::string_view zip, std::string_view phone) {
  out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  append_line(out, "FN:" + escape(name));
  if (!company.empty() || !department.empty())
    append_line(out,
                "ORG:" + escape(company) + (department.empty() ? "" : ";" + escape(department)));
  // The two empty parts before the street and the one after the ZIP make up the seven that
  // card_address() indexes. Escaping the street's commas brings it back as a single line.
  append_line(out, "ADR;TYPE=work:;;" + escape(street) + ";" + escape(city) + ";" + escape(state) +
                       ";" + escape(zip) + ";");
  // A phone that is not ten characters long is left out. The added "+1" does no harm on import,
  // where shape_phone() accepts eleven digits that start with 1 and keeps the last ten.
  if (phone.size() == 10) {
    append_line(out, "TEL;TYPE=work;VALUE=uri:tel:+1-" + std::string(phone.substr(0, 3)) + "-" +
                         std::string(phone.substr(3, 3)) + "-" + std::string(phone.substr(6)));
  }
  out += "END:VCARD\r\n";
}

}  // namespace parcelo::recipients
