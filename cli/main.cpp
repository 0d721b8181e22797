// Entry point of the quorl command-line calculator.
#include "cli/cli.h"

int main(int argc, char** argv) {
  return quorl::cli_run(argc, argv);
}
