/*
 * Turns the header of a CSV sheet into a plan of which column feeds which recipient field, then
 * reads rows through that plan. plan() reduces the headings to keys, matches them against a table
 * and numbered patterns, lets the --map choices override the result, and sorts sources so that the
 * lowest priority comes first. extract() takes the first filled source of a field, while a type
 * cell in the row can change the rank of a phone or an address. Columns are kept as indexes with
 * -1 for none, which cell() reads as an empty value. plan() has to run before extract(), unused()
 * and matches(), which all work from what it stored.
 */
#include "recipients/internal/columns.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "recipients/internal/failure.h"
#include "recipients/internal/shown_text.h"

namespace parcelo::recipients {
namespace {

// Priorities of phone sources and address groups, lowest first.
enum Priority : int {
  // Ranks a mapped phone or address before the others. Names, companies and departments known by
  // their heading can have 0 too, so apply_map() also puts a mapped source at the front of its
  // list.
  kMapped = 0,
  kWork = 1,
  kPlain = 2,
  kNumbered = 3,  // + the number, below kMobile
  // Numbered priorities are capped at kMobile - 1: number 1 gives 4, number 2 gives 5, and 4 or
  // more gives 7, so a numbered entry without a telling type still comes before mobile and home.
  kMobile = 8,
  kHome = 9,
  kOther = 11,
};

// kStreet to kZip must stay together and in the order of Part, because take_known() subtracts
// kStreet to get the index into an address's columns: kCity gives 5. A new target that is not part
// of an address needs its own case there.
enum class Target {
  kName,
  kFirst,
  kMiddle,
  kLast,
  kCompany,
  kDepartment,
  kPhone,
  kStreet,
  kStreet2,
  kStreet3,
  kExtended,
  kPoBox,
  kCity,
  kState,
  kZip,
  kIgnore,
};

struct Match {
  Target target;
  int priority;
};

// Headings of the common exports and of plain sheets, as heading_key()s.
const std::unordered_map<std::string, Match>& heading_table() {
  // Built on the first call and kept for later ones. emplace() leaves an existing key alone, so a
  // key entered twice keeps its earlier meaning.
  static const std::unordered_map<std::string, Match> table = [] {
    std::unordered_map<std::string, Match> t;
    auto add = [&](Target target, int priority, std::initializer_list<std::string_view> keys) {
      for (std::string_view k : keys) t.emplace(std::string(k), Match{target, priority});
    };
    add(Target::kName, 0,
        {"name", "fullname", "displayname", "contact", "contactname", "recipient", "recipientname",
         "attention", "attn", "shipto", "shiptoname"});
    add(Target::kFirst, 0, {"firstname", "givenname", "first", "forename"});
    add(Target::kMiddle, 0, {"middlename", "additionalname", "middle"});
    add(Target::kLast, 0, {"lastname", "familyname", "surname", "last"});
    add(Target::kCompany, 0,
        {"company", "companyname", "organization", "organisation", "org", "organizationname",
         "organisationname", "business", "businessname", "firm"});
    add(Target::kDepartment, 0,
        {"department", "dept", "organizationdepartment", "organisationdepartment", "division",
         "floor", "deptfloor", "departmentfloor", "mailstop"});

    add(Target::kPhone, kPlain,
        {"phone", "telephone", "tel", "phonenumber", "telephonenumber", "primaryphone",
         "companymainphone", "mainphone", "phoneno"});
    add(Target::kPhone, kWork,
        {"businessphone", "workphone", "officephone", "businesstelephone", "worktelephone"});
    // kWork + 1 is 2, the same as kPlain, so between this heading and a plain "phone" the column
    // further left wins.
    add(Target::kPhone, kWork + 1, {"businessphone2"});
    add(Target::kPhone, kMobile, {"mobilephone", "mobile", "cell", "cellphone", "mobilenumber"});
    add(Target::kPhone, kHome, {"homephone", "hometelephone"});
    add(Target::kPhone, kHome + 1, {"homephone2"});
    add(Target::kPhone, kOther, {"otherphone"});

    add(Target::kStreet, kPlain,
        {"street", "streetaddress", "address", "address1", "addressline1", "street1", "streetline1",
         "addr1", "addr", "mailingaddress"});
    // "address2" means a second line here. Since match() asks the table first, only longer keys
    // such as "address2street" are taken as parts of a numbered address.
    add(Target::kStreet2, kPlain,
        {"address2", "addressline2", "street2", "streetline2", "addr2", "suite", "apt",
         "apartment"});
    add(Target::kStreet3, kPlain, {"address3", "addressline3", "street3", "addr3"});
    add(Target::kCity, kPlain, {"city", "town", "locality", "citytown"});
    add(Target::kState, kPlain,
        {"state", "province", "region", "stateprovince", "stateorprovince"});
    add(Target::kZip, kPlain,
        {"zip", "zipcode", "postalcode", "postcode", "zippostalcode", "postal", "postalzipcode",
         "zipcodepostalcode"});

    // Outlook and Thunderbird: a group of columns per kind of address.
    const struct {
      std::string_view prefix;
      int priority;
    } groups[] = {{"business", kWork}, {"work", kWork}, {"home", kHome}, {"other", kOther}};
    const struct {
      std::string_view suffix;
      Target target;
    } parts[] = {{"street", Target::kStreet},    {"street2", Target::kStreet2},
                 {"street3", Target::kStreet3},  {"address", Target::kStreet},
                 {"address2", Target::kStreet2}, {"address3", Target::kStreet3},
                 {"pobox", Target::kPoBox},      {"postofficebox", Target::kPoBox},
                 {"city", Target::kCity},        {"state", Target::kState},
                 {"postalcode", Target::kZip},   {"zipcode", Target::kZip},
                 {"zip", Target::kZip},          {"countryregion", Target::kIgnore}};
    // Each prefix is joined with each suffix: "home" and "postalcode" give "homepostalcode" at
    // kHome. The shared priority is what later gathers the home columns into one address group.
    for (const auto& g : groups)
      for (const auto& p : parts)
        t.emplace(std::string(g.prefix) + std::string(p.suffix), Match{p.target, g.priority});
    return t;
  }();
  return table;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// "address2street" -> 2 and "street"; 0 when `key` is not `stem` N `rest`.
int numbered(std::string_view key, std::string_view stem, std::string_view& rest) {
  if (!starts_with(key, stem)) return 0;
  size_t i = stem.size();
  int n = 0;
  // The bound keeps a long run of digits from overflowing n: "phone12345" stops at 1234 and leaves
  // "5" in `rest`.
  while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])) && n < 1000)
    n = n * 10 + (key[i++] - '0');
  // No digit came after the stem, so plain "phone" is not numbered. A number of 0 also reads as no
  // match to the callers, since 0 is what they test for.
  if (i == stem.size()) return 0;
  rest = key.substr(i);
  return n;
}

