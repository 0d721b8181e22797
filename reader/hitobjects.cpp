// Hit object lines: one record per accepted line, with its circle or slider
// data and, in osu!taiko mode, its sound type bytes.
#include <bit>
#include <climits>
#include <cstring>

#include "base/util.h"
#include "reader/numbers.h"
#include "reader/reader_internal.h"

namespace quorl {

namespace {

constexpr int kHitobjectFields = 11;
constexpr int kMinFields = 5;
constexpr int kMinSliderFields = 7;
constexpr uint32_t kByteLimit = 256;  // types and sound types are bytes

enum field_index {
  FIELD_X = 0,
  FIELD_Y = 1,
  FIELD_TIME = 2,
  FIELD_TYPE = 3,
  FIELD_SOUND = 4,
  FIELD_REPETITIONS = 6,
  FIELD_DISTANCE = 7,
  FIELD_EDGE_SOUNDS = 8,
};

// A type or sound type number that was read: 256 and above warn and
// become 1.
uint8_t checked_byte(const beatmap_reader* reader, uint32_t v,
                     const char* out_of_range) {
  if (v >= kByteLimit) {
    line_warning(reader, out_of_range);
    return 1;
  }
  return static_cast<uint8_t>(v);
}

// A type or sound type field: not a number warns and becomes 1, and so does
// a number of 256 and above.
uint8_t read_byte_field(const beatmap_reader* reader, span field,
                        const char* malformed, const char* out_of_range) {
  uint32_t v;
  if (!scan_uint(field, &v)) {
    line_warning(reader, malformed);
    return 1;
  }
  return checked_byte(reader, v, out_of_range);
}

// The values of the first four fields (x, y, time, type), and in osu!taiko
// mode of the fifth (the sound type, which only that mode reads), when
// every one of them is a plain integer of at most nine digits, the first
// three with an optional "-". That is the form of nearly every line, and
// such a field reads as the same number whichever reader takes it: the
// doubles are exact, and the types fit the unsigned reader.
struct leading_integers {
  double x;
  double y;
  double time;
  uint32_t type;
  uint32_t sound;  // osu!taiko mode only
};

// One leading field at `p`: "-" (when `signed_field`) and 1 to 9 digits,
// ending at a "," or at `end`. Returns false for any other form. Sets *p to
// the byte after the digits. While eight bytes of the line remain, the
// first eight digits are read as one word: a run of up to seven digits and
// the byte that ends it are then decided at once.
inline bool read_leading_field(const char** p, const char* end,
                               bool signed_field, uint32_t* magnitude,
                               bool* negative) {
  const char* q = *p;
  *negative = signed_field && q < end && *q == '-';
  if (*negative) ++q;
  const char* const digits = q;
  uint32_t v = 0;
  if constexpr (kDigitWords) {
    if (end - q >= 8) {
      const uint64_t word = load_word(q);
      const int n = leading_digit_count(word);
      if (n < 8) {
        if (n == 0 || q[n] != ',') return false;
        *magnitude = leading_digits_value(word, n);
        *p = q + n;
        return true;
      }
      v = leading_digits_value(word, 8);
      q += 8;
    }
  }
  // Near the line's end, and the ninth digit.
  for (; q < end && is_digit(*q) && q - digits < 9; ++q) {
    v = v * 10 + static_cast<unsigned>(*q - '0');
  }
  if (q == digits || (q < end && *q != ',')) return false;
  *magnitude = v;
  *p = q;
  return true;
}

// read_leading_field, then the "," after the field, which only the fifth
// may lack (it may end the line). The field's span goes to *field.
inline bool take_leading_field(const char** p, const char* end,
                               bool signed_field, bool may_end_line,
                               span* field, uint32_t* magnitude,
                               bool* negative) {
  const char* const begin = *p;
  if (!read_leading_field(p, end, signed_field, magnitude, negative)) {
    return false;
  }
  *field = span{begin, *p};
  if (*p == end) return may_end_line;
  ++*p;  // past the comma
  return true;
}

inline double signed_value(uint32_t magnitude, bool negative) {
  const double d = static_cast<double>(magnitude);
  return negative ? -d : d;
}

// Splits `line` like split_fields with room for kHitobjectFields fields,
// reading the first four fields, or five `with_sound`, as it goes. Returns
// the number of fields, or 0 (nothing written, last_position untouched)
// when a leading field is of any other form, or the line ends within the
// first four; the line is then split and read by the general readers.
int split_leading_integers(beatmap_reader* reader, span line, bool with_sound,
                           span* fields, bool* trailing,
                           leading_integers* out) {
  const char* p = line.begin;
  const char* const end = line.end;
  // Written out field by field, so that each call knows its own sign rule.
  uint32_t x, y, time;
  bool x_negative, y_negative, time_negative, type_negative;
  if (!take_leading_field(&p, end, true, false, &fields[0], &x, &x_negative) ||
      !take_leading_field(&p, end, true, false, &fields[1], &y, &y_negative) ||
      !take_leading_field(&p, end, true, false, &fields[2], &time,
                          &time_negative) ||
      !take_leading_field(&p, end, false, false, &fields[3], &out->type,
                          &type_negative)) {
    return 0;
  }
  out->x = signed_value(x, x_negative);
  out->y = signed_value(y, y_negative);
  out->time = signed_value(time, time_negative);
  int n = 4;
  if (with_sound) {
    bool sound_negative;
    if (!take_leading_field(&p, end, false, true, &fields[4], &out->sound,
                            &sound_negative)) {
      return 0;
    }
    n = 5;
    if (fields[4].end == end) {
      // The fifth field ends the line.
      *trailing = false;
      reader->last_position = fields[4];
      return n;
    }
  }
  return n + split_fields(reader, span{p, end}, ',', fields + n,
                          kHitobjectFields - n, trailing);
}

// Appends a record of doubles at the next 8-byte boundary of the pool and
// returns its offset, or -1 when the pool cannot grow.
// (Records are at least 8 bytes, so eight zero bytes written first cover
// the padding and are then overwritten by the record.)
template <typename Record>
inline int32_t append_aligned(growbuf* pool, const Record& record) {
  static_assert(sizeof(Record) >= 8);
  constexpr int32_t size = sizeof(Record);
  int32_t pad = (8 - (pool->length & 7)) & 7;
  char* dst = static_cast<char*>(growbuf_append(pool, nullptr, pad + size));
  if (!dst) return -1;
  std::memset(dst, 0, 8);
  std::memcpy(dst + pad, &record, sizeof(Record));
  return static_cast<int32_t>(dst + pad - pool->data);
}

// The object's position, from the leading integers when they were read.
bool read_position(const span* fields, const leading_integers* lead,
                   double pos[2]) {
  if (lead) {
    pos[0] = lead->x;
    pos[1] = lead->y;
    return true;
  }
  bool x_ok = read_number(fields[FIELD_X], &pos[0]);
  bool y_ok = read_number(fields[FIELD_Y], &pos[1]);
  return x_ok && y_ok;
}

// A slider cycles its edge sounds over at most this many edges. Only the
// taiko drum roll reads them, one per tick and cycling, and a roll of more
// than 65,536 ticks is rated as one long note; rounding of the tick times
// can add at most half as many ticks again. So no tick ever reaches an edge
// past this bound, and the cycle index is the same whether it wraps at the
// slider's edge count or here.
constexpr int64_t kMaxEdgeSounds = 131072;

// Reads the "|"-separated edge sounds of a slider of `nedges` edges. Only
// the entries the list holds are stored, then the object's own sound type
// once for all the edges the list does not reach, so the bytes stay within
// the line's length however many edges the slider has.
int read_edge_sounds(beatmap_reader* reader, hitobject* object, int64_t nedges,
                     span list) {
  growbuf* pool = &reader->object_data_pool;
  if (nedges > kMaxEdgeSounds) nedges = kMaxEdgeSounds;
  uint8_t own = static_cast<uint8_t>(pool->data[object->sound_types_offset]);
  // Every entry but the last ends at a "|": the list holds at most its
  // length + 1 entries.
  const int64_t room = list.end - list.begin + 1;
  const int32_t n = static_cast<int32_t>(nedges < room ? nedges : room);
  const int32_t start = pool->length;
  uint8_t* edges = static_cast<uint8_t*>(growbuf_append(pool, nullptr, n + 1));
  if (!edges) return RC_OUT_OF_MEMORY;

  int32_t nlisted = 0;
  const char* pos = list.begin;
  for (; nlisted < n && pos < list.end; ++nlisted) {
    // The usual entry, 1 to 3 digits of a value below 256 that end at a
    // "|" or the list's end, is read here as below, without the search and
    // the general reader.
    {
      const char* q = pos;
      uint32_t v = 0;
      for (unsigned d; q < list.end && q - pos < 3 &&
                       (d = static_cast<unsigned char>(*q) - 48u) < 10;
           ++q) {
        v = v * 10 + d;
      }
      if (q > pos && v < kByteLimit && (q == list.end || *q == '|')) {
        if (q == list.end) {
          reader->last_position = span{pos, list.end};
          pos = q;
        } else {
          pos = q + 1;
        }
        edges[nlisted] = static_cast<uint8_t>(v);
        continue;
      }
    }
    // find_delimiter for "|", written out: entries are a byte or two, less
    // than the cost of a memchr call. The last entry, which has no "|"
    // after it, becomes last_position as there.
    span entry;
    const char* after;
    const char* bar = pos;
    while (bar < list.end && *bar != '|') ++bar;
    if (bar < list.end) {
      entry = span{pos, bar};
      after = bar + 1;
    } else {
      reader->last_position = span{pos, list.end};
      entry = span{pos, list.end};
      after = list.end;
    }
    edges[nlisted] = read_byte_field(reader, entry, "W: malformed sound type",
                                     "W: out of range sound type");
    pos = after;
  }
  int32_t nstored = nlisted;
  if (nlisted < nedges) edges[nstored++] = own;
  pool->length = start + nstored;  // give back the unused reservation
  object->sound_types_offset = start;
  object->nsound_types = nstored;
  object->nsound_edges = static_cast<int32_t>(nedges);
  return 0;
}

// read_edge_sounds for the usual list: at most 16 entries read, each one
// or two digits ended by a "|" or the list's end. Returns 1 when the list
// is of another form (nothing was changed), else what read_edge_sounds
// returns, having done what it does.
constexpr int kNotPlainEdges = 1;
constexpr int64_t kMaxPlainEdges = 16;

int read_plain_edge_sounds(beatmap_reader* reader, int32_t* sound_types_offset,
                           int32_t* nsound_types, int32_t* nsound_edges,
                           int64_t nedges, span list) {
  if (nedges > kMaxPlainEdges) return kNotPlainEdges;
  // read_edge_sounds's reservation, made first: the entries go straight to
  // it. When an entry is of another form, it is given back, and
  // read_edge_sounds makes it again in the room this one left.
  growbuf* pool = &reader->object_data_pool;
  const uint8_t own = static_cast<uint8_t>(pool->data[*sound_types_offset]);
  const int64_t room = list.end - list.begin + 1;
  const int32_t n = static_cast<int32_t>(nedges < room ? nedges : room);
  const int32_t start = pool->length;
  uint8_t* edges = static_cast<uint8_t*>(growbuf_append(pool, nullptr, n + 1));
  if (!edges) return RC_OUT_OF_MEMORY;
  int32_t nlisted = 0;
  const char* last_entry = nullptr;  // the entry that ends the list, if read
  for (const char* q = list.begin; nlisted < nedges && q < list.end;) {
    unsigned v = static_cast<unsigned char>(*q) - 48u;
    const char* r = q + 1;
    unsigned d;
    if (r < list.end && (d = static_cast<unsigned char>(*r) - 48u) < 10) {
      v = v * 10 + d;
      ++r;
    }
    if (static_cast<unsigned char>(*q) - 48u >= 10 ||
        (r < list.end && *r != '|')) {
      pool->length = start;
      return kNotPlainEdges;
    }
    edges[nlisted++] = static_cast<uint8_t>(v);
    if (r == list.end) last_entry = q;
    q = r + (r < list.end);
  }
  int32_t nstored = nlisted;
  if (nlisted < nedges) edges[nstored++] = own;
  pool->length = start + nstored;
  if (last_entry) reader->last_position = span{last_entry, list.end};
  *sound_types_offset = start;
  *nsound_types = nstored;
  *nsound_edges = static_cast<int32_t>(nedges);
  return 0;
}

// The slider steps. Returns 1 when the object is to be stored, 0 when the
// line is dropped, or a negative result code.
int read_slider(beatmap_reader* reader, hitobject* object, const span* fields,
                int nfields, const leading_integers* lead) {
  beatmap* map = reader->target;
  ++map->nsliders;
  slider_data slider;
  std::memset(&slider, 0, sizeof slider);
  if (nfields < kMinSliderFields) {
    line_warning(reader, "W: malformed slider");
    return 0;
  }
  if (!read_position(fields, lead, slider.pos)) {
    line_warning(reader, "W: malformed slider position");
    return 0;
  }
  uint32_t repetitions;
  if (scan_uint(fields[FIELD_REPETITIONS], &repetitions)) {
    slider.repetitions = static_cast<int32_t>(repetitions);
  } else {
    slider.repetitions = 1;
    line_warning(reader, "W: malformed slider repetitions");
  }
  if (nfields > kMinSliderFields &&
      !read_number(fields[FIELD_DISTANCE], &slider.distance)) {
    slider.distance = 0.0;
    line_warning(reader, "W: malformed slider distance");
  }
  int64_t nedges = static_cast<int64_t>(slider.repetitions) + 1;
  if (map->mode == GAMEMODE_TAIKO && nfields > FIELD_EDGE_SOUNDS &&
      fields[FIELD_EDGE_SOUNDS].end > fields[FIELD_EDGE_SOUNDS].begin &&
      nedges >= 1) {
    int rc =
        read_edge_sounds(reader, object, nedges, fields[FIELD_EDGE_SOUNDS]);
    if (rc < 0) return rc;
  }
  object->data_offset = append_aligned(&reader->object_data_pool, slider);
  if (object->data_offset < 0) return RC_OUT_OF_MEMORY;
  return 1;
}

// Notes a hit object line that stores no object, with the counter it
// counted (a HITOBJECT_ kind, or 0). Its index among the hit object lines
// is the number of lines before it: the objects stored and the lines
// dropped so far. Returns 0 (the result of a dropped line) or
// RC_OUT_OF_MEMORY.
int drop_line(beatmap_reader* reader, int32_t counted) {
  growbuf* pool = &reader->dropped_line_pool;
  const int64_t line =
      reader->hitobject_pool.length / static_cast<int64_t>(sizeof(hitobject)) +
      pool->length / static_cast<int64_t>(sizeof(dropped_line));
  if (!growbuf_reserve_first(pool, 64 * sizeof(dropped_line))) {
    return RC_OUT_OF_MEMORY;
  }
  const dropped_line d{
      line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line), counted};
  if (!growbuf_append(pool, &d, sizeof d)) return RC_OUT_OF_MEMORY;
  return 0;
}

// The common form of a line, read in one pass: at most 10 commas, a last
// byte that is not a digit, the first four fields (five in osu!taiko mode)
// plain integers of 1 to 8 digits (the first three with an optional "-")
// each followed by a comma, a type and sound type below 256, and for a
// slider plain repetitions and a distance of the form digits[.digits].
// Such a line gives what the general readers below give: the same values
// (see split_leading_integers, and scan_double's exact division), no
// warning, the same last_position and result. Any other form is left to
// them, before anything is changed.
constexpr int kNotPlain = INT32_MIN;
constexpr int kMaxPlainCommas = kHitobjectFields - 1;
constexpr int kMinPlainLine = 16;  // a chunk: every load stays in the line
constexpr int kMaxPlainDigits = 8;

// Whether a line's last byte lets a plain line end there: not a digit, a
// comma or a "-", so that every field read below ends before it, and every
// field begins inside the line.
inline bool may_end_plain_line(char last) {
  return !is_digit(last) && last != ',' && last != '-';
}

// The digits at `p`, 1 to kMaxPlainDigits of them, ended by a comma, whose
// position goes to *comma. The line's last byte is not a digit, so the run
// ends inside the line. A byte at a time.
inline bool plain_digits(const char* p, uint32_t* value, const char** comma) {
  const char* const begin = p;
  uint32_t v = 0;
  for (unsigned d; (d = static_cast<unsigned char>(*p) - 48u) < 10; ++p) {
    v = v * 10 + d;
  }
  if (p == begin || p - begin > kMaxPlainDigits || *p != ',') return false;
  *value = v;
  *comma = p;
  return true;
}

// plain_digits for the short fields (positions, types): up to three digits
// and their comma are decided in one 32-bit word, when the line holds four
// bytes from `p`.
inline bool plain_short(const char* p, const char* e, uint32_t* value,
                        const char** comma) {
  if (e - p < 4) return plain_digits(p, value, comma);
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  const uint32_t x = word ^ 0x30303030u;
  const uint32_t stops = (((x & 0x7F7F7F7Fu) + 0x76767676u) | x) & 0x80808080u;
  if (stops == 0) return plain_digits(p, value, comma);
  const int n = std::countr_zero(stops) >> 3;
  if (n == 0 || p[n] != ',') return false;
  // The digits to the top, then pairs and the four, as top_digits_value.
  uint32_t v = (word & 0x0F0F0F0Fu) << (32 - 8 * n);
  v = (v * 2561) >> 8;
  *value = ((v & 0x00FF00FFu) * 6553601) >> 16;
  *comma = p + n;
  return true;
}

// plain_short for a field that is mostly one digit (types, sound types,
// repetitions). Each byte is read only after a digit, so before the
// line's last byte.
inline bool plain_small(const char* p, const char* e, uint32_t* value,
                        const char** comma) {
  const unsigned d = static_cast<unsigned char>(p[0]) - 48u;
  if (d < 10 && p[1] == ',') {
    *value = d;
    *comma = p + 1;
    return true;
  }
  return plain_short(p, e, value, comma);
}

// plain_short for a field that is mostly three digits (positions).
inline bool plain_position(const char* p, const char* e, uint32_t* value,
                           const char** comma) {
  const unsigned d0 = static_cast<unsigned char>(p[0]) - 48u;
  if (d0 < 10) {
    const unsigned d1 = static_cast<unsigned char>(p[1]) - 48u;
    if (d1 < 10) {
      const unsigned d2 = static_cast<unsigned char>(p[2]) - 48u;
      if (d2 < 10 && p[3] == ',') {
        *value = d0 * 100 + d1 * 10 + d2;
        *comma = p + 3;
        return true;
      }
    }
  }
  return plain_short(p, e, value, comma);
}

// plain_short after an optional "-".
inline bool plain_signed(const char* p, const char* e, double* value,
                         const char** comma) {
  const bool negative = *p == '-';
  uint32_t magnitude;
  if (!plain_position(p + negative, e, &magnitude, comma)) return false;
  *value = signed_value(magnitude, negative);
  return true;
}

// A time field: an optional "-" and 1 to 8 digits, eight bytes at a time
// where the line holds eight from the digits.
inline bool plain_time(const char* p, const char* e, double* value,
                       const char** comma) {
  const bool negative = *p == '-';
  const char* q = p + negative;
  if (e - q < 8) return plain_signed(p, e, value, comma);
  const uint64_t word = load_word(q);
  const uint64_t stops = non_digit_bytes(word);
  uint64_t digits = word & (kEachByte * 0x0F);
  int n = 8;
  if (stops != 0) {
    n = std::countr_zero(stops) >> 3;
    if (n == 0) return false;
    digits <<= 64 - 8 * n;
  }
  // With eight digits the byte after them is inside the line, as the last
  // byte is not a digit.
  if (q[n] != ',') return false;
  *value = signed_value(top_digits_value(digits), negative);
  *comma = q + n;
  return true;
}

__attribute__((always_inline)) inline int read_plain_hitobject(
    beatmap_reader* reader, span line) {
  if constexpr (!kDigitWords) return kNotPlain;
  const char* const b = line.begin;
  const char* const e = line.end;
  if (e - b < kMinPlainLine || e - b > READER_WINDOW_BYTES ||
      !may_end_plain_line(e[-1])) {
    return kNotPlain;
  }

  beatmap* map = reader->target;
  const bool taiko = map->mode == GAMEMODE_TAIKO;
  double x, y, time;
  uint32_t type, sound = 0;
  const char* comma;
  if (!plain_signed(b, e, &x, &comma) ||
      !plain_signed(comma + 1, e, &y, &comma) ||
      !plain_time(comma + 1, e, &time, &comma) ||
      !plain_small(comma + 1, e, &type, &comma) || type >= kByteLimit) {
    return kNotPlain;
  }
  int k = 4;  // commas so far
  if (taiko) {
    if (!plain_small(comma + 1, e, &sound, &comma) || sound >= kByteLimit) {
      return kNotPlain;
    }
    k = 5;
  }
  // The other commas, sixteen bytes at a time from the last one read; the
  // last chunk is the line's final sixteen, less the bytes already
  // searched. at[i] is comma i.
  // (As offsets from b: the line is at most a window long.)
  int32_t at[kMaxPlainCommas + 1 + 16];
  at[k - 1] = static_cast<int32_t>(comma - b);
  int32_t* next = at + k;  // where the next comma goes
  int32_t* const too_many = at + kMaxPlainCommas + 1;
  int32_t base = at[k - 1] + 1;
  const int32_t length = static_cast<int32_t>(e - b);
  for (; length - base > 16; base += 16) {
    for (uint32_t m = commas16(b + base); m; m &= m - 1) {
      *next++ = base + std::countr_zero(m);
    }
    if (next >= too_many) return kNotPlain;
  }
  for (uint32_t m = commas16(e - 16) >> (16 - (length - base)); m; m &= m - 1) {
    *next++ = base + std::countr_zero(m);
  }
  if (next >= too_many) return kNotPlain;
  k = static_cast<int>(next - at);
  // Field i >= 4 begins after comma i - 1 and ends at comma i, or at e.
  auto field_begin = [&](int i) { return b + at[i - 1] + 1; };
  auto field_end = [&](int i) { return i < k ? b + at[i] : e; };

  const uint8_t kind = hitobject_kind(static_cast<uint8_t>(type));
  slider_data slider;
  if (kind == HITOBJECT_SLIDER) {
    uint32_t repetitions;
    // The comma after the digits is the next one, at[FIELD_REPETITIONS].
    if (k < kMinSliderFields - 1 ||
        !plain_small(field_begin(FIELD_REPETITIONS), e, &repetitions, &comma)) {
      return kNotPlain;
    }
    std::memset(&slider, 0, sizeof slider);
    slider.pos[0] = x;
    slider.pos[1] = y;
    slider.repetitions = static_cast<int32_t>(repetitions);
    if (k >= FIELD_DISTANCE &&
        !read_plain_decimal(
            span{field_begin(FIELD_DISTANCE), field_end(FIELD_DISTANCE)}, b,
            &slider.distance)) {
      return kNotPlain;
    }
  }

  // The line is plain: the general readers' steps, in their order.
  reader->last_position = span{field_begin(k), e};
  growbuf* pool = &reader->object_data_pool;
  int32_t nsound_types = 0;
  int32_t sound_types_offset = -1;
  int32_t nsound_edges = 0;
  int32_t data_offset = -1;
  if (taiko) {
    const uint8_t byte = static_cast<uint8_t>(sound);
    char* stored = static_cast<char*>(growbuf_append(pool, &byte, 1));
    if (!stored) return RC_OUT_OF_MEMORY;
    sound_types_offset = static_cast<int32_t>(stored - pool->data);
    nsound_types = 1;
  }
  switch (kind) {
    case HITOBJECT_CIRCLE: {
      ++map->ncircles;
      const circle_data circle{{x, y}};
      data_offset = append_aligned(pool, circle);
      if (data_offset < 0) return RC_OUT_OF_MEMORY;
      break;
    }
    case HITOBJECT_SPINNER:
      ++map->nspinners;
      break;
    case HITOBJECT_SLIDER: {
      ++map->nsliders;
      const int64_t nedges = static_cast<int64_t>(slider.repetitions) + 1;
      if (taiko && k >= FIELD_EDGE_SOUNDS) {
        const span list{field_begin(FIELD_EDGE_SOUNDS),
                        field_end(FIELD_EDGE_SOUNDS)};
        if (list.end > list.begin && nedges >= 1) {
          int rc =
              read_plain_edge_sounds(reader, &sound_types_offset, &nsound_types,
                                     &nsound_edges, nedges, list);
          if (rc == kNotPlainEdges) {
            hitobject sounds;
            sounds.sound_types_offset = sound_types_offset;
            rc = read_edge_sounds(reader, &sounds, nedges, list);
            if (rc < 0) return rc;
            sound_types_offset = sounds.sound_types_offset;
            nsound_types = sounds.nsound_types;
            nsound_edges = sounds.nsound_edges;
          }
          if (rc < 0) return rc;
        }
      }
      data_offset = append_aligned(pool, slider);
      if (data_offset < 0) return RC_OUT_OF_MEMORY;
      break;
    }
    default:
      break;
  }
  hitobject* stored = static_cast<hitobject*>(
      growbuf_append(&reader->hitobject_pool, nullptr, sizeof(hitobject)));
  if (!stored) return RC_OUT_OF_MEMORY;
  stored->time = time;
  stored->type = static_cast<uint8_t>(type);
  stored->nsound_types = nsound_types;
  stored->sound_types_offset = sound_types_offset;
  stored->nsound_edges = nsound_edges;
  stored->data_offset = data_offset;  // finish_parse sets the pointers
  stored->scaled_pos[0] = stored->scaled_pos[1] = 0.0;
  stored->strains[0] = stored->strains[1] = 0.0;
  stored->is_single = 0;
  return count_result(e - b);
}

// Every other line: split, then each field read by the general readers.
__attribute__((noinline)) int parse_general_hitobject(beatmap_reader* reader,
                                                      span line) {
  beatmap* map = reader->target;
  hitobject object;
  object.nsound_types = 0;
  object.sound_types_offset = -1;
  object.nsound_edges = 0;
  object.sound_types = nullptr;
  object.data = nullptr;
  object.data_offset = -1;
  object.scaled_pos[0] = object.scaled_pos[1] = 0.0;
  object.strains[0] = object.strains[1] = 0.0;
  object.is_single = 0;

  span fields[kHitobjectFields];
  bool trailing;
  leading_integers leading;
  const leading_integers* lead = &leading;
  int n = split_leading_integers(reader, line, map->mode == GAMEMODE_TAIKO,
                                 fields, &trailing, &leading);
  if (n == 0) {
    lead = nullptr;
    n = split_fields(reader, line, ',', fields, kHitobjectFields, &trailing);
  }
  if (trailing) line_warning(reader, "W: object with trailing values\n");
  if (n < kMinFields) {
    line_warning(reader, "W: malformed hitobject");
    return drop_line(reader, 0);
  }
  if (lead) {
    object.time = lead->time;
  } else if (!read_number(fields[FIELD_TIME], &object.time)) {
    line_warning(reader, "W: malformed hitobject time");
    return drop_line(reader, 0);
  }
  static const char kTypeOutOfRange[] = "W: out of range hitobject type";
  uint8_t type =
      lead ? checked_byte(reader, lead->type, kTypeOutOfRange)
           : read_byte_field(reader, fields[FIELD_TYPE],
                             "W: malformed hitobject type", kTypeOutOfRange);
  if (map->mode == GAMEMODE_TAIKO) {
    static const char kSoundOutOfRange[] =
        "W: out of range hitobject sound type";
    uint8_t sound = lead ? checked_byte(reader, lead->sound, kSoundOutOfRange)
                         : read_byte_field(reader, fields[FIELD_SOUND],
                                           "W: malformed hitobject sound type",
                                           kSoundOutOfRange);
    growbuf* pool = &reader->object_data_pool;
    char* byte = static_cast<char*>(growbuf_append(pool, &sound, 1));
    if (!byte) return RC_OUT_OF_MEMORY;
    object.sound_types_offset = static_cast<int32_t>(byte - pool->data);
    object.nsound_types = 1;
  }

  object.type = type;
  switch (hitobject_kind(type)) {
    case HITOBJECT_CIRCLE: {
      ++map->ncircles;
      circle_data circle;
      if (!read_position(fields, lead, circle.pos)) {
        line_warning(reader, "W: malformed circle position");
        return drop_line(reader, HITOBJECT_CIRCLE);
      }
      object.data_offset = append_aligned(&reader->object_data_pool, circle);
      if (object.data_offset < 0) return RC_OUT_OF_MEMORY;
      break;
    }
    case HITOBJECT_SPINNER:
      ++map->nspinners;
      break;
    case HITOBJECT_SLIDER: {
      int rc = read_slider(reader, &object, fields, n, lead);
      if (rc == 0) return drop_line(reader, HITOBJECT_SLIDER);
      if (rc < 0) return rc;
      break;
    }
    default:  // no known kind: stored without data, counted nowhere
      break;
  }

  if (!growbuf_append(&reader->hitobject_pool, &object, sizeof object)) {
    return RC_OUT_OF_MEMORY;
  }
  return count_result(fields[n - 1].end - line.begin);
}

}  // namespace

