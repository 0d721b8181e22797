// Opening a map into a handle, the failure record of a map that could not be
// opened, the map's facts, its texts and its collected warnings.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>

#if defined(_WIN32)
#include <pthread.h>
#endif

#include "base/open_file.h"
#include "capi/capi_internal.h"
#include "capi/reasons.h"
#include "pp/pp_internal.h"

using namespace quorl;

namespace {

// The copy gets one extra zero byte, so it can be read as a C string. With n = 0 the source may be
// null and the result is still a one-byte empty string; null means only that malloc failed.
char* copy_bytes(const char* data, size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  if (n) std::memcpy(p, data, n);
  p[n] = '\0';
  return p;
}

// A null or reversed span counts as 0 bytes, so a negative pointer difference never becomes a huge
// size_t.
size_t span_size(span s) {
  return s.begin && s.end > s.begin ? static_cast<size_t>(s.end - s.begin) : 0;
}

void free_parse_error(quorl_parse_error* e) {
  if (!e) return;
  std::free(e->message);
  std::free(e->last_line);
  std::free(e->last_position);
  std::free(e->warnings);
  std::free(e->reason);
  std::free(e);
}

// The failure record: copies of everything that points into the reader or
// the caller's buffer. Null when it cannot be allocated.
quorl_parse_error* make_parse_error(int code, const char* message,
                                    const beatmap_reader* reader,
                                    const growbuf* warnings,
                                    int32_t file_mode) {
  auto* e = static_cast<quorl_parse_error*>(
      std::calloc(1, sizeof(quorl_parse_error)));
  if (!e) return nullptr;
  e->code = code;
  e->message = copy_bytes(message, std::strlen(message));
  span line = reader ? reader->last_line : span{nullptr, nullptr};
  span position = reader ? reader->last_position : span{nullptr, nullptr};
  e->last_line_length = span_size(line);
  e->last_line = copy_bytes(line.begin, e->last_line_length);
  e->last_position_length = span_size(position);
  e->last_position = copy_bytes(position.begin, e->last_position_length);
  e->warnings_length = static_cast<size_t>(warnings->length);
  e->warnings = copy_bytes(warnings->data, e->warnings_length);
  open_failure failure{code, e->last_line ? e->last_line : "",
                       e->last_line ? e->last_line_length : 0,
                       e->last_position_length, file_mode};
  std::string reason = open_failure_reason(failure);
  if (reason.empty()) reason = message;
  e->reason = copy_bytes(reason.data(), reason.size());
  if (!e->message || !e->last_line || !e->last_position || !e->warnings ||
      !e->reason) {
    free_parse_error(e);
    return nullptr;
  }
  return e;
}

// Moves ownership of the block without moving its bytes, so pointers into it stay valid. Emptying
// the source keeps beatmap_reader_free from releasing what the handle now owns.
void take_pool(growbuf* into, growbuf* from) {
  *into = *from;
  *from = growbuf{};
}

// Drops every message.
class quiet_sink final : public message_sink {
 public:
  void message(const char*, size_t) override {}
};

// One reader per thread, kept between opens. Its two 64 KiB byte arrays
// are always written before they are read, so a reader needs no zeroing
// (beatmap_reader_init clears the rest), and a kept one no fresh pages: a
// zeroed reader per open cost more than reading a short map. An open takes
// the thread's reader, or makes one when it is taken, and gives it back
// with its pools released (the handle has taken what it keeps).
//
// Beside it, the pools of the last map freed on this thread, for the next
// open here: the reader takes them in place of its first blocks. Freeing a
// map's pools gives the top of the heap back to the system, and the next
// open takes it again, page by page: some 1.5 brk calls and 6 page faults a
// map through open, rate and free. A block over kept_pool_bytes is freed
// at once, so that a thread keeps little after a huge map.
constexpr int32_t kept_pool_bytes = int32_t{1} << 20;

struct thread_cache {
  beatmap_reader* reader = nullptr;
  growbuf pools[4] = {};
  void release() {
    std::free(reader);
    reader = nullptr;
    for (growbuf& pool : pools) growbuf_free(&pool);
  }
};

#if defined(_WIN32)
// mingw-w64 frees a thread's thread-local storage before it runs the
// destructors of its thread_local objects, which would then free what they
// read from freed memory. There the cache is on the heap, and a thread key,
// whose destructor is handed the cache itself, frees it when the thread
// ends. Null when it cannot be made: an open then keeps nothing.
void free_thread_cache(void* cache) {
  static_cast<thread_cache*>(cache)->release();
  delete static_cast<thread_cache*>(cache);
}

thread_local thread_cache* t_cache = nullptr;

thread_cache* this_thread_cache() {
  if (thread_cache* cache = t_cache) return cache;
  static pthread_key_t key;
  static const bool have_key = pthread_key_create(&key, free_thread_cache) == 0;
  auto* cache = new (std::nothrow) thread_cache;
  if (!cache) return nullptr;
  if (!have_key || pthread_setspecific(key, cache) != 0) {
    delete cache;
    return nullptr;
  }
  t_cache = cache;
  return cache;
}
#else
// Set once the thread's cache is gone as the thread ends: a map opened or
// freed after that (by another thread_local object's destructor) keeps
// nothing, rather than leaving blocks in a cache that nobody frees again.
thread_local bool t_cache_gone = false;

struct thread_cache_owner {
  thread_cache cache;
  ~thread_cache_owner() {
    cache.release();
    t_cache_gone = true;
  }
};
thread_local thread_cache_owner t_cache;

thread_cache* this_thread_cache() {
  if (t_cache_gone) return nullptr;
  return &t_cache.cache;
}
#endif

beatmap_reader* take_reader(thread_cache* cache) {
  beatmap_reader* reader = nullptr;
  if (cache) {
    reader = cache->reader;
    cache->reader = nullptr;
  }
  if (!reader) {
    reader = static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  }
  return reader;
}

void give_back_reader(thread_cache* cache, beatmap_reader* reader) {
  if (!reader) return;
  beatmap_reader_free(reader);
  if (!cache || cache->reader) {
    std::free(reader);
  } else {
    cache->reader = reader;
  }
}

// Keeps `pool` in `cached` when that is free and the block small enough;
// frees it otherwise.
void keep_pool(growbuf* cached, growbuf* pool) {
  if (!cached->data && pool->data && pool->capacity <= kept_pool_bytes) {
    *cached = *pool;
    cached->length = 0;
    *pool = growbuf{};
  } else {
    growbuf_free(pool);
  }
}

// Gives a reader's empty pool the kept block when that is larger.
void reuse_pool(growbuf* pool, growbuf* cached) {
  if (!cached->data) return;
  if (pool->length == 0 && cached->capacity > pool->capacity) {
    growbuf_free(pool);
    *pool = *cached;
  } else {
    growbuf_free(cached);
  }
  *cached = growbuf{};
}

int open_map(const map_source& source, int32_t mode, quorl_map** map,
             quorl_parse_error** error, const char* io_message) {
  if (map) *map = nullptr;
  if (error) *error = nullptr;
  if (!map) return QUORL_E_NULL_ARGUMENT;
  if (mode < QUORL_MODE_FROM_MAP) return QUORL_E_INVALID_ARGUMENT;

  thread_cache* cache = this_thread_cache();
  beatmap_reader* reader = take_reader(cache);
  auto* handle = new (std::nothrow) quorl_map;
  // A reader is prepared whenever there is one, so that giving it back
  // can release its pools.
  int rc = reader ? beatmap_reader_init(reader) : RC_OUT_OF_MEMORY;
  if (!handle) rc = RC_OUT_OF_MEMORY;
  if (rc >= 0 && cache) {
    reuse_pool(&reader->string_pool, &cache->pools[0]);
    reuse_pool(&reader->timing_point_pool, &cache->pools[1]);
    reuse_pool(&reader->hitobject_pool, &cache->pools[2]);
    reuse_pool(&reader->object_data_pool, &cache->pools[3]);
  }
  rating_request request;
  rating_request_init(&request);
  if (mode != QUORL_MODE_FROM_MAP) {
    request.overrides = OVERRIDE_MODE;
    request.mode = static_cast<uint32_t>(mode);
  }
  if (rc >= 0 && io_message) rc = RC_IO;
  rating_error failure;
  rating_error_set(&failure, 0);
  if (rc >= 0) {
    if (!source.stream && source.length > INT64_MAX) {
      rc = RC_IO;
    } else {
      rc = read_map(reader, &handle->map, source, &request, &handle->messages,
                    &failure);
    }
  }

  if (rc < 0) {
    if (error) {
      const char* message = io_message ? io_message : result_message(rc);
      growbuf warnings{};
      if (handle) {
        size_t n;
        const char* text = handle->messages.text(&n);
        warnings.data = const_cast<char*>(text);
        warnings.length = static_cast<int32_t>(n);
      }
      *error = make_parse_error(rc, message, reader, &warnings,
                                handle ? handle->map.mode : 0);
    }
    give_back_reader(cache, reader);
    delete handle;
    return rc;
  }

  take_pool(&handle->string_pool, &reader->string_pool);
  take_pool(&handle->timing_point_pool, &reader->timing_point_pool);
  take_pool(&handle->hitobject_pool, &reader->hitobject_pool);
  take_pool(&handle->object_data_pool, &reader->object_data_pool);
  give_back_reader(cache, reader);
  // Its message comes with the rating calls, where quorl prints it.
  quiet_sink quiet;
  handle->max_combo = beatmap_max_combo_to(&handle->map, &quiet);
  *map = handle;
  return QUORL_OK;
}

}  // namespace

