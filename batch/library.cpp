// The library items. Without --db an archive's members are rated from
// memory one at a time. With --db every map goes through here: what the
// database knows of it decides whether it is rated again (the file's size
// and time first, then the MD5 of its bytes), and the records of a map
// that is rated follow one line of its own facts, which the writer thread
// stores with them.
#include "batch/library.h"

#include <sys/stat.h>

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

file_facts stat_file(const std::string& path) {
  file_facts f;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return f;
  f.found = true;
  f.size = st.st_size;
  f.mtime_ns = QUORL_MTIME_NS(st);
  return f;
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
  if (m.data) {
    append_field(out, "md5", md5);
    append_field(out, "size", static_cast<long long>(m.size));
  }
  if (m.file.found) {
    append_field(out, "file_size", m.file.size);
    append_field(out, "file_mtime_ns", m.file.mtime_ns);
  }
  out->append("}\n");
}

// Rates one map's bytes, or, with --db, first asks whether its MD5 is the
// one the database rated.
bool rate_bytes(const batch_options& o, const map_bytes& m, std::string* out) {
  if (o.db_path.empty()) return rate_buffer(o, m.path, m.data, m.size, out);
  const std::string md5 = md5_of(m.data, m.size);
  const std::string text_path = text_form(m.path);
  const known_map* k = db_known(text_path);
  if (k && k->current && k->md5 == md5) {
    unchanged_line(text_path, m.file, out);
    return true;
  }
  header_line(m, md5, out);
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

bool read_whole_file(const std::string& path, int64_t size,
                     std::vector<char>* bytes, std::string* message) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *message = std::string("fopen: ") + std::strerror(errno);
    return false;
  }
  bytes->resize(static_cast<size_t>(size > 0 ? size : 0));
  size_t got = std::fread(bytes->data(), 1, bytes->size(), f);
  // A file that grew since stat: the rest too.
  char chunk[65536];
  size_t n;
  while (got == bytes->size() && (n = std::fread(chunk, 1, sizeof chunk, f))) {
    bytes->insert(bytes->end(), chunk, chunk + n);
    got += n;
  }
  const bool ok = !std::ferror(f);
  if (!ok) *message = std::string("read: ") + std::strerror(errno);
  std::fclose(f);
  bytes->resize(got);
  return ok;
}

bool rate_file(const batch_options& o, const work_item& item,
               std::string* out) {
  const file_facts file = stat_file(item.path);
  // One buffer per thread: a fresh one per map would go back to the
  // system at every free, and each return costs every core a TLB flush.
  thread_local std::vector<char> bytes;
  std::string message;
  map_bytes m{item.path, {}, {}, nullptr, 0, file};
  bool rated = false;
  if (!read_whole_file(item.path, file.size, &bytes, &message)) {
    rated = failure(o, m, QUORL_E_IO, message, out);
  } else {
    m.data = bytes.data();
    m.size = bytes.size();
    rated = rate_bytes(o, m, out);
  }
  if (bytes.capacity() > (4u << 20)) std::vector<char>().swap(bytes);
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