int parse_hitobject(beatmap_reader* reader, span line) {
  const int plain = read_plain_hitobject(reader, line);
  if (plain != kNotPlain) return plain;
  return parse_general_hitobject(reader, line);
}

const char* parse_hitobject_lines(beatmap_reader* reader, const char* pos,
                                  const char* end, int64_t max_line, int* rc) {
  for (;;) {
    const int64_t left = end - pos;
    const size_t searched =
        static_cast<size_t>(left < max_line ? left : max_line);
    if (searched == 0 || !is_digit(*pos)) return pos;
    const char* const feed =
        static_cast<const char*>(std::memchr(pos, '\n', searched));
    if (!feed) return pos;
    // The line begins with a digit: trimming moves only its end. (Blanks
    // are all at or below the space.)
    const char* last = feed;
    while (static_cast<unsigned char>(last[-1]) <= ' ' && is_blank(last[-1])) {
      --last;
    }
    const span line{pos, last};
    reader->last_line = line;
    int result = read_plain_hitobject(reader, line);
    if (result == kNotPlain) result = parse_general_hitobject(reader, line);
    if (result < 0) {
      *rc = result;
      return pos;
    }
    // The line with its feed, then what it used (a failed line ends the
    // parse, so its count no longer matters).
    reader->running_count += feed - pos + 1 + result;
    pos = feed + 1;
  }
}

}  // namespace quorl
