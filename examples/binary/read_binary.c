/* Reads the records that "quorl ... -obinary" writes, one after another on
 * standard input, and prints each one as numbered "name: value" lines.
 *
 *   quorl map.osu +HD 98% -obinary | quorl_read_binary
 *   for m in *.osu; do quorl "$m" -obinary; done | quorl_read_binary
 *
 * The binary module appends to a regular file, so a file of many records is
 * the usual input: every record is read, a failure record (negative code,
 * header only) as well as a successful one. A record is printed only once
 * it has been read whole; when the stream breaks inside one, nothing of it
 * is printed and standard error names the byte offset where it broke.
 *
 * Portable C99 without dependencies: the record is little-endian, so every
 * integer is put together from its bytes, whatever the host's byte order.
 * Floats and doubles are IEEE-754 bit patterns; this program assumes that
 * the host's float and double are binary32 and binary64 (true nearly
 * everywhere).
 *
 * Exit status: 0 when every record is a success, 1 when every record was
 * read but at least one is a failure record, 2 when the input is empty or
 * the stream breaks (a cut-off record, or bytes that are not a record). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct input {
  const unsigned char* data;
  size_t length;
  size_t at;
  int short_read;  /* set when a field went past the end or was malformed */
  size_t broke_at; /* the offset where that happened */
};

static const unsigned char* take(struct input* in, size_t n) {
  const unsigned char* p;
  if (in->short_read) return NULL;
  if (in->length - in->at < n) {
    in->short_read = 1;
    in->broke_at = in->length;
    return NULL;
  }
  p = in->data + in->at;
  in->at += n;
  return p;
}