// Numbered telephone headings: "phone1", "Phone 1 - Value", "Telephone 2",
// "Phone Number 3 Type".
int phone_number(std::string_view key, std::string_view& rest) {
  // A digit must follow the stem directly, so "phonenumber3type" fails on "phone" and matches
  // "phonenumber", giving 3 and "type".
  for (std::string_view stem : {"phonenumber", "telephonenumber", "telephone", "phone", "tel"})
    if (int n = numbered(key, stem, rest)) return n;
  return 0;
}

// The first of Google's " ::: " separated values.
std::string_view first_value(std::string_view v) {
  // Looked for by its colons, which plain values seldom have (blanks they all have).
  for (size_t at = v.find(':'); at != std::string_view::npos; at = v.find(':', at + 1))
    if (at > 0 && v.substr(at - 1, 5) == " ::: ") return v.substr(0, at - 1);
  return v;
}

// The view points into the row's own text and lasts only as long as that. A column of -1, or one
// past the end of a short row, gives an empty view, so callers need no check of their own.
std::string_view cell(const CsvRow& row, int col) {
  if (col < 0 || static_cast<size_t>(col) >= row.fields.size()) return {};
  return first_value(row.fields[static_cast<size_t>(col)]);
}

// True for an empty value as well, which makes an absent column and one holding only blanks count
// the same.
bool blank(std::string_view v) {
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Appends one entry per line of a multi-line cell and drops blank lines, so "12 Main St\n\nFloor
// 3" adds two entries and an empty cell adds none.
void add_lines(std::vector<std::string>& lines, std::string_view v) {
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find('\n', start);
    if (end == std::string_view::npos) end = v.size();
    const std::string_view line = v.substr(start, end - start);
    if (!blank(line)) lines.emplace_back(line);
    start = end + 1;
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Keeps only letters and digits, in lower case, so "Address 1 - Street" and "address1street" give
// the same key. A heading with neither gives an empty key.
std::string heading_key(const std::string& heading) {
  std::string key;
  for (char c : heading)
    if (std::isalnum(static_cast<unsigned char>(c)))
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

Status parse_map(const std::string& arg, ColumnMap& out) {
  static const std::vector<std::string> fields = {
      "name",   "first",   "middle", "last",  "company", "department", "phone",
      "street", "street2", "city",   "state", "zip",     "ignore"};
  // The last "=" divides the argument, so a column name may contain one itself: "A=B=city" maps
  // column "A=B" to city. An empty column name is refused.
  const size_t eq = arg.rfind('=');
  if (eq == std::string::npos || eq == 0) {
    return failure("--map takes COLUMN=FIELD, not " + quoted_text(arg));
  }
  out.column = arg.substr(0, eq);
  out.field = lower(arg.substr(eq + 1));
  if (std::find(fields.begin(), fields.end(), out.field) == fields.end())
    return failure("--map " + arg + ": FIELD is one of " + kMapFields);
  return {};
}

// Finds the group with this priority and type column, or adds it. Both must agree, so numbered
// addresses with type columns of their own stay apart even when their capped priorities are equal.
ColumnPlan::Address& ColumnPlan::address_group(int priority, int type_col) {
  for (Address& a : addresses_)
    if (a.priority == priority && a.type_col == type_col) return a;
  addresses_.emplace_back();
  addresses_.back().priority = priority;
  addresses_.back().type_col = type_col;
  addresses_.back().label = priority == kWork    ? "work"
                            : priority == kHome  ? "home"
                            : priority == kOther ? "other"
                                                 : "";
  return addresses_.back();
}

// Takes the column out of every place where it supplies a value, so that a mapping replaces the
// meaning its heading gave it. Type columns are left as they are.
void ColumnPlan::forget(int col) {
  for (auto* list : {&full_name_, &company_, &department_, &phone_})
    list->erase(
        std::remove_if(list->begin(), list->end(), [&](const Source& s) { return s.col == col; }),
        list->end());
  for (int* single : {&first_, &middle_, &last_})
    if (*single == col) *single = -1;
  for (Address& a : addresses_)
    for (int& c : a.col)
      if (c == col) c = -1;
}

void ColumnPlan::take_known(int col, int target, int priority) {
  // The first column found for a slot keeps it; a second "City" column of the same group is not
  // used.
  auto set_once = [](int& slot, int c) {
    if (slot < 0) slot = c;
  };
  switch (static_cast<Target>(target)) {
    case Target::kName:
      full_name_.push_back({col, 0, -1});
      break;
    case Target::kFirst:
      set_once(first_, col);
      break;
    case Target::kMiddle:
      set_once(middle_, col);
      break;
    case Target::kLast:
      set_once(last_, col);
      break;
    case Target::kCompany:
      company_.push_back({col, 0, -1});
      break;
    case Target::kDepartment:
      department_.push_back({col, 0, -1});
      break;
    case Target::kPhone:
      phone_.push_back({col, priority, -1});
      break;
    case Target::kIgnore:
      break;
    // The remaining targets are address parts. Columns of equal priority meet in one group without
    // a type column, whatever order they have in the sheet.
    default: {
      Address& a = address_group(priority, -1);
      set_once(a.col[target - static_cast<int>(Target::kStreet)], col);
    }
  }
}

void ColumnPlan::match(const std::vector<std::string>& keys) {
  const auto& table = heading_table();
  // Numbered groups (Google): their label columns first, so that the
  // value columns can find them.
  std::unordered_map<int, int> phone_type, address_type;
  // A separate pass is needed because a type column may stand to the right of its value column.
  // The first label column for a number is kept.
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string_view rest;
    if (int n = phone_number(keys[i], rest); n && (rest == "type" || rest == "label"))
      phone_type.emplace(n, static_cast<int>(i));
    if (int n = numbered(keys[i], "address", rest); n && (rest == "type" || rest == "label"))
      address_type.emplace(n, static_cast<int>(i));
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const int col = static_cast<int>(i);
    const std::string_view key = keys[i];
    std::string_view rest;
    if (auto it = table.find(keys[i]); it != table.end()) {
      take_known(col, static_cast<int>(it->second.target), it->second.priority);
    } else if (int n = phone_number(key, rest); n && (rest.empty() || rest == "value")) {
      // "Phone 2 - Value" has the key "phone2value": priority 5, with the column of "Phone 2 -
      // Type" beside it if there is one, else -1.
      const auto t = phone_type.find(n);
      phone_.push_back(
          {col, std::min(kNumbered + n, kMobile - 1), t == phone_type.end() ? -1 : t->second});
    } else if (int n = numbered(key, "address", rest); n) {
      static const std::pair<std::string_view, Part> parts[] = {
          {"street", kStreet}, {"extendedaddress", kExtended},
          {"pobox", kPoBox},   {"city", kCity},
          {"region", kState},  {"postalcode", kZip}};
      // A numbered address key with some other ending, such as "address1formatted", matches no
      // part and leaves its column unused.
      for (const auto& [suffix, part] : parts) {
        if (rest != suffix) continue;
        const auto t = address_type.find(n);
        Address& a = address_group(std::min(kNumbered + n, kMobile - 1),
                                   t == address_type.end() ? -1 : t->second);
        a.label = "address " + std::to_string(n);
        if (a.col[part] < 0) a.col[part] = col;
      }
    } else if (int n = numbered(key, "organization", rest); n && (rest == "name")) {
      // The number is the priority, so organization 1 comes before organization 2, and both come
      // after a plain company column at 0.
      company_.push_back({col, n, -1});
    } else if (int n = numbered(key, "organization", rest); n && (rest == "department")) {
      department_.push_back({col, n, -1});
    }
  }
}

// Gives one column the field chosen for it. For "ignore" the forget() is all that happens. A field
// mapped twice takes the later column first in the lists, with the earlier one as its fallback,
// while a single slot or address part is overwritten.
void ColumnPlan::apply_map(int col, const std::string& field) {
  forget(col);
  const Source mapped{col, kMapped, -1};
  // Mapped address columns join the plain group, which then comes first.
  auto to_plain = [&](Part part) {
    // The first mapped part raises the plain group to kMapped, after which address_group(kPlain,
    // -1) would no longer find it. Looking for the raised group first keeps a mapped street and a
    // mapped city in one address.
    auto mapped_group = std::find_if(addresses_.begin(), addresses_.end(), [](const Address& a) {
      return a.priority == kMapped && a.type_col < 0;
    });
    Address& a = mapped_group != addresses_.end() ? *mapped_group : address_group(kPlain, -1);
    a.priority = kMapped;
    a.col[part] = col;
  };
  if (field == "name") full_name_.insert(full_name_.begin(), mapped);
  if (field == "first") first_ = col;
  if (field == "middle") middle_ = col;
  if (field == "last") last_ = col;
  if (field == "company") company_.insert(company_.begin(), mapped);
  if (field == "department") department_.insert(department_.begin(), mapped);
  if (field == "phone") phone_.insert(phone_.begin(), mapped);
  if (field == "street") to_plain(kStreet);
  if (field == "street2") to_plain(kStreet2);
  if (field == "city") to_plain(kCity);
  if (field == "state") to_plain(kState);
  if (field == "zip") to_plain(kZip);
}

// Adds to the source lists without clearing them, so one ColumnPlan serves one header. On failure
// `result` tells which of the two causes it was.
Status ColumnPlan::plan(const std::vector<std::string>& headings,
                        const std::vector<ColumnMap>& maps, Result& result) {
  result = Result::kOk;
  headings_ = headings;
  // Any --map makes the sheet inexact, even when its headings equal the export's in text and
  // order.
  exact_ = maps.empty() && headings == std::vector<std::string>(std::begin(kExportHeadings),
                                                                std::end(kExportHeadings));
  std::vector<std::string> keys;
  for (const std::string& h : headings) keys.push_back(heading_key(h));
  match(keys);
  for (const ColumnMap& m : maps) {
    // Column names are compared as keys, so case, blanks and punctuation do not matter. When two
    // headings share a key, the leftmost is mapped.
    const std::string want = heading_key(m.column);
    auto it = std::find(keys.begin(), keys.end(), want);
    // An empty key is refused because it would otherwise match a column without a heading.
    if (want.empty() || it == keys.end()) {
      result = Result::kUnknownMapColumn;
      return failure("--map: no column " + quoted_text(m.column) + " in the header");
    }
    apply_map(static_cast<int>(it - keys.begin()), m.field);
  }
  // A mapped group may now share its priority with the plain one it was.
  auto by_priority = [](const auto& a, const auto& b) { return a.priority < b.priority; };
  std::stable_sort(company_.begin(), company_.end(), by_priority);
  std::stable_sort(department_.begin(), department_.end(), by_priority);
  std::stable_sort(phone_.begin(), phone_.end(), by_priority);
  std::stable_sort(addresses_.begin(), addresses_.end(), by_priority);

  // A middle name alone is not enough. The check comes after the maps, since they can supply a
  // name column or take the only one away.
  if (full_name_.empty() && first_ < 0 && last_ < 0) {
    std::string message = "no name column among the headings:";
    for (size_t i = 0; i < headings.size() && i < 40; ++i)
      message += (i ? ", " : " ") + quoted_text(headings[i]);
    if (headings.size() > 40) message += ", ...";
    if (headings.empty()) message += " (none)";
    result = Result::kNoNameColumn;
    return failure(message);
  }
  return {};
}

// Gives the priority a phone or address has in this row. A type that is empty or not known leaves
// the column's own priority.
int ColumnPlan::row_priority(const CsvRow& row, int priority, int type_col, bool& skip) {
  skip = false;
  if (type_col < 0) return priority;
  const std::string type = lower(cell(row, type_col));
  // Tested before the other words, so "Home Fax" is skipped and not taken as a home number.
  // Likewise "work mobile" counts as work, since that test comes before mobile.
  if (type.find("fax") != std::string::npos || type.find("pager") != std::string::npos) {
    skip = true;
    return priority;
  }
  if (type.find("work") != std::string::npos || type.find("business") != std::string::npos ||
      type.find("office") != std::string::npos)
    return kWork;
  if (type.find("mobile") != std::string::npos || type.find("cell") != std::string::npos)
    return kMobile;
  if (type.find("home") != std::string::npos) return kHome;
  if (type.find("other") != std::string::npos) return kOther;
  return priority;
}

// Fills `c` anew from one row. Though const, it writes the shared list given_, so two threads must
// not use one plan at the same time.
void ColumnPlan::extract(const CsvRow& row, Candidate& c) const {
  c.clear();
  c.line = row.line;
  for (const Source& s : full_name_) {
    if (!blank(cell(row, s.col))) {
      c.name = cell(row, s.col);
      break;
    }
  }
  // The parts are joined only when no full name column is filled: first "Ann", no middle and last
  // "Lee" give "Ann Lee" with a single blank.
  if (c.name.empty()) {
    for (int col : {first_, middle_, last_}) {
      const std::string_view v = cell(row, col);
      if (blank(v)) continue;
      if (!c.name.empty()) c.name += ' ';
      c.name += v;
    }
  }
  auto first_of = [&](const std::vector<Source>& list, std::string& out) {
    for (const Source& s : list) {
      if (!blank(cell(row, s.col))) {
        out = cell(row, s.col);
        return;
      }
    }
  };
  first_of(company_, c.company);
  first_of(department_, c.department);

  // Types can upset the sorted order, so every phone is looked at: phone 1 typed "Home" ranks 9
  // and phone 2 typed "Work" ranks 1, so phone 2 is taken. On a tie the earlier source stays.
  int best = 1 << 30;
  for (const Source& s : phone_) {
    bool skip = false;
    const int p = row_priority(row, s.priority, s.type_col, skip);
    if (!skip && p < best && !blank(cell(row, s.col))) {
      best = p;
      c.phone = cell(row, s.col);
    }
  }

  // Every address given, the preferred one first.
  std::vector<std::pair<int, const Address*>>& given = given_;
  // Holds pointers into addresses_ for the current row only; clearing it first drops those of the
  // row before.
  given.clear();
  for (const Address& a : addresses_) {
    bool skip = false;
    const int p = row_priority(row, a.priority, a.type_col, skip);
    const bool filled =
        std::any_of(a.col.begin(), a.col.end(), [&](int col) { return !blank(cell(row, col)); });
    // A type cell alone does not make an address: one of its parts must be filled. The stable sort
    // below keeps groups of equal rank in the plan's order.
    if (filled && !skip) given.emplace_back(p, &a);
  }
  if (given.size() > 1)
    std::stable_sort(given.begin(), given.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
  // The preferred one straight into the candidate's own fields.
  auto fill = [&](const Address& a, std::string& label, std::vector<std::string>& street,
                  std::string& city, std::string& state, std::string& zip) {
    // The row's own type, in lower case, goes before the group's label, so "Home" gives "home"
    // even for a group labelled "address 1".
    if (a.type_col >= 0 && !blank(cell(row, a.type_col))) {
      label = lower(cell(row, a.type_col));
    } else {
      label = a.label;
    }
    for (Part p : {kStreet, kStreet2, kStreet3, kExtended}) add_lines(street, cell(row, a.col[p]));
    const std::string_view box = cell(row, a.col[kPoBox]);
    // A bare "123" becomes "PO Box 123", while "P.O. Box 123" already contains "box" and is kept
    // as it is. It is the last street line.
    if (!blank(box))
      street.push_back(lower(box).find("box") != std::string::npos ? std::string(box)
                                                                   : "PO Box " + std::string(box));
    city = cell(row, a.col[kCity]);
    state = cell(row, a.col[kState]);
    zip = cell(row, a.col[kZip]);
  };
  for (size_t i = 0; i < given.size(); ++i) {
    if (i == 0) {
      fill(*given[i].second, c.address_label, c.street, c.city, c.state, c.zip);
      continue;
    }
    // The qualified name is needed: inside ColumnPlan, plain Address means the group of columns,
    // not the address handed out.
    recipients::Address& out = c.other_addresses.emplace_back();
    fill(*given[i].second, out.label, out.street, out.city, out.state, out.zip);
  }
  c.exact = exact_;
}

// Type columns count as used, since they steer the choice. Columns known but ignored, and those
// that lost their slot to another column, are listed.
std::vector<std::string> ColumnPlan::unused() const {
  std::vector<bool> used(headings_.size(), false);
  auto use = [&](int col) {
    if (col >= 0 && static_cast<size_t>(col) < used.size()) used[static_cast<size_t>(col)] = true;
  };
  for (const auto* list : {&full_name_, &company_, &department_, &phone_})
    for (const Source& s : *list) {
      use(s.col);
      use(s.type_col);
    }
  for (int col : {first_, middle_, last_}) use(col);
  for (const Address& a : addresses_) {
    use(a.type_col);
    for (int col : a.col) use(col);
  }
  std::vector<std::string> out;
  // Columns without a heading are named by position counted from 1, so index 2 reads "column 3 (no
  // heading)".
  for (size_t i = 0; i < used.size(); ++i)
    if (!used[i])
      out.push_back(blank(headings_[i]) ? "column " + std::to_string(i + 1) + " (no heading)"
                                        : quoted_text(headings_[i]));
  return out;
}

std::vector<std::string> ColumnPlan::matches() const {
  std::vector<std::string> out;
  auto say = [&](int col, const std::string& what) {
    if (col >= 0 && static_cast<size_t>(col) < headings_.size())
      out.push_back(headings_[static_cast<size_t>(col)] + " -> " + what);
  };
  for (const Source& s : full_name_) say(s.col, "name");
  say(first_, "first");
  say(middle_, "middle");
  say(last_, "last");
  for (const Source& s : company_) say(s.col, "company");
  for (const Source& s : department_) say(s.col, "department");
  for (const Source& s : phone_) say(s.col, "phone");
  // Indexed by Part, so the order must follow that enum. The extended address and the PO box read
  // "street" because extract() puts both among the street lines.
  static const char* const names[] = {"street", "street2", "street3", "street",
                                      "street", "city",    "state",   "zip"};
  for (const Address& a : addresses_)
    for (int p = 0; p < kParts; ++p) say(a.col[p], names[p]);
  return out;
}

}  // namespace parcelo::recipients
