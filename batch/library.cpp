// The library items. Without --db an archive's members are rated from
// memory one at a time. With --db every map goes through here: what the
// database knows of it decides whether it is rated again (the file's size
// and time first, then the MD5 of its bytes), and the records of a map
// that is rated follow one line of its own facts, which the writer thread
// stores with them.
#include "batch/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "batch/archive.h"
#include "batch/db.h"
#include "batch/json_line.h"
#include "batch/portable.h"
#include "batch/record.h"
#include "cli/json_escape.h"

#if QUORL_HAVE_LIBMD
#include <md5.h>
#endif

namespace quorl {
namespace batch {

namespace {

struct file_facts {
  bool found = false;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

file_facts facts_of(const struct stat& st) {
  file_facts f;
  f.found = true;
  f.size = st.st_size;
  f.mtime_ns = QUORL_MTIME_NS(st);
  return f;
}

file_facts stat_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return file_facts{};
  return facts_of(st);
}

void append_json_text(std::string* out, const std::string& s) {
  const size_t at = out->size();
  out->resize(at + json_escaped_max(s.size()));
  out->resize(at + json_escape(s.data(), s.size(), out->data() + at));
}

void append_field(std::string* out, const char* name, const std::string& s) {
  out->push_back(',');
  out->push_back('"');
  out->append(name);
  out->append("\":");
  append_json_text(out, s);
}

void append_field(std::string* out, const char* name, long long v) {
  out->append(",\"").append(name).append("\":").append(std::to_string(v));
}

// The path as the records and the database give it: JSON's reading of the
// escaped bytes (a byte outside UTF-8 read as Latin-1).
std::string text_form(const std::string& path) {
  std::string json = "{\"p\":";
  append_json_text(&json, path);
  json.push_back('}');
  std::vector<json_field> fields;
  read_json_line(json, &fields);
  return fields.empty() ? path : std::string(fields[0].value.text);
}

// The folder of a map file, or the archive of a member: its set.
std::string set_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string md5_of(const char* data, size_t size) {
#if QUORL_HAVE_LIBMD
  char hex[MD5_DIGEST_STRING_LENGTH];
  MD5Data(reinterpret_cast<const uint8_t*>(data), size, hex);
  return hex;
#else
  (void)data;
  (void)size;
  return {};
#endif
}

namespace {

// One map in memory, on its way to the records.
struct map_bytes {
  std::string path;  // as given to records
  std::string archive, member;
  const char* data;
  size_t size;
  file_facts file;  // of the file, or of the archive holding it
};

// A map whose bytes have the MD5 the database rated: only its file's size
// and time are stored anew.
void unchanged_line(const std::string& text_path, const file_facts& file,
                    std::string* out) {
  out->append("{\"unchanged\":");
  append_json_text(out, text_path);
  append_field(out, "file_size", file.size);
  append_field(out, "file_mtime_ns", file.mtime_ns);
  out->append("}\n");
}

void header_line(const map_bytes& m, const std::string& md5, std::string* out) {
  out->append("{\"map\":");
  append_json_text(out, m.path);
  if (!m.archive.empty()) {
    append_field(out, "archive", m.archive);
    append_field(out, "member", m.member);
  }
  append_field(out, "set_path", m.archive.empty() ? set_of(m.path) : m.archive);
  if (!md5.empty()) append_field(out, "md5", md5);
  if (m.data || !md5.empty()) {
    append_field(out, "size", static_cast<long long>(m.size));
  }
  if (m.file.found) {
    append_field(out, "file_size", m.file.size);
    append_field(out, "file_mtime_ns", m.file.mtime_ns);
  }
  out->append("}\n");
}

// With --db: true when the map's MD5 is the one the database rated (its
// line says so); else its facts line is written, for the records that the
// caller appends, and false returned.
bool rate_hashed(const batch_options& o, const map_bytes& m,
                 const std::string& md5, std::string* out) {
  if (o.db_path.empty()) return false;
  const std::string text_path = text_form(m.path);
  const known_map* k = db_known(text_path);
  if (k && k->current && !md5.empty() && k->md5 == md5) {
    unchanged_line(text_path, m.file, out);
    return true;
  }
  header_line(m, md5, out);
  return false;
}

// Rates one map's bytes, or, with --db, first asks whether its MD5 is the
// one the database rated.
bool rate_bytes(const batch_options& o, const map_bytes& m, std::string* out) {
  if (!o.db_path.empty() && rate_hashed(o, m, md5_of(m.data, m.size), out)) {
    return true;
  }
  return rate_buffer(o, m.path, m.data, m.size, out);
}

bool failure(const batch_options& o, const map_bytes& m, int code,
             const std::string& message, std::string* out) {
  if (!o.db_path.empty()) header_line(m, {}, out);
  append_failure_record(o, m.path, code, message.c_str(), out);
  return false;
}

bool rate_archive(const batch_options& o, const work_item& item,
                  std::string* out) {
  const file_facts file = stat_file(item.path);
  bool all_rated = true;
  std::string message;
  const int rc = read_archive_file(
      item.path,
      [&](const archive_member& a) {
        map_bytes m{member_path(item.path, a.name),
                    item.path,
                    a.name,
                    a.data,
                    a.size,
                    file};
        if (a.error < 0) {
          failure(o, m, a.error, a.message, out);
          all_rated = false;
        } else if (!rate_bytes(o, m, out)) {
          all_rated = false;
        }
      },
      &message);
  if (rc < 0) {
    map_bytes whole{item.path, item.path, {}, nullptr, 0, file};
    return failure(o, whole, rc, message, out);
  }
  return all_rated;
}

// Files up to this size are read whole, hashed and rated from memory;
// larger ones are hashed as a stream and rated from the file, so that
// memory stays bounded whatever a map's size.
constexpr int64_t whole_read_bytes = 4 << 20;

// Reads the rest of `fd` into `bytes`.
bool read_all(int fd, int64_t size, std::vector<char>* bytes) {
  bytes->resize(static_cast<size_t>(size > 0 ? size : 0) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  return true;
}

// The MD5 of the rest of `fd`, read in pieces; empty on a read error.
std::string md5_of_file(int fd) {
#if QUORL_HAVE_LIBMD
  MD5_CTX ctx;
  MD5Init(&ctx);
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    MD5Update(&ctx, chunk.data(), static_cast<size_t>(n));
  }
  char hex[MD5_DIGEST_STRING_LENGTH];
  MD5End(&ctx, hex);
  return hex;
#else
  (void)fd;
  return {};
#endif
}

bool rate_file(const batch_options& o, const work_item& item,
               std::string* out) {
  map_bytes m{item.path, {}, {}, nullptr, 0, {}};
  // Never blocking: what is not a regular file is refused by what it is.
  const int fd =
      open(item.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return failure(o, m, QUORL_E_IO,
                   std::string("fopen: ") + std::strerror(errno), out);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string reason =
        S_ISREG(st.st_mode) ? std::string("fstat: ") + std::strerror(errno)
                            : not_regular_reason(st.st_mode);
    close(fd);
    return failure(o, m, QUORL_E_IO, reason, out);
  }
  m.file = facts_of(st);
  if (st.st_size > whole_read_bytes) {
    const std::string md5 = md5_of_file(fd);
    close(fd);
    m.size = static_cast<size_t>(st.st_size);
    return rate_hashed(o, m, md5, out) || rate_path(o, m.path, out);
  }
  // One buffer per thread: a fresh one per map would go back to the
  // system at every free, and each return costs every core a TLB flush.
  thread_local std::vector<char> bytes;
  const bool read_ok = read_all(fd, st.st_size, &bytes);
  const int read_errno = errno;
  close(fd);
  bool rated;
  if (!read_ok) {
    rated = failure(o, m, QUORL_E_IO,
                    std::string("read: ") + std::strerror(read_errno), out);
  } else {
    m.data = bytes.data();
    m.size = bytes.size();
    rated = rate_bytes(o, m, out);
  }
  if (bytes.capacity() > static_cast<size_t>(2 * whole_read_bytes)) {
    std::vector<char>().swap(bytes);
  }
  return rated;
}

}  // namespace

std::string member_path(const std::string& archive, const std::string& member) {
  return archive + "/" + member;
}

bool skip_unchanged(const batch_options& o, const work_item& item) {
  if (o.db_path.empty() || item.error < 0 || item.opener) return false;
  const file_facts file = stat_file(item.path);
  if (!file.found) return false;
  const std::string text_path = text_form(item.path);
  auto same = [&file](const known_map* k) {
    return k && k->current && k->file_size == file.size &&
           k->file_mtime_ns == file.mtime_ns;
  };
  if (!is_archive_name(item.path)) {
    const known_map* k = db_known(text_path);
    if (!same(k)) return false;
    db_mark_found(k);
    return true;
  }
  // An archive of the size and time its members were rated at is not
  // opened.
  const std::vector<std::string>* members = db_archive_members(text_path);
  if (!members || members->empty()) return false;
  for (const std::string& p : *members) {
    if (!same(db_known(p))) return false;
  }
  for (const std::string& p : *members) db_mark_found(db_known(p));
  return true;
}

bool library_item(const batch_options& o, const work_item& item) {
  return is_archive_name(item.path) || !o.db_path.empty();
}

bool rate_library_item(const batch_options& o, const work_item& item,
                       std::string* out) {
  if (is_archive_name(item.path)) return rate_archive(o, item, out);
  return rate_file(o, item, out);
}

}  // namespace batch
}  // namespace quorl
