/*
 * Builds the fields of a window and the accessors that tie them to the program's variables. The
 * builders pass their kind to one helper, and the editors later read and store values through the
 * Var. A Var refers to its string or record without owning it, so that storage must outlive the
 * field.
 */
#include "screen/fields.h"

#include "records/layout.h"

namespace parcelo {

Var var_of(std::string& s) {
  return Var{[&s] { return s; },
             [&s](const std::string& v) {
               // The string's present size is the field width, so size it beforehand: with 5
               // characters "AB" is stored as "AB" and three blanks, "ABCDEFG" as "ABCDE", and an
               // empty string stays empty.
               std::string t = v.substr(0, s.size());
               t.resize(s.size(), ' ');
               s = t;
             }};
}

// The bytes are located anew at each call, so a buffer cleared or refilled in between shows at the
// next get.
Var var_of(Record& r, int field) {
  return Var{[&r, field] {
               const FieldDef& d = r.field_def(field);
               auto b = r.bytes().subspan(d.offset, d.width);
               return std::string(b.begin(), b.end());
             },
             [&r, field](const std::string& v) {
               const FieldDef& d = r.field_def(field);
               auto b = r.bytes().subspan(d.offset, d.width);
               // Writes exactly the field's width, blank filled or cut, so neighbouring fields
               // stay untouched.
               for (int i = 0; i < d.width; ++i)
                 b[i] = i < static_cast<int>(v.size()) ? static_cast<uint8_t>(v[i]) : ' ';
             }};
}

namespace {

Field make(int row, int col, std::string help, decltype(Field::kind) kind) {
  Field f;
  f.row = row;
  f.col = col;
  f.help = std::move(help);
  f.kind = std::move(kind);
  return f;
}

Field entry(int row, int col, EntryField e, std::string help) {
  return make(row, col, std::move(help), std::move(e));
}

}  // namespace

Field placeholder(int row, int col, std::string help) {
  return make(row, col, std::move(help), Placeholder{});
}

Field text_field(int row, int col, int width, Var var, EntryOptions options, std::string help) {
  return entry(row, col, EntryField{Picture::kText, width, {}, std::move(var), options},
               std::move(help));
}

Field pattern_field(int row, int col, std::string pattern, Var var, EntryOptions options,
                    std::string help) {
  // One column per picture character, "### ###-####" giving 12; read before the pattern is moved
  // from.
  const int width = static_cast<int>(pattern.size());
  return entry(row, col,
               EntryField{Picture::kPattern, width, std::move(pattern), std::move(var), options},
               std::move(help));
}

Field date_field(int row, int col, Var var, EntryOptions options, std::string help) {
  return entry(row, col, EntryField{Picture::kDate, 8, {}, std::move(var), options},
               std::move(help));
}

Field menu_field(int row, int col, MenuField menu, std::string help) {
  return make(row, col, std::move(help), std::move(menu));
}

Field key_wait(int row, int col, std::string prompt, uint8_t attr, std::string help) {
  return make(row, col, std::move(help), KeyWaitField{std::move(prompt), attr});
}

// Takes neither variable nor help text.
Field list_field(int row, int col, int width, int rows) {
  return make(row, col, {}, ListField{width, rows});
}

}  // namespace parcelo