extern "C" {

const char* quorl_version(void) {
  return QUORL_VERSION_STRING;
}

const char* quorl_result_message(int code) {
  switch (code) {
    case QUORL_OK:
      return "no error";
    case QUORL_E_MORE_DATA:
    case QUORL_E_SYNTAX:
    case QUORL_E_TRUNCATED:
    case QUORL_E_NOT_IMPLEMENTED:
    case QUORL_E_IO:
    case QUORL_E_FORMAT:
    case QUORL_E_OUT_OF_MEMORY:
      return result_message(code);
    case QUORL_E_NULL_ARGUMENT:
      return "a required argument is null";
    case QUORL_E_INVALID_ARGUMENT:
      return "an argument is not a number or out of range";
    case QUORL_E_UNKNOWN_MODS:
      return "unknown mods";
    case QUORL_E_OUT_OF_RANGE:
      return "passed objects above the map's object count";
    case QUORL_E_UNREACHABLE:
      return "no play reaches the target pp";
    default:
      return "unknown error";
  }
}

int quorl_map_open_buffer(const void* data, size_t length, int32_t mode,
                          quorl_map** map, quorl_parse_error** error) {
  if (!data && map) *map = nullptr;
  if (!data && error) *error = nullptr;
  if (!data) return QUORL_E_NULL_ARGUMENT;
  map_source source{nullptr, static_cast<const char*>(data),
                    static_cast<int64_t>(length)};
  if (length > static_cast<size_t>(INT64_MAX)) source.length = INT64_MAX;
  return open_map(source, mode, map, error, nullptr);
}

int quorl_map_open_file(const char* path, int32_t mode, quorl_map** map,
                        quorl_parse_error** error) {
  if (!path) {
    if (map) *map = nullptr;
    if (error) *error = nullptr;
    return QUORL_E_NULL_ARGUMENT;
  }
  if (!map) return QUORL_E_NULL_ARGUMENT;
  std::FILE* stream = open_file_utf8(path);
  char reason[256];
  const char* io_message = nullptr;
  if (!stream) {
    std::snprintf(reason, sizeof reason, "fopen: %s", std::strerror(errno));
    io_message = reason;
  } else {
    // A folder opens as a stream on some systems but gives no bytes: its
    // reason is the one reading it gives.
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::snprintf(reason, sizeof reason, "read: %s", std::strerror(EISDIR));
      io_message = reason;
    }
  }
  map_source source{stream, nullptr, 0};
  int rc = open_map(source, mode, map, error, io_message);
  if (stream) std::fclose(stream);
  return rc;
}

