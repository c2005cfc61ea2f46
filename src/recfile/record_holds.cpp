/*
 * Keeps one row per held record in table `holds`, naming the holding process and a token, and
 * decides what a station does when it meets another's row. pass() looks once and deletes a hold
 * that is dead or has timed out; await() pauses and looks again until another try is worthwhile.
 * take() writes a hold inside the caller's transaction, and confirm() makes it this object's own,
 * which may happen only after the commit. prepare() must have run before a statement touches the
 * table. retry_write() is the transaction loop around such work.
 */
#include "recfile/internal/record_holds.h"

#include <string>

namespace parcelo::recfile {

Status Holds::prepare() {
  if (ready_) return Status();
  Query q(c_,
          "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('holds', "
          "'recno_high')");
  // Both tables must be there; when only one is, the CREATE statements below add the other.
  if (q.step() && q.int64(0) == 2) {
    ready_ = true;
    return Status();
  }
  if (!q.status().ok()) return q.status();
  // Made inside the caller's transaction: no commit of its own. recno_high
  // keeps the highest record number ever added, so that none comes back.
  const int rc = c_.exec(
      "CREATE TABLE IF NOT EXISTS holds (recno INTEGER PRIMARY KEY, token INTEGER NOT NULL, "
      "host TEXT NOT NULL, boot TEXT NOT NULL, pid INTEGER NOT NULL, started INTEGER NOT NULL, "
      "beat INTEGER NOT NULL); CREATE TABLE IF NOT EXISTS recno_high (one INTEGER PRIMARY KEY "
      "CHECK (one = 1), high INTEGER NOT NULL)");
  // ready_ stays false, as the caller may still roll the new tables back; the next call finds them
  // in the schema and sets it.
  return rc == SQLITE_OK ? Status() : c_.failure(rc);
}

// An empty `out` means no hold only when the Status is good.
Status Holds::row(int64_t recno, std::optional<Blocker>& out) {
  out.reset();
  Query q(c_, "SELECT token, host, boot, pid, started, beat FROM holds WHERE recno = ?1");
  q.bind(1, recno);
  if (q.step()) {
    Blocker b;
    b.token = q.int64(0);
    b.holder.host = q.text(1);
    b.holder.boot = q.text(2);
    b.holder.pid = q.int64(3);
    b.holder.started = q.int64(4);
    b.beat = q.int64(5);
    out = b;
  }
  return q.status();
}

// The token is compared too, so a newer hold on the same record is not deleted in place of the one
// that was judged.
Status Holds::clear(int64_t recno, int64_t token) {
  Query q(c_, "DELETE FROM holds WHERE recno = ?1 AND token = ?2");
  q.bind(1, recno).bind(2, token);
  return q.run();
}

Status Holds::put(int64_t recno, int64_t token) {
  const Holder& me = this_station();
  Query q(c_,
          "INSERT OR REPLACE INTO holds (recno, token, host, boot, pid, started, beat) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?6, 0)");
  q.bind(1, recno).bind(2, token).bind_text(3, me.host).bind_text(4, me.boot);
  q.bind(5, me.pid).bind(6, me.started);
  return q.run();
}

Status Holds::drop(int64_t token) {
  Query q(c_, "DELETE FROM holds WHERE token = ?1");
  q.bind(1, token);
  return q.run();
}

// A holder that is gone is cleared at once. Otherwise the hold gets the lock timeout, counted from
// when this waiter first saw it: with 60 s, a hold whose beat moved in that time makes the waiter
// give up, and one whose beat stood still is cleared.
Verdict Holds::judge(Wait& w, const Blocker& b) const {
  if (holder_gone(b.holder)) return Verdict::kClear;
  if (!w.seen || w.token != b.token) {
    // Another hold than the one waited on so far: the others before this
    // station were served, and the lock timeout is this hold's.
    w = Wait();
    w.seen = true;
  } else if (w.beat != b.beat) {
    w.changed = true;
  }
  w.token = b.token;
  w.beat = b.beat;
  if (Clock::now() - w.start >= c_.session().lock_timeout())
    return w.changed ? Verdict::kGiveUp : Verdict::kClear;
  return Verdict::kWait;
}

// kClear also comes back when the look failed, so check `status` before acting on the verdict.
Verdict Holds::pass(int64_t recno, int64_t mine, Wait& w, Status& status) {
  std::optional<Blocker> b;
  status = row(recno, b);
  if (!status.ok() || !b || b->token == mine) return Verdict::kClear;
  const Verdict v = judge(w, *b);
  if (v == Verdict::kClear) status = clear(recno, b->token);
  return v;
}

Status Holds::still_held(int64_t recno, bool& held) {
  std::optional<Blocker> b;
  Status st = row(recno, b);
  held = b && b->token == hold_token_;
  return st;
}

Status Holds::take(int64_t recno) {
  // One hold per file: holding this record ends the hold on any other.
  Status st = hold_token_ != 0 ? drop(hold_token_) : Status();
  if (st.ok() && stale_token_ != 0) st = drop(stale_token_);
  // Only offered: the transaction can still roll back, so hold_token_ and stale_token_ keep their
  // values until confirm().
  offered_recno_ = recno;
  offered_token_ = new_token();
  return st.ok() ? put(recno, offered_token_) : st;
}

void Holds::confirm() {
  set_hold(offered_recno_, offered_token_);
  stale_token_ = 0;
  last_beat_ = Clock::now();
}

Status Holds::forget(int64_t recno) {
  Query q(c_, "DELETE FROM holds WHERE recno = ?1");
  q.bind(1, recno);
  return q.run();
}

Status Holds::highest(int64_t& recno) {
  recno = 0;
  {
    // A file in which nobody has held a record may lack the table, and a read must not make it;
    // the answer is then 0.
    Query q(c_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'holds'");
    if (!q.step()) return q.status();
  }
  Query q(c_, "SELECT coalesce(max(recno), 0) FROM holds");
  if (q.step()) recno = q.int64(0);
  return q.status();
}

Status Holds::drop_own_hold() {
  return hold_token_ != 0 ? drop(hold_token_) : Status();
}

// Clears nothing itself. `w` carries the clock and the last beat on to the caller's next pass(),
// which judges the same hold again.
void Holds::await(int64_t recno, int64_t mine, Wait& w) {
  for (;;) {
    pause_between_tries();
    std::optional<Blocker> b;
    Status st = c_.begin_read();
    if (st.ok()) st = row(recno, b);
    c_.end_read();
    if (!st.ok() || !b || b->token == mine || judge(w, *b) != Verdict::kWait) return;
  }
}

Status Holds::release() {
  pending = false;
  if (!c_.is_open() || hold_token_ == 0) return Status();
  const Status st = retry_write(c_, [this](bool&) { return drop(hold_token_); });
  // The row is still in the file, so its token is kept for the next take() or drop_all() to
  // delete.
  if (!st.ok()) stale_token_ = hold_token_;
  hold_ended();
  return st;
}

void Holds::heartbeat() {
  if (!c_.is_open() || hold_token_ == 0) return;
  const auto now = Clock::now();
  // Four beats fit into one lock timeout (every 15 s for 60 s), so a waiter sees the beat move
  // before its time is up. This needs heartbeat() to be called often enough.
  if (now - last_beat_ < c_.session().lock_timeout() / 4) return;
  const Status st = retry_write(c_, [this](bool&) {
    Query q(c_, "UPDATE holds SET beat = beat + 1 WHERE token = ?1");
    q.bind(1, hold_token_);
    return q.run();
  });
  if (st.ok()) last_beat_ = now;
}

void Holds::drop_all() {
  for (const int64_t t : {hold_token_, stale_token_})
    if (t != 0) drop(t).ignore();  // at close: a row left behind is cleared by the timeout
}

void Holds::reset() {
  ready_ = pending = false;
  set_hold(0, 0);
  stale_token_ = 0;
}

// `attempt` may run many times, and whatever it wrote is rolled back before each new try, so
// effects outside the database must bear repeating. The loop sets no limit of its own: it goes on
// while `attempt` succeeds with `again` set.
Status retry_write(Connection& c, const std::function<Status(bool& again)>& attempt,
                   const std::function<void()>& between) {
  for (;;) {
    Status st = c.begin_write();
    if (!st.ok()) return st;
    bool again = false;
    st = attempt(again);
    if (st.ok() && !again) {
      st = c.commit();
      if (st.ok()) return st;
    }
    // Rolled back before the pause, so that the write lock is free and the station waited for can
    // end its hold.
    c.rollback();
    if (!st.ok()) return st;
    if (between) {
      between();
    } else {
      pause_between_tries();
    }
  }
}

}  // namespace parcelo::recfile
