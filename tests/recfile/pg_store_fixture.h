// The fixture of the server store's tests: a fresh schema on the test
// program's server, this station's store on it, and another station.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "recfile/pg_store.h"
#include "support/expect_ok.h"
#include "support/pg_server.h"
#include "support/station.h"

namespace parcelo {

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PgServer& pg = testing::PgServer::shared();
    if (!pg.available()) GTEST_SKIP() << pg.why();
    place = {pg.conninfo(), pg.fresh_schema()};
    ASSERT_OK(PgStore::make_schema(place));
    ASSERT_OK(PgStore::open(place, store));
    store->set_lock_timeout_ms(5000);
  }

  // A shared file of `def` on `s`, its table made first when `make`.
  static std::unique_ptr<PgFile> shared(PgStore& s, const FileDef& def, Record& rec, bool make) {
    auto f = std::make_unique<PgFile>(s, def, rec);
    if (make) {
      EXPECT_OK(f->create());
    }
    EXPECT_OK(f->share());
    return f;
  }
  std::unique_ptr<PgFile> shared(const FileDef& def, Record& rec, bool make = true) {
    return shared(*store, def, rec, make);
  }

  // A new record with `name` in its key field.
  static int64_t add_name(PgFile& f, Record& rec, const std::string& name) {
    rec.clear();
    rec.set(rec.def().key->field, name);
    EXPECT_OK(f.add());
    return f.pointer();
  }

  // Another station: its own connection, record 1 of FED_TO held, then
  // `then` until the test ends it; its lock timeout is `lock_ms`.
  testing::ChildStation holder(const std::function<void(PgFile&, Record&, int in, int out)>& then,
                               int lock_ms = 5000) {
    const ServerPlace p = place;
    return testing::ChildStation([p, then, lock_ms](int in, int out) {
      std::unique_ptr<PgStore> s;
      if (!PgStore::open(p, s).ok()) return 1;
      s->set_lock_timeout_ms(lock_ms);
      Record rec(fed_to_file());
      PgFile f(*s, fed_to_file(), rec);
      if (!f.share().ok() || !f.hold().ok() || !f.get(1).ok()) return 2;
      testing::ChildStation::say(out, "held\n");
      then(f, rec, in, out);
      testing::ChildStation::hear(in);
      return 0;
    });
  }

  ServerPlace place;
  std::unique_ptr<PgStore> store;
};

}  // namespace parcelo
