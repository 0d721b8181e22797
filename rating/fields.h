// The vocabulary of results: every field that a surface of quorl reports
// (the command's JSON and CSV, the C interface's records, quorl-batch's
// records, the Python attributes, the JavaScript objects), named once,
// with its type, unit and meaning. The command's JSON names are the model;
// JavaScript uses each name's camelCase form. doc/output-fields.md and
// doc/fields.tsv are this table for users and for the bindings' tests
// (tests/fields checks that they match it).
#ifndef QUORL_RATING_FIELDS_H_
#define QUORL_RATING_FIELDS_H_

#include <cstddef>
#include <cstdint>

namespace quorl {

// Where a field appears (bits of result_field::surfaces).
constexpr uint32_t FIELD_COMMAND = 1;  // quorl -ojson / -ocsv, a success
constexpr uint32_t FIELD_FAILURE = 2;  // quorl -ojson / -ocsv, a failure
constexpr uint32_t FIELD_C = 4;        // a record of quorl_c.h
constexpr uint32_t FIELD_BATCH = 8;    // a quorl-batch record

struct result_field {
  const char* name;
  const char* type;  // "text", "integer", "number" or "list"
  const char* unit;  // "" when none
  uint32_t surfaces;
  const char* meaning;
};

// The fields, in the command's order first, then the others.
extern const result_field result_fields[];
extern const size_t num_result_fields;

// The field named `name`, or null.
const result_field* find_result_field(const char* name);

}  // namespace quorl

#endif  // QUORL_RATING_FIELDS_H_
