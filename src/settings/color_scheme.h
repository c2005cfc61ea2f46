// COLOR.DAT, the stored colour scheme: record 1 holds the palette. The one
// place that reads and writes it; the shell loads it at start and the colour
// scheme editor stores and reloads it.
#pragma once

#include "recfile/data_directory.h"
#include "records/status.h"
#include "screen/screen.h"

namespace parcelo {

// Opens COLOR.DAT and reads record 1 into `palette`. A record that cannot be
// read (missing, or stored at another length) gives `unreadable` instead:
// a scheme of zeros would paint everything black on black. Returns the
// failure to open the file, with `palette` untouched; success otherwise.
Status load_color_scheme(DataDirectory& dir, Palette& palette, const Palette& unreadable);

// Writes `palette` into record 1, making the file or the record when it is
// missing. Only a missing record 1 is added: one stored unreadable is
// written anew, and a read that fails for a moment adds no second record.
// Returns the first failure; the scheme in memory is the caller's either way.
Status store_color_scheme(DataDirectory& dir, const Palette& palette);

}  // namespace parcelo
