// The vocabulary table as text: doc/fields.tsv and the tables of
// doc/output-fields.md are these, so that the bindings' tests and the
// users read the table that the code holds.
#ifndef QUORL_TESTS_FIELDS_FIELDS_FORMAT_H_
#define QUORL_TESTS_FIELDS_FIELDS_FORMAT_H_

#include <string>

#include "rating/fields.h"

namespace quorl_fields {

inline std::string surfaces_text(uint32_t s) {
  std::string out;
  auto add = [&](uint32_t bit, const char* name) {
    if (!(s & bit)) return;
    if (!out.empty()) out += ",";
    out += name;
  };
  add(quorl::FIELD_COMMAND, "command");
  add(quorl::FIELD_FAILURE, "failure");
  add(quorl::FIELD_C, "c");
  add(quorl::FIELD_BATCH, "batch");
  return out;
}

// One line a field: name, type, unit, surfaces, meaning, tab-separated,
// after a header line.
inline std::string fields_tsv() {
  std::string out = "name\ttype\tunit\tsurfaces\tmeaning\n";
  for (size_t i = 0; i < quorl::num_result_fields; ++i) {
    const quorl::result_field& f = quorl::result_fields[i];
    out += std::string(f.name) + "\t" + f.type + "\t" + f.unit + "\t" +
           surfaces_text(f.surfaces) + "\t" + f.meaning + "\n";
  }
  return out;
}

// The markdown rows of the fields with any of `with` and none of
// `without`: `| name | type | unit | meaning |`.
inline std::string fields_markdown(uint32_t with, uint32_t without,
                                   bool surfaces) {
  std::string out = surfaces ? "| Field | Type | Unit | Where | What it is |\n"
                               "|---|---|---|---|---|\n"
                             : "| Field | Type | Unit | What it is |\n"
                               "|---|---|---|---|\n";
  for (size_t i = 0; i < quorl::num_result_fields; ++i) {
    const quorl::result_field& f = quorl::result_fields[i];
    if (!(f.surfaces & with) || (f.surfaces & without)) continue;
    out +=
        std::string("| `") + f.name + "` | " + f.type + " | " + f.unit + " | ";
    if (surfaces) out += surfaces_text(f.surfaces) + " | ";
    out += std::string(f.meaning) + " |\n";
  }
  return out;
}

}  // namespace quorl_fields

#endif  // QUORL_TESTS_FIELDS_FIELDS_FORMAT_H_
