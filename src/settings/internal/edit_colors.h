// The colour scheme editor's own state, kept from one call to the next.
#pragma once

#include <cstdint>

namespace parcelo {

// The editor's two colours (0-15): a call in which the user skips the first
// menu changes the colour last chosen there. They live for the whole run,
// outside Program, because no other procedure reads them.
struct ColorEditorState {
  uint8_t color_to_change = 0;
  uint8_t new_color = 0;
};

// The one state of the run (tests reset it between cases).
ColorEditorState& color_editor_state();

}  // namespace parcelo
