// Prints the vocabulary table: `quorl_fields tsv` is doc/fields.tsv,
// `quorl_fields command` and `quorl_fields others` the two tables of
// doc/output-fields.md.
#include <cstdio>
#include <cstring>

#include "tests/fields/fields_format.h"

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "tsv";
  std::string text;
  if (std::strcmp(what, "tsv") == 0) {
    text = quorl_fields::fields_tsv();
  } else if (std::strcmp(what, "command") == 0) {
    text = quorl_fields::fields_markdown(quorl::FIELD_COMMAND, 0, false);
  } else if (std::strcmp(what, "others") == 0) {
    text = quorl_fields::fields_markdown(~0u, quorl::FIELD_COMMAND, true);
  } else {
    std::fprintf(stderr, "usage: quorl_fields [tsv|command|others]\n");
    return 2;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
