// Many records written at once, for fixtures and benchmarks: one SQLite
// transaction instead of one synced commit per record.
#pragma once

#include <cstdint>
#include <functional>

#include "records/layout.h"

namespace parcelo::testing {

// Adds `count` records to the existing data file of `def` in the current
// directory, each as `fill(record, i)` leaves a cleared record buffer, in the
// storage format the record services read and write. The records are
// numbered on from the returned number of the first. Meant for files whose
// records no station holds; throws std::runtime_error on any failure.
int64_t add_records(const FileDef& def, int64_t count,
                    const std::function<void(Record&, int64_t i)>& fill);

}  // namespace parcelo::testing
