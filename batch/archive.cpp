// The archive reader over libzip. Every member is judged before its bytes
// are taken: its name (a "../" component or an absolute name would make
// its path point outside the archive, and a name given twice would make
// two maps one path), its encryption, and its size, declared and real, so
// that a zip bomb costs at most one member's limit.
#include "batch/archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorl_c.h"

#if QUORL_HAVE_LIBZIP
#include <zip.h>
#endif

namespace quorl {
namespace batch {

namespace {

bool ends_with_ci(const std::string& s, const char* ext) {
  const size_t n = std::strlen(ext);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if ((s[s.size() - n + i] | 0x20) != ext[i]) return false;
  }
  return true;
}

#if QUORL_HAVE_LIBZIP

// A name whose path, joined to the archive's, stays inside it.
bool is_safe_name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // C:...
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) {
        return false;
      }
      start = i + 1;
    }
  }
  return true;
}

std::string zip_reason(zip_t* z) {
  return zip_error_strerror(zip_get_error(z));
}

// Reads member `index` into `bytes`, at most its declared size; a member
// that gives more, or fails its check, is damaged.
bool read_member(zip_t* z, zip_uint64_t index, zip_uint64_t declared,
                 std::vector<char>* bytes, std::string* message) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) {
    *message = zip_reason(z);
    return false;
  }
  bytes->resize(static_cast<size_t>(declared) + 1);
  size_t got = 0;
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(f, bytes->data() + got, bytes->size() - got);
    if (n < 0) {
      *message = zip_error_strerror(zip_file_get_error(f));
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > declared) {
      *message = "the member holds more than its declared size";
      ok = false;
      break;
    }
  }
  zip_fclose(f);
  if (ok && got != declared) {
    *message = "the member holds less than its declared size";
    ok = false;
  }
  bytes->resize(got);
  return ok;
}

int read_archive(zip_t* z, const member_sink& sink, std::string* message) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count > max_archive_members) {
    *message = "more than " + std::to_string(max_archive_members) + " members";
    zip_discard(z);
    return QUORL_E_FORMAT;
  }
  // The .osu members, and the names given more than once.
  struct entry {
    zip_uint64_t index;
    std::string name;
  };
  std::vector<entry> maps;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name || !ends_with_ci(name, ".osu")) continue;
    maps.push_back({static_cast<zip_uint64_t>(i), name});
  }
  std::vector<std::string> names;
  for (const entry& e : maps) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> duplicates;
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i] == names[i - 1] &&
        (duplicates.empty() || duplicates.back() != names[i])) {
      duplicates.push_back(names[i]);
    }
  }

  std::vector<char> bytes;
  for (const entry& e : maps) {
    archive_member m;
    m.name = e.name;
    zip_stat_t st;
    zip_stat_init(&st);
    if (!is_safe_name(e.name)) {
      m.error = QUORL_E_FORMAT;
      m.message = "the member's name leaves the archive";
    } else if (std::binary_search(duplicates.begin(), duplicates.end(),
                                  e.name)) {
      m.error = QUORL_E_FORMAT;
      m.message = "two members have this name";
    } else if (zip_stat_index(z, e.index, 0, &st) != 0) {
      m.error = QUORL_E_FORMAT;
      m.message = zip_reason(z);
    } else if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
               st.encryption_method != ZIP_EM_NONE) {
      m.error = QUORL_E_NOT_IMPLEMENTED;
      m.message = "the member is encrypted";
    } else if (!(st.valid & ZIP_STAT_SIZE) || st.size > max_member_bytes) {
      m.error = QUORL_E_OUT_OF_MEMORY;
      m.message = "the member is larger than " +
                  std::to_string(max_member_bytes >> 20) + " MiB";
    } else if (!read_member(z, e.index, st.size, &bytes, &m.message)) {
      m.error = QUORL_E_FORMAT;
    } else {
      m.data = bytes.data();
      m.size = bytes.size();
    }
    sink(m);
    // A large member's memory goes back before the next one is read.
    if (bytes.capacity() > (1u << 20)) std::vector<char>().swap(bytes);
  }
  zip_discard(z);
  return QUORL_OK;
}

int open_failure(int zip_code, std::string* message) {
  // libzip refuses an archive in which two members share a name.
  if (zip_code == ZIP_ER_EXISTS) {
    *message = "two members have the same name";
    return QUORL_E_FORMAT;
  }
  zip_error_t error;
  zip_error_init_with_code(&error, zip_code);
  *message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return zip_code == ZIP_ER_OPEN || zip_code == ZIP_ER_READ ||
                 zip_code == ZIP_ER_NOENT
             ? QUORL_E_IO
             : QUORL_E_FORMAT;
}

#endif

}  // namespace

bool is_archive_name(const std::string& path) {
  return ends_with_ci(path, ".osz");
}

#if QUORL_HAVE_LIBZIP

int read_archive_file(const std::string& path, const member_sink& sink,
                      std::string* message) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) return open_failure(code, message);
  return read_archive(z, sink, message);
}

int read_archive_buffer(const void* data, size_t size, const member_sink& sink,
                        std::string* message) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (!source) {
    *message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return QUORL_E_OUT_OF_MEMORY;
  }
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return open_failure(code, message);
  }
  zip_error_fini(&error);
  return read_archive(z, sink, message);
}

#else

int read_archive_file(const std::string&, const member_sink&,
                      std::string* message) {
  *message = "quorl-batch was built without libzip";
  return QUORL_E_NOT_IMPLEMENTED;
}

int read_archive_buffer(const void*, size_t, const member_sink&,
                        std::string* message) {
  *message = "quorl-batch was built without libzip";
  return QUORL_E_NOT_IMPLEMENTED;
}

#endif

}  // namespace batch
}  // namespace quorl
