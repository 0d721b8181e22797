/* Reads the record that "quorl ... -obinary" writes on standard output and
 * prints every field, one "name: value" line each.
 *
 *   quorl map.osu +HD 98% -obinary | quorl_read_binary
 *
 * Portable C99 without dependencies: the record is little-endian, so every
 * integer is put together from its bytes, whatever the host's byte order.
 * Floats and doubles are IEEE-754 bit patterns; this program assumes that
 * the host's float and double are binary32 and binary64 (true nearly
 * everywhere).
 *
 * Exit status: 0 for a successful record, 1 for a failure record (negative
 * code), 2 when the input is not a complete record. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct input {
  const unsigned char* data;
  size_t length;
  size_t at;
  int short_read; /* set when a field went past the end */
};

static const unsigned char* take(struct input* in, size_t n) {
  const unsigned char* p;
  if (in->short_read || in->length - in->at < n) {
    in->short_read = 1;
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

static float read_f32(struct input* in) {
  unsigned long v = read_u32(in);
  unsigned char b[4];
  float f;
  int k;
  /* Lay the bits out in the host's own order, then copy them. */
  unsigned long one = 1;
  int little = *(unsigned char*)&one == 1;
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
  unsigned long one = 1;
  int little = *(unsigned char*)&one == 1;
  if (!p) return 0.0;
  for (k = 0; k < 8; ++k) b[little ? k : 7 - k] = p[k];
  memcpy(&d, b, sizeof d);
  return d;
}

/* A str: 16-bit length, the bytes, a zero byte. */
static void print_str(struct input* in, const char* name) {
  unsigned short n = read_u16(in);
  const unsigned char* p = take(in, n);
  unsigned char terminator = read_u8(in);
  if (!p || terminator != 0) {
    in->short_read = 1;
    return;
  }
  printf("%s: ", name);
  fwrite(p, 1, n, stdout);
  printf("\n");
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
  long code;
  unsigned maj, min, patch;

  /* The record is binary; where the C library distinguishes text streams,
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

  if (in.length < 15 || memcmp(data, "binquorl", 8) != 0) {
    fprintf(stderr, "not a quorl binary record\n");
    return 2;
  }
  in.at = 8;
  maj = read_u8(&in);
  min = read_u8(&in);
  patch = read_u8(&in);
  code = read_i32(&in);
  printf("quorl_version: %u.%u.%u\n", maj, min, patch);
  printf("code: %ld\n", code);
  if (code < 0) {
    free(data);
    return 1;
  }

  print_str(&in, "artist");
  print_str(&in, "artist_unicode");
  print_str(&in, "title");
  print_str(&in, "title_unicode");
  print_str(&in, "version");
  print_str(&in, "creator");
  printf("mods: %lu\n", read_u32(&in));
  printf("od: %g\n", read_f32(&in));
  printf("ar: %g\n", read_f32(&in));
  printf("cs: %g\n", read_f32(&in));
  printf("hp: %g\n", read_f32(&in));
  printf("combo: %ld\n", read_i32(&in));
  printf("max_combo: %ld\n", read_i32(&in));
  printf("num_circles: %u\n", read_u16(&in));
  printf("num_sliders: %u\n", read_u16(&in));
  printf("num_spinners: %u\n", read_u16(&in));
  printf("score_version: %lu\n", read_u32(&in));
  printf("stars: %.17g\n", read_f64(&in));
  printf("speed_stars: %.17g\n", read_f64(&in));
  printf("aim_stars: %.17g\n", read_f64(&in));
  printf("nsingles: %u\n", read_u16(&in));
  (void)read_u16(&in); /* deprecated, always 0 */
  printf("nsingles_threshold: %u\n", read_u16(&in));
  printf("aim_pp: %.17g\n", read_f64(&in));
  printf("speed_pp: %.17g\n", read_f64(&in));
  printf("acc_pp: %.17g\n", read_f64(&in));
  printf("pp: %.17g\n", read_f64(&in));

  free(data);
  if (in.short_read || in.at != in.length) {
    fprintf(stderr, "truncated or oversized record\n");
    return 2;
  }
  return 0;
}
