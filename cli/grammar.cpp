// The parameter grammar: each parameter after the map's path is folded to
// lower case and matched against a fixed sequence of forms. The order of the
// tests decides what an ambiguous parameter means ("2.4aim" is an aim star
// override, not misses), so it is kept exactly as it stands below.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

namespace quorl {

void cli_params_init(cli_params* params) {
  params->output_module_name = "text";
  params->mods_str = nullptr;
  params->mods = 0;
  params->overrides = 0;
  params->accuracy_given = 0;
  params->accuracy_percent = 100.0;
  params->ar_override = 0.0f;
  params->od_override = 0.0f;
  params->cs_override = 0.0f;
  params->mode_override = 0;
  params->singletap_threshold = 125.0;
  params->speed_stars_override = 0.0;
  params->aim_stars_override = 0.0;
}

namespace {

char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}
char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool is_blank_text(const char* s) {
  for (; *s; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  }
  return true;
}

bool ends(const char* text, const char* suffix) {
  return ends_with(text, suffix) == 0;
}

// The score version and base setting forms ("scorev", "ar", "od", "cs")
// accept a parameter unless the scan stops on a character that does not
// fit: sscanf gives EOF when the text ends inside the literal or before the
// number, and the field is then left as it was.
bool scan_accepted(int scanned) {
  return scanned != 0;
}

struct mod_acronym {
  const char* text;
  size_t length;
  uint32_t bit;
};

// Tried in this order at every position of the mods text.
constexpr mod_acronym mod_acronyms[] = {
    {"NF", 2, MOD_NOFAIL},       {"EZ", 2, MOD_EASY},
    {"HD", 2, MOD_HIDDEN},       {"HR", 2, MOD_HARDROCK},
    {"DT", 2, MOD_DOUBLETIME},   {"HT", 2, MOD_HALFTIME},
    {"NC", 2, MOD_NIGHTCORE},    {"FL", 2, MOD_FLASHLIGHT},
    {"SO", 2, MOD_SPUNOUT},      {"NOMOD", 5, 0},
    {"TD", 2, MOD_TOUCH_DEVICE},
};

// Handles one folded, non-blank parameter. Returns false when no form
// accepts it.
bool parse_param(std::FILE* out, char* p, cli_params* params, pp_input* in,
                 bool* listed) {
  size_t len = std::strlen(p);
  double d;
  float f;
  unsigned short hu;
  int i;
  unsigned u;

  // Output module; "-o?" lists the modules.
  if (p[0] == '-' && p[1] == 'o') {
    params->output_module_name = p + 2;
    if (std::strcmp(p + 2, "?") == 0) {
      list_output_modules(out);
      *listed = true;
    }
    return true;
  }

  // Singletap threshold, given as the highest singletappable 1/2 bpm.
  if (len > 2 && std::strncmp(p, "-st", 3) == 0 &&
      std::sscanf(p + 3, "%lf", &d) == 1) {
    params->singletap_threshold = 60000.0 / d * 0.5;
    params->overrides |= OVERRIDE_SINGLETAP;
    return true;
  }

  // Accuracy percentage.
  if (ends(p, "%") && std::sscanf(p, "%lf", &d) == 1) {
    params->accuracy_percent = d;
    params->accuracy_given = 1;
    return true;
  }

  // Hit counts (100s, 50s, misses) and combo, each read from the start of
  // the parameter.
  if (ends(p, "x100") && std::sscanf(p, "%hu", &hu) == 1) {
    in->n100 = hu;
    return true;
  }
  if (ends(p, "x50") && std::sscanf(p, "%hu", &hu) == 1) {
    in->n50 = hu;
    return true;
  }
  if ((ends(p, "xm") || ends(p, "xmiss") ||
       (ends(p, "m") && !ends(p, "aim"))) &&
      std::sscanf(p, "%hu", &hu) == 1) {
    in->nmiss = hu;
    return true;
  }
  if (ends(p, "x") && std::sscanf(p, "%d", &i) == 1) {
    in->combo = i;
    return true;
  }

  // Score version and base setting overrides.
  u = in->score_version;
  if (scan_accepted(std::sscanf(p, "scorev%u", &u))) {
    in->score_version = u;
    return true;
  }
  f = params->ar_override;
  if (scan_accepted(std::sscanf(p, "ar%f", &f))) {
    params->ar_override = f;
    params->overrides |= OVERRIDE_AR;
    return true;
  }
  f = params->od_override;
  if (scan_accepted(std::sscanf(p, "od%f", &f))) {
    params->od_override = f;
    params->overrides |= OVERRIDE_OD;
    return true;
  }
  f = params->cs_override;
  if (scan_accepted(std::sscanf(p, "cs%f", &f))) {
    params->cs_override = f;
    params->overrides |= OVERRIDE_CS;
    return true;
  }

  // Game mode override: a number, or taiko by name.
  if (std::sscanf(p, "-m%u", &u) == 1) {
    params->mode_override = u;
    params->overrides |= OVERRIDE_MODE;
    return true;
  }
  if (std::strcmp(p, "-taiko") == 0) {
    params->mode_override = GAMEMODE_TAIKO;
    params->overrides |= OVERRIDE_MODE;
    return true;
  }

  // Star rating overrides: speed (the taiko rating), then aim.
  if (ends(p, "speed") && std::sscanf(p, "%lf", &d) == 1) {
    params->speed_stars_override = d;
    params->overrides |= OVERRIDE_SPEED_STARS;
    return true;
  }
  if (ends(p, "aim") && std::sscanf(p, "%lf", &d) == 1) {
    params->aim_stars_override = d;
    params->overrides |= OVERRIDE_AIM_STARS;
    return true;
  }

  // Mods: touch device by name, or acronyms after "+".
  if (std::strcmp(p, "-touch") == 0) {
    params->mods |= MOD_TOUCH_DEVICE;
    return true;
  }
  if (p[0] == '+') {
    char* text = p + 1;
    for (char* c = text; *c; ++c) *c = to_upper(*c);
    params->mods_str = text;
    mods_from_text(text, &params->mods);
    return true;
  }

  return false;
}

}  // namespace

int strcmp_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(to_lower(*a));
    unsigned char cb = static_cast<unsigned char>(to_lower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int ends_with(const char* text, const char* suffix) {
  size_t n = std::strlen(text);
  size_t m = std::strlen(suffix);
  const char* tail = n > m ? text + (n - m) : text;
  return std::strcmp(tail, suffix);
}

void mods_from_text(const char* text, uint32_t* mods) {
  const char* c = text;
  while (*c) {
    const mod_acronym* match = nullptr;
    for (const mod_acronym& a : mod_acronyms) {
      // strncmp stops at the terminator, so a short tail is never overread.
      if (std::strncmp(c, a.text, a.length) == 0) {
        match = &a;
        break;
      }
    }
    if (match) {
      *mods |= match->bit;
      c += match->length;
    } else {
      ++c;
    }
  }
}

grammar_outcome parse_params(std::FILE* out, int n, char** params_argv,
                             cli_params* params, pp_input* in) {
  for (int k = 0; k < n; ++k) {
    char* p = params_argv[k];
    if (is_blank_text(p)) continue;
    for (char* c = p; *c; ++c) *c = to_lower(*c);
    bool listed = false;
    if (!parse_param(out, p, params, in, &listed)) {
      std::fprintf(stderr, ">%s\n", p);
      return GRAMMAR_REJECTED;
    }
    if (listed) return GRAMMAR_LISTED;
  }
  return GRAMMAR_ACCEPTED;
}

}  // namespace quorl