static unsigned long read_uint(struct input* in, int nbytes) {
  const unsigned char* p = take(in, (size_t)nbytes);
  unsigned long v = 0;
  int k;
  if (!p) return 0;
  for (k = nbytes - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

static unsigned char read_u8(struct input* in) {
  return (unsigned char)read_uint(in, 1);
}
static unsigned short read_u16(struct input* in) {
  return (unsigned short)read_uint(in, 2);
}
static unsigned long read_u32(struct input* in) {
  return read_uint(in, 4);
}

/* Two's complement without relying on a conversion that is implementation
 * defined for values above LONG_MAX. */
static long read_i32(struct input* in) {
  unsigned long v = read_u32(in);
  if (v & 0x80000000UL) return -(long)(0xffffffffUL - v) - 1;
  return (long)v;
}

static int host_is_little_endian(void) {
  unsigned long one = 1;
  return *(unsigned char*)&one == 1;
}

static float read_f32(struct input* in) {
  unsigned long v = read_u32(in);
  unsigned char b[4];
  float f;
  int k;
  int little = host_is_little_endian();
  /* Lay the bits out in the host's own order, then copy them. */
  for (k = 0; k < 4; ++k) {
    b[little ? k : 3 - k] = (unsigned char)(v >> (8 * k));
  }
  memcpy(&f, b, sizeof f);
  return f;
}

static double read_f64(struct input* in) {
  const unsigned char* p = take(in, 8);
  unsigned char b[8];
  double d;
  int k;
  int little = host_is_little_endian();
  if (!p) return 0.0;
  for (k = 0; k < 8; ++k) b[little ? k : 7 - k] = p[k];
  memcpy(&d, b, sizeof d);
  return d;
}

/* A str: 16-bit length, the bytes, a zero byte. The text stays in the
 * input buffer. */
struct text {
  const unsigned char* bytes;
  unsigned short length;
};

static struct text read_str(struct input* in) {
  struct text t;
  size_t terminator_at;
  t.length = read_u16(in);
  t.bytes = take(in, t.length);
  terminator_at = in->at;
  if (read_u8(in) != 0 && !in->short_read) {
    in->short_read = 1;
    in->broke_at = terminator_at;
  }
  return t;
}

/* One record, decoded before anything of it is printed. */
struct record {
  unsigned major, minor, patch;
  long code;
  struct text artist, artist_unicode, title, title_unicode, version, creator;
  unsigned long mods, score_version;
  float od, ar, cs, hp;
  long combo, max_combo;
  unsigned num_circles, num_sliders, num_spinners;
  double stars, speed_stars, aim_stars;
  unsigned nsingles, nsingles_threshold;
  double aim_pp, speed_pp, acc_pp, pp;
};

/* Decodes the record at in->at. Returns 0 when it was read whole, -1 when
 * the bytes there do not start a record, -2 when the record is cut off or
 * malformed (in->broke_at says where). */
static int read_record(struct input* in, struct record* r) {
  size_t left = in->length - in->at;
  if (memcmp(in->data + in->at, "binquorl", left < 8 ? left : 8) != 0) {
    return -1;
  }
  if (left < 8) { /* a magic cut short */
    in->broke_at = in->length;
    return -2;
  }
  in->at += 8;
  r->major = read_u8(in);
  r->minor = read_u8(in);
  r->patch = read_u8(in);
  r->code = read_i32(in);
  if (in->short_read || r->code < 0) return in->short_read ? -2 : 0;

  r->artist = read_str(in);
  r->artist_unicode = read_str(in);
  r->title = read_str(in);
  r->title_unicode = read_str(in);
  r->version = read_str(in);
  r->creator = read_str(in);
  r->mods = read_u32(in);
  r->od = read_f32(in);
  r->ar = read_f32(in);
  r->cs = read_f32(in);
  r->hp = read_f32(in);
  r->combo = read_i32(in);
  r->max_combo = read_i32(in);
  r->num_circles = read_u16(in);
  r->num_sliders = read_u16(in);
  r->num_spinners = read_u16(in);
  r->score_version = read_u32(in);
  r->stars = read_f64(in);
  r->speed_stars = read_f64(in);
  r->aim_stars = read_f64(in);
  r->nsingles = read_u16(in);
  (void)read_u16(in); /* deprecated, always 0 */
  r->nsingles_threshold = read_u16(in);
  r->aim_pp = read_f64(in);
  r->speed_pp = read_f64(in);
  r->acc_pp = read_f64(in);
  r->pp = read_f64(in);
  return in->short_read ? -2 : 0;
}

/* The messages of the result codes, as the other output modules print
 * them. */
static const char* code_message(long code) {
  switch (code) {
    case -1:
      return "call me again with more data";
    case -2:
      return "syntax error";
    case -3:
      return "data was truncated, possibly because it was too big for the "
             "internal buffers";
    case -4:
      return "requested a feature that isn't implemented";
    case -5:
      return "i/o error";
    case -6:
      return "invalid input format";
    case -7:
      return "out of memory";
    default:
      return "unknown error";
  }
}

static void print_str(const char* name, struct text t) {
  printf("%s: ", name);
  fwrite(t.bytes, 1, t.length, stdout);
  printf("\n");
}

static void print_record(unsigned long number, const struct record* r) {
  printf("record: %lu\n", number);
  printf("quorl_version: %u.%u.%u\n", r->major, r->minor, r->patch);
  printf("code: %ld\n", r->code);
  if (r->code < 0) {
    printf("errstr: %s\n", code_message(r->code));
    return;
  }
  print_str("artist", r->artist);
  print_str("artist_unicode", r->artist_unicode);
  print_str("title", r->title);
  print_str("title_unicode", r->title_unicode);
  print_str("version", r->version);
  print_str("creator", r->creator);
  printf("mods: %lu\n", r->mods);
  printf("od: %g\n", r->od);
  printf("ar: %g\n", r->ar);
  printf("cs: %g\n", r->cs);
  printf("hp: %g\n", r->hp);
  printf("combo: %ld\n", r->combo);
  printf("max_combo: %ld\n", r->max_combo);
  printf("num_circles: %u\n", r->num_circles);
  printf("num_sliders: %u\n", r->num_sliders);
  printf("num_spinners: %u\n", r->num_spinners);
  printf("score_version: %lu\n", r->score_version);
  printf("stars: %.17g\n", r->stars);
  printf("speed_stars: %.17g\n", r->speed_stars);
  printf("aim_stars: %.17g\n", r->aim_stars);
  printf("nsingles: %u\n", r->nsingles);
  printf("nsingles_threshold: %u\n", r->nsingles_threshold);
  printf("aim_pp: %.17g\n", r->aim_pp);
  printf("speed_pp: %.17g\n", r->speed_pp);
  printf("acc_pp: %.17g\n", r->acc_pp);
  printf("pp: %.17g\n", r->pp);
}

static unsigned char* read_all(FILE* f, size_t* length) {
  size_t capacity = 4096, n = 0;
  unsigned char* buf = malloc(capacity);
  while (buf) {
    size_t got = fread(buf + n, 1, capacity - n, f);
    n += got;
    if (n < capacity) break;
    {
      unsigned char* bigger = realloc(buf, capacity * 2);
      if (!bigger) {
        free(buf);
        return NULL;
      }
      buf = bigger;
      capacity *= 2;
    }
  }
  *length = n;
  return buf;
}

int main(void) {
  struct input in;
  unsigned char* data;
  unsigned long count = 0;
  int status = 0;

  /* The records are binary; where the C library distinguishes text streams,
   * read standard input as bytes. A failure here changes nothing on POSIX. */
  if (!freopen(NULL, "rb", stdin)) clearerr(stdin);
  data = read_all(stdin, &in.length);
  if (!data) {
    fprintf(stderr, "out of memory\n");
    return 2;
  }
  in.data = data;
  in.at = 0;
  in.short_read = 0;
  in.broke_at = 0;
  if (in.length == 0) {
    fprintf(stderr, "no quorl binary record on standard input\n");
    free(data);
    return 2;
  }

  while (in.at < in.length) {
    struct record r;
    size_t start = in.at;
    int rc;
    memset(&r, 0, sizeof r);
    rc = read_record(&in, &r);
    if (rc == -1) {
      fprintf(stderr, "no quorl binary record at byte %lu\n",
              (unsigned long)start);
      status = 2;
      break;
    }
    if (rc == -2) {
      fprintf(stderr,
              "record %lu (from byte %lu) is %s: the stream breaks at byte "
              "%lu\n",
              count + 1, (unsigned long)start,
              in.broke_at == in.length ? "cut off" : "malformed",
              (unsigned long)in.broke_at);
      status = 2;
      break;
    }
    if (count > 0) printf("\n");
    print_record(++count, &r);
    if (r.code < 0) status = 1;
  }
  free(data);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("stdout");
    return 2;
  }
  return status;
}
