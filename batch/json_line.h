// Reading back the flat JSON objects that quorl-batch writes: one record
// per line, with strings, numbers, booleans and nulls. Numbers keep their
// text, so that a double reads back to the bits that were printed.
#ifndef QUORL_BATCH_JSON_LINE_H_
#define QUORL_BATCH_JSON_LINE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {
namespace batch {

// A value points into the line it was read from (which must outlive it),
// or, for a string with escapes, into its own decoded copy.
struct json_value {
  enum kind_type { null, string, number, boolean } kind = null;
  std::string_view text;  // a string's UTF-8, a number's digits
  bool truth = false;
  std::unique_ptr<std::string> decoded;
};

struct json_field {
  std::string_view name;
  json_value value;
};

// Reads one object `{...}`; false when the line is not one (a nested
// object or array is refused too).
bool read_json_line(std::string_view line, std::vector<json_field>* fields);

// The field called `name`, or null. `*hint` (when given) is where the
// search starts and is left after the field found, so that reading the
// fields in their order costs one comparison each.
const json_value* find_field(const std::vector<json_field>& fields,
                             std::string_view name, size_t* hint = nullptr);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_JSON_LINE_H_
