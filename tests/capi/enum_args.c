/* The C interface's enum arguments passed as any int, as a C caller may
 * pass them: the conversion is defined in C for every value, in C++ it is
 * not, so the C++ tests call through these. */
#include "quorl_c.h"

const char* capi_test_text(const quorl_map* map, int which);
int capi_test_strains(quorl_map* map, const quorl_settings* settings, int kind,
                      const quorl_strain_point** points, size_t* count);

const char* capi_test_text(const quorl_map* map, int which) {
  return quorl_map_text(map, (quorl_text)which);
}

int capi_test_strains(quorl_map* map, const quorl_settings* settings, int kind,
                      const quorl_strain_point** points, size_t* count) {
  return quorl_map_strains(map, settings, (quorl_strain_kind)kind, points,
                           count);
}
