/*
 * Reads a file's records in key order, equal keys by record number, in either direction. The
 * position is two bounds, one for each direction: set() places them, land_on() moves both to a
 * row, and fetch() runs a statement from the bound of its direction. That statement stays open, so
 * the next fetch() steps it on while direction, gen_ and connection epoch are unchanged; otherwise
 * start() begins again from the bound. at_end() has to fetch a row to answer, so it parks that row
 * for the next fetch().
 */
#include "recfile/internal/record_cursor.h"

#include <algorithm>
#include <utility>

#include "recfile/record_file.h"

namespace parcelo::recfile {

Cursor::Cursor(Connection& c, const FileDef& def) : c_(c), def_(def) {
  const std::string base = "SELECT " + select_columns(def) + " FROM records ";
  const std::string key = key_expr(def);
  // First index: 0 forward, 1 backward. Second index: 0 the whole file, 1 the rest of one key, 2
  // the keys beyond it, 3 that key and beyond.
  sql_[0][0] = base + "ORDER BY " + key + ", recno";
  sql_[1][0] = base + "ORDER BY " + key + " DESC, recno DESC";
  sql_[0][1] = base + "WHERE " + key + " = ?1 AND recno > ?2 ORDER BY recno";
  sql_[1][1] = base + "WHERE " + key + " = ?1 AND recno < ?2 ORDER BY recno DESC";
  sql_[0][2] = base + "WHERE " + key + " > ?1 ORDER BY " + key + ", recno";
  sql_[1][2] = base + "WHERE " + key + " < ?1 ORDER BY " + key + " DESC, recno DESC";
  sql_[0][3] = base + "WHERE " + key + " >= ?1 ORDER BY " + key + ", recno";
  sql_[1][3] = base + "WHERE " + key + " <= ?1 ORDER BY " + key + " DESC, recno DESC";
}

void Cursor::set(Bound forward, Bound backward) {
  fwd_ = std::move(forward);
  bwd_ = std::move(backward);
  ++gen_;
  reset();
}

// A key of all zero bytes lies before every record and one of all 0xFF after every record, so
// these become kAll or kNone and no key is compared.
Bound Cursor::key_bound(const Record& buffer, bool back) const {
  if (def_.key) {
    const std::string raw = buffer.get(def_.key->field);
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c == '\0'; }))
      return back ? Bound::none() : Bound::all();
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<uint8_t>(c) == 0xFF; }))
      return back ? Bound::all() : Bound::none();
  }
  return Bound::from(key_of(def_, buffer));
}

void Cursor::reset() {
  if (cur_.st) sqlite3_reset(cur_.st);
  cur_ = Open{};
  ahead_[0] = Ahead{};
  ahead_[1] = Ahead{};
}

// gen_ is not raised here, unlike in set(), so an open statement can be stepped on.
void Cursor::land_on(const Row& r) {
  fwd_ = Bound::at(r.key, r.recno);
  bwd_ = fwd_;
  ahead_[0] = Ahead{};
  ahead_[1] = Ahead{};
}

Status Cursor::open_phase(int phase) {
  const Bound& b = cur_.from;
  Status st;
  cur_.phase = phase;
  // After key SMITH, record 7, going forward, phase 0 reads the SMITH records above 7 and phase 1
  // the keys above SMITH. The other kinds need one statement and start in phase 1.
  const int which = b.kind == Bound::kAll ? 0 : b.kind == Bound::kFrom ? 3 : phase + 1;
  cur_.st = c_.prepare(sql_[cur_.back][which], st);
  if (!cur_.st) {
    cur_.valid = false;
    return st;
  }
  if (b.kind != Bound::kAll)
    sqlite3_bind_text(cur_.st, 1, b.key.data(), static_cast<int>(b.key.size()), SQLITE_TRANSIENT);
  if (b.kind == Bound::kKey && phase == 0) sqlite3_bind_int64(cur_.st, 2, b.recno);
  return st;
}

Status Cursor::start(bool back) {
  if (cur_.st) sqlite3_reset(cur_.st);
  cur_ = Open{};
  cur_.valid = true;
  cur_.back = back;
  cur_.gen = gen_;
  cur_.epoch = c_.epoch();
  cur_.from = back ? bwd_ : fwd_;
  if (cur_.from.kind == Bound::kNone) return Status();
  return open_phase(cur_.from.kind == Bound::kKey ? 0 : 1);
}

Status Cursor::fetch(bool back, std::optional<Row>& out) {
  out.reset();
  Ahead& a = ahead_[back];
  if (a.has) {
    a.has = false;
    // A row parked before the epoch moved is dropped and read again.
    if (a.epoch == c_.epoch()) {
      out = std::move(a.row);
      return Status();
    }
  }
  Status st = c_.begin_read();
  if (!st.ok()) return st;
  if (!(cur_.valid && cur_.back == back && cur_.gen == gen_ && cur_.epoch == c_.epoch())) {
    st = start(back);
    if (!st.ok()) return st;
  }
  while (cur_.st) {
    const int rc = sqlite3_step(cur_.st);
    if (rc == SQLITE_ROW) {
      // Numbers below 1 are not records.
      if (sqlite3_column_int64(cur_.st, 0) < 1) continue;
      out = read_row(def_, cur_.st);
      if (out->fits) return Status();
      out.reset();
      sqlite3_reset(cur_.st);
      cur_.st = nullptr;
      cur_.valid = false;
      return Status(Code::kFileMismatch);
    }
    sqlite3_reset(cur_.st);
    cur_.st = nullptr;
    if (rc != SQLITE_DONE) {
      cur_.valid = false;
      return c_.failure(rc);
    }
    if (cur_.phase == 0) {
      st = open_phase(1);
      if (!st.ok()) return st;
    }
  }
  // cur_ stays valid without a statement, so asking again past the end runs no query until the
  // position, direction or epoch changes.
  return Status();
}

Status Cursor::at_end(bool back, bool& end) {
  Ahead& a = ahead_[back];
  if (!(a.has && a.epoch == c_.epoch())) {
    a.has = false;
    std::optional<Row> row;
    Status st = fetch(back, row);
    if (!st.ok()) return st;
    a.row = std::move(row);
    a.has = true;
    a.epoch = c_.epoch();
  }
  end = !a.row.has_value();
  return Status();
}

}  // namespace parcelo::recfile