void quorl_map_free(quorl_map* map) {
  if (!map) return;
  thread_cache* cache = this_thread_cache();
  growbuf none[4] = {};
  growbuf* kept = cache ? cache->pools : none;
  keep_pool(&kept[0], &map->string_pool);
  keep_pool(&kept[1], &map->timing_point_pool);
  keep_pool(&kept[2], &map->hitobject_pool);
  keep_pool(&kept[3], &map->object_data_pool);
  for (growbuf& pool : none) growbuf_free(&pool);
  growbuf_free(&map->difficulties);
  for (quorl_map::kept_aim_terms& k : map->aim_terms) std::free(k.terms);
  growbuf_free(&map->strains[0]);
  growbuf_free(&map->strains[1]);
  delete map;
}

// The accessors accept null, since a failed open may leave no record.
int quorl_parse_error_code(const quorl_parse_error* error) {
  return error ? error->code : QUORL_E_NULL_ARGUMENT;
}

const char* quorl_parse_error_message(const quorl_parse_error* error) {
  return error ? error->message : "";
}

const char* quorl_parse_error_reason(const quorl_parse_error* error) {
  return error ? error->reason : "";
}

// The length leaves out the added zero byte. The text belongs to the record and lasts until
// quorl_parse_error_free.
const char* quorl_parse_error_last_line(const quorl_parse_error* error,
                                        size_t* length) {
  if (length) *length = error ? error->last_line_length : 0;
  return error ? error->last_line : "";
}

