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
bool parse_param(char* p, grammar_verdict* v, bool* listed) {
  rating_request* r = &v->request;
  size_t len = std::strlen(p);
  double d;
  float f;
  unsigned short hu;
  int i;
  unsigned u;

  // Output module; "-o?" lists the modules.
  if (p[0] == '-' && p[1] == 'o') {
    v->output_module_name = p + 2;
    if (std::strcmp(p + 2, "?") == 0) *listed = true;
    return true;
  }

  // Singletap threshold, given as the highest singletappable 1/2 bpm.
  if (len > 2 && std::strncmp(p, "-st", 3) == 0 &&
      std::sscanf(p + 3, "%lf", &d) == 1) {
    r->singletap_threshold = 60000.0 / d * 0.5;
    v->singletap_bpm = d;
    r->overrides |= OVERRIDE_SINGLETAP;
    return true;
  }

  // Accuracy percentage.
  if (ends(p, "%") && std::sscanf(p, "%lf", &d) == 1) {
    r->accuracy_percent = d;
    r->use_accuracy = 1;
    return true;
  }

  // Hit counts (100s, 50s, misses) and combo, each read from the start of
  // the parameter.
  if (ends(p, "x100") && std::sscanf(p, "%hu", &hu) == 1) {
    r->n100 = hu;
    return true;
  }
  if (ends(p, "x50") && std::sscanf(p, "%hu", &hu) == 1) {
    r->n50 = hu;
    return true;
  }
  if ((ends(p, "xm") || ends(p, "xmiss") ||
       (ends(p, "m") && !ends(p, "aim"))) &&
      std::sscanf(p, "%hu", &hu) == 1) {
    r->nmiss = hu;
    return true;
  }
  if (ends(p, "x") && std::sscanf(p, "%d", &i) == 1) {
    r->combo = i;
    return true;
  }

  // Score version and base setting overrides.
  u = r->score_version;
  if (scan_accepted(std::sscanf(p, "scorev%u", &u))) {
    r->score_version = u;
    return true;
  }
  f = r->ar;
  if (scan_accepted(std::sscanf(p, "ar%f", &f))) {
    r->ar = f;
    r->overrides |= OVERRIDE_AR;
    return true;
  }
  f = r->od;
  if (scan_accepted(std::sscanf(p, "od%f", &f))) {
    r->od = f;
    r->overrides |= OVERRIDE_OD;
    return true;
  }
  f = r->cs;
  if (scan_accepted(std::sscanf(p, "cs%f", &f))) {
    r->cs = f;
    r->overrides |= OVERRIDE_CS;
    return true;
  }

  // Game mode override: a number, or taiko by name.
  if (std::sscanf(p, "-m%u", &u) == 1) {
    r->mode = u;
    r->overrides |= OVERRIDE_MODE;
    return true;
  }
  if (std::strcmp(p, "-taiko") == 0) {
    r->mode = GAMEMODE_TAIKO;
    r->overrides |= OVERRIDE_MODE;
    return true;
  }

  // Star rating overrides: speed (the taiko rating), then aim.
  if (ends(p, "speed") && std::sscanf(p, "%lf", &d) == 1) {
    r->speed_stars = d;
    r->overrides |= OVERRIDE_SPEED_STARS;
    return true;
  }
  if (ends(p, "aim") && std::sscanf(p, "%lf", &d) == 1) {
    r->aim_stars = d;
    r->overrides |= OVERRIDE_AIM_STARS;
    return true;
  }

  // Mods: touch device by name, or acronyms after "+".
  if (std::strcmp(p, "-touch") == 0) {
    r->mods |= MOD_TOUCH_DEVICE;
    return true;
  }
  if (p[0] == '+') {
    char* text = p + 1;
    for (char* c = text; *c; ++c) *c = to_upper(*c);
    v->mods_str = text;
    mods_from_text(text, &r->mods);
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

void grammar_verdict_init(grammar_verdict* verdict) {
  verdict->outcome = GRAMMAR_ACCEPTED;
  verdict->output_module_name = "text";
  verdict->mods_str = nullptr;
  verdict->rejected = nullptr;
  verdict->singletap_bpm = 240.0;
  rating_request_init(&verdict->request);
}

grammar_outcome read_params(int n, char** params_argv,
                            grammar_verdict* verdict) {
  verdict->outcome = GRAMMAR_ACCEPTED;
  verdict->rejected = nullptr;
  for (int k = 0; k < n; ++k) {
    char* p = params_argv[k];
    if (is_blank_text(p)) continue;
    for (char* c = p; *c; ++c) *c = to_lower(*c);
    bool listed = false;
    if (!parse_param(p, verdict, &listed)) {
      verdict->rejected = p;
      verdict->outcome = GRAMMAR_REJECTED;
      break;
    }
    if (listed) {
      verdict->outcome = GRAMMAR_LISTED;
      break;
    }
  }
  return verdict->outcome;
}

void print_verdict(std::FILE* out, const grammar_verdict* verdict) {
  if (verdict->outcome == GRAMMAR_LISTED) list_output_modules(out);
  if (verdict->outcome == GRAMMAR_REJECTED) {
    std::fprintf(stderr, ">%s\n", verdict->rejected);
  }
}

void verdict_from_params(const cli_params* params, const pp_input* in,
                         grammar_verdict* v) {
  grammar_verdict_init(v);
  v->output_module_name = params->output_module_name;
  v->mods_str = params->mods_str;
  rating_request& r = v->request;
  r.mods = params->mods;
  r.overrides = params->overrides;
  r.mode = params->mode_override;
  r.ar = params->ar_override;
  r.od = params->od_override;
  r.cs = params->cs_override;
  r.singletap_threshold = params->singletap_threshold;
  r.speed_stars = params->speed_stars_override;
  r.aim_stars = params->aim_stars_override;
  r.use_accuracy = params->accuracy_given;
  r.accuracy_percent = params->accuracy_percent;
  r.n300 = in->n300;
  r.n100 = in->n100;
  r.n50 = in->n50;
  r.nmiss = in->nmiss;
  r.combo = in->combo;
  r.score_version = in->score_version;
}

void params_from_verdict(const grammar_verdict* v, cli_params* params,
                         pp_input* in) {
  const rating_request& r = v->request;
  params->output_module_name = v->output_module_name;
  params->mods_str = v->mods_str;
  params->mods = r.mods;
  params->overrides = r.overrides;
  params->mode_override = r.mode;
  params->ar_override = r.ar;
  params->od_override = r.od;
  params->cs_override = r.cs;
  params->singletap_threshold = r.singletap_threshold;
  params->speed_stars_override = r.speed_stars;
  params->aim_stars_override = r.aim_stars;
  params->accuracy_given = r.use_accuracy;
  params->accuracy_percent = r.accuracy_percent;
  in->n300 = r.n300;
  in->n100 = r.n100;
  in->n50 = r.n50;
  in->nmiss = r.nmiss;
  in->combo = r.combo;
  in->score_version = r.score_version;
}

grammar_outcome parse_params(std::FILE* out, int n, char** params_argv,
                             cli_params* params, pp_input* in) {
  grammar_verdict v;
  verdict_from_params(params, in, &v);
  read_params(n, params_argv, &v);
  params_from_verdict(&v, params, in);
  print_verdict(out, &v);
  return v.outcome;
}

}  // namespace quorl
