// Internal forms of the performance stage's entry points that write their
// messages to a given sink instead of stderr. The rating layer calls these.
#ifndef QUORL_PP_PP_INTERNAL_H_
#define QUORL_PP_PP_INTERNAL_H_

#include "quorl.h"

namespace quorl {

// Fills in a full combo (the maximum combo less the misses) and the derived
// 300s (the objects left after the other counts) where the record asks for
// them, as ppv2p does first.
void derive_play(pp_input* in);

// ppv2p, with its messages to `sink` (null: stderr).
int ppv2p_to(pp_result* res, pp_input* in, message_sink* sink);

// beatmap_max_combo, with its message to `sink` (null: stderr).
int beatmap_max_combo_to(const beatmap* map, message_sink* sink);

}  // namespace quorl

#endif  // QUORL_PP_PP_INTERNAL_H_