const char* quorl_parse_error_last_position(const quorl_parse_error* error,
                                            size_t* length) {
  if (length) *length = error ? error->last_position_length : 0;
  return error ? error->last_position : "";
}

const char* quorl_parse_error_warnings(const quorl_parse_error* error,
                                       size_t* length) {
  if (length) *length = error ? error->warnings_length : 0;
  return error ? error->warnings : "";
}

void quorl_parse_error_free(quorl_parse_error* error) {
  free_parse_error(error);
}

const char* quorl_map_text(const quorl_map* map, quorl_text which) {
  if (!map) return nullptr;
  const char* text = nullptr;
  // Read as an int, so an unknown selector from a C caller or binding reaches the default case.
  switch (enum_argument(which)) {
    case QUORL_TEXT_TITLE:
      text = map->map.title;
      break;
    case QUORL_TEXT_TITLE_UNICODE:
      text = map->map.title_unicode;
      break;
    case QUORL_TEXT_ARTIST:
      text = map->map.artist;
      break;
    case QUORL_TEXT_ARTIST_UNICODE:
      text = map->map.artist_unicode;
      break;
    case QUORL_TEXT_CREATOR:
      text = map->map.creator;
      break;
    case QUORL_TEXT_VERSION:
      text = map->map.version;
      break;
    default:
      return nullptr;
  }
  // A text the map lacks is the reader's constant, which does not live in
  // the string pool; a map that spells "(null)" itself keeps its text.
  const auto at = reinterpret_cast<uintptr_t>(text);
  // Compared as integers, because ordering pointers into different blocks is unspecified. The
  // range is half-open: a pool at 1000 with length 50 accepts 1000 to 1049.
  const auto pool = reinterpret_cast<uintptr_t>(map->string_pool.data);
  if (!text || !pool || at < pool ||
      at >= pool + static_cast<uintptr_t>(map->string_pool.length)) {
    return nullptr;
  }
  return text;
}

const char* quorl_map_warnings(const quorl_map* map, size_t* length) {
  if (!map) {
    if (length) *length = 0;
    return nullptr;
  }
  return map->messages.text(length);
}

size_t quorl_map_message_count(const quorl_map* map) {
  return map ? map->messages.count() : 0;
}

const char* quorl_map_message(const quorl_map* map, size_t index,
                              size_t* length, uint64_t* repeats) {
  if (!map) {
    if (length) *length = 0;
    if (repeats) *repeats = 0;
    return nullptr;
  }
  return map->messages.at(index, length, repeats);
}

void quorl_map_clear_warnings(quorl_map* map) {
  if (!map) return;
  map->messages.clear();
}

}  // extern "C"
