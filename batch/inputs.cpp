// The walk over the inputs. Memory stays small whatever the collection:
// only the entries of the folders on the current path are held, and loops
// are found against that same path.
#include "batch/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "batch/portable.h"

namespace quorl {
namespace batch {

namespace {

struct folder_id {
  dev_t dev;
  ino_t ino;
};

// A map, or an archive of maps (*.osz).
bool is_osu_name(const char* name) {
  size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* ext = name + n - 4;
  return ext[0] == '.' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 's' &&
         ((ext[3] | 0x20) == 'u' || (ext[3] | 0x20) == 'z');
}

work_item file_item(std::string path, const struct stat* st) {
  if (st && !S_ISREG(st->st_mode)) {
    return work_item{std::move(path), QUORL_E_IO,
                     not_regular_reason(st->st_mode), nullptr};
  }
  return work_item{std::move(path), 0, {}, nullptr};
}

class walker {
 public:
  explicit walker(const item_sink& sink) : sink_(sink) {}

  // One input: a folder is searched, anything else is one map. A path
  // that cannot be stat'ed is still an item: opening it gives the reason.
  bool input(const std::string& path) {
    struct stat st;
    const bool known = stat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) return folder(path, st);
    return file(path, known ? &st : nullptr);
  }

 private:
  // Every file named or found goes through here, `st` null when it could
  // not be stat'ed.
  bool file(const std::string& path, const struct stat* st) {
    return sink_(file_item(path, st));
  }

  bool folder(const std::string& path, const struct stat& st) {
    for (const folder_id& a : parents_) {
      if (QUORL_FOLDER_IDS && a.dev == st.st_dev && a.ino == st.st_ino)
        return true;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      return sink_(work_item{path, QUORL_E_IO,
                             std::string("opendir: ") + std::strerror(errno),
                             nullptr});
    }
    struct entry {
      std::string name;
      unsigned char type;
    };
    std::vector<entry> entries;
    errno = 0;
    while (struct dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
        continue;
      entries.push_back({d->d_name, QUORL_DIRENT_TYPE(d)});
    }
    int read_error = errno;
    closedir(dir);
    if (read_error != 0) {
      return sink_(work_item{
          path, QUORL_E_IO,
          std::string("readdir: ") + std::strerror(read_error), nullptr});
    }
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) { return a.name < b.name; });

    parents_.push_back({st.st_dev, st.st_ino});
    const std::string prefix =
        !path.empty() && path.back() == '/' ? path : path + "/";
    bool go_on = true;
    for (size_t i = 0; i < entries.size() && go_on; ++i) {
      const entry& e = entries[i];
      const bool osu = is_osu_name(e.name.c_str());
      std::string child = prefix + e.name;
      if (e.type == DT_REG) {
        if (osu) go_on = file(child, nullptr);
        continue;
      }
      // Folders, links and whatever the file system does not type: stat
      // follows links, so a link to a folder is searched and one to a map
      // is rated. A FIFO, device or socket under a map's name is a
      // failure item.
      struct stat cst;
      if (e.type != DT_DIR && e.type != DT_LNK && e.type != DT_UNKNOWN) {
        if (!osu) continue;
        const bool known = lstat(child.c_str(), &cst) == 0;
        go_on = file(child, known ? &cst : nullptr);
        continue;
      }
      const bool known = stat(child.c_str(), &cst) == 0;
      if (known && S_ISDIR(cst.st_mode)) {
        go_on = folder(child, cst);
      } else if (osu) {
        // A broken link gives the failure record of an unreadable map.
        go_on = file(child, known ? &cst : nullptr);
      }
    }
    parents_.pop_back();
    return go_on;
  }

  const item_sink& sink_;
  std::vector<folder_id> parents_;
};

// The entries of the list on standard input, one at a time.
bool walk_stdin_list(bool null_separated, std::FILE* in, walker* w) {
  const int separator = null_separated ? '\0' : '\n';
  std::string entry;
  for (;;) {
    int c = std::getc(in);
    if (c != EOF && c != separator) {
      entry.push_back(static_cast<char>(c));
      continue;
    }
    if (!null_separated && !entry.empty() && entry.back() == '\r') {
      entry.pop_back();
    }
    if (!entry.empty() && !w->input(entry)) return false;
    entry.clear();
    if (c == EOF) return true;
  }
}

}  // namespace

std::string not_regular_reason(unsigned mode) {
  const char* what = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISDIR(mode)  ? "a folder"
                                      : "of an unknown kind";
  return std::string("not a regular file: ") + what;
}

bool walk_inputs(const batch_options& options, const item_sink& sink) {
  walker w(sink);
  for (const std::string& input : options.inputs) {
    bool go_on = input == "-"
                     ? walk_stdin_list(
                           options.null_separated,
                           options.list_input ? options.list_input : stdin, &w)
                     : w.input(input);
    if (!go_on) return false;
  }
  for (const auto& source : options.sources) {
    if (!source->walk(sink)) return false;
  }
  return true;
}

long long count_inputs(const batch_options& options,
                       const std::atomic<bool>* stop) {
  for (const std::string& input : options.inputs) {
    if (input == "-") return -1;
  }
  long long n = 0;
  for (const auto& source : options.sources) {
    const long long k = source->count();
    if (k < 0) return -1;
    n += k;
  }
  bool whole = walk_inputs(options, [&n, stop](work_item&&) {
    ++n;
    return !stop->load(std::memory_order_relaxed);
  });
  return whole ? n : -1;
}

}  // namespace batch
}  // namespace quorl
