// Inside the record file services: holds on records.
//
// A hold is a row of a `holds` table in the data file, made on first use:
// the record number, the holder's host, boot, process and start time, a
// token per hold, and a heartbeat counter that the holder bumps while it
// works. A waiter clears a hold at once when its process is gone from this
// host, or after waiting the lock timeout on a row that did not change
// meanwhile; a write whose own hold was cleared fails with 43.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "recfile/internal/record_sql.h"
#include "recfile/internal/record_station.h"
#include "records/status.h"

namespace parcelo::recfile {

// What a waiter saw of one blocking hold, judged on its own clock from
// the moment it first saw that hold: holds of other stations that come and
// go before it are contention, never a reason to give up.
struct Wait {
  Clock::time_point start = Clock::now();
  bool seen = false, changed = false;
  int64_t token = 0, beat = 0;
};

enum class Verdict {
  kClear,   // nothing (any more) in the way
  kWait,    // try again after a pause
  kGiveUp,  // the holder works on past the lock timeout
};

// The holds of one open file: at most one record.
class Holds {
 public:
  explicit Holds(Connection& c) : c_(c) {}
  ~Holds() { set_hold(0, 0); }
  Holds(const Holds&) = delete;
  Holds& operator=(const Holds&) = delete;

  // --- Inside a write transaction ---
  // Makes the table when the file has none yet.
  Status prepare();
  // Deals with another station's hold on `recno` that is not token `mine`:
  // kClear when the way is free, cleared if need be.
  Verdict pass(int64_t recno, int64_t mine, Wait& w, Status& status);
  // Whether this station's hold on `recno` is still its own.
  Status still_held(int64_t recno, bool& held);
  // Holds `recno` instead of any other record; in force once the
  // transaction is committed and confirm() called.
  Status take(int64_t recno);
  void confirm();
  // Nobody holds `recno` any more (a new or a deleted record).
  Status forget(int64_t recno);
  // The highest record number a hold row names: 0 when there is none (or
  // no table yet). No station can add one while the transaction lasts.
  Status highest(int64_t& recno);
  // Ends this station's hold on a record (its write is done).
  Status drop_own_hold();

  // --- Outside transactions ---
  // Pauses, then looks again, until another station's hold on `recno` (not
  // token `mine`) is gone or due to be cleared: a waiter that reads leaves
  // the write lock to the holder, whose write ends the hold.
  void await(int64_t recno, int64_t mine, Wait& w);
  Status release();
  // Keeps this station's holds looking alive while it works.
  void heartbeat();
  // At close, best effort: a hold left behind is cleared by the next station.
  void drop_all();
  void reset();

  bool pending = false;  // the next read also holds its record
  int64_t held_recno() const { return hold_token_ ? held_ : 0; }
  int64_t hold_token() const { return hold_token_; }
  // This station's hold is over (written, deleted, or cleared by another).
  void hold_ended() { set_hold(0, 0); }

 private:
  struct Blocker {
    int64_t token = 0;
    Holder holder;
    int64_t beat = 0;
  };
  Status row(int64_t recno, std::optional<Blocker>& out);
  Status clear(int64_t recno, int64_t token);
  Status put(int64_t recno, int64_t token);
  Status drop(int64_t token);
  Verdict judge(Wait& w, const Blocker& b) const;
  void set_hold(int64_t recno, int64_t token) {
    c_.session().held += (token != 0) - (hold_token_ != 0);
    held_ = recno;
    hold_token_ = token;
  }

  Connection& c_;
  bool ready_ = false;
  int64_t held_ = 0, hold_token_ = 0;
  // A hold whose release failed (the file could not be written just then):
  // dropped with the next hold or at close, and never kept alive.
  int64_t stale_token_ = 0;
  int64_t offered_recno_ = 0, offered_token_ = 0;  // taken, not yet confirmed
  Clock::time_point last_beat_;
};

// The one wait-and-retry routine of the services: runs `attempt` in a
// write transaction and commits it. A failed attempt is rolled back and its
// status returned; one that sets `again` (another station's hold is in the
// way) is rolled back and tried anew after `between` (a short pause when
// there is none).
Status retry_write(Connection& c, const std::function<Status(bool& again)>& attempt,
                   const std::function<void()>& between = {});

}  // namespace parcelo::recfile
