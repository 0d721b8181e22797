// quorl-batch inputs fuzzer: the input describes a small tree of files
// (maps, other bytes, folders, links, FIFOs, names of any bytes), the
// command line's inputs and a list on standard input; quorl-batch's walk
// runs over them and every item is rated into JSON Lines or CSV.
//
// Besides the sanitizers' findings, and libFuzzer's timeout (which a FIFO
// opened for reading reaches), a run fails (abort) when:
//   - two walks of the same inputs give different items, or the count of
//     the progress line differs from the walk;
//   - an item is a file that is not regular (a FIFO, say) and its record is
//     not a failure saying so;
//   - a record is not one line of valid UTF-8 (JSON: an object with a path;
//     path_hex exactly when the path is not UTF-8, and then its bytes);
//   - a failure has no code text or no reason.
//
// The input: a flags byte (bit 0: the list is NUL-separated, bit 1: CSV,
// bit 2: the list "-" is an input, bit 3: the root folder is an input),
// then entries, each a kind byte and its fields (see build_tree).
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch/inputs.h"
#include "batch/json_line.h"
#include "batch/options.h"
#include "batch/record.h"
#include "cli/json_escape.h"

namespace {

using quorl::batch::work_item;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** batch inputs: %s %s\n", what, detail.c_str());
  std::abort();
}

const char small_map[] =
    "osu file format v14\n\n[General]\nMode: 0\n\n[Metadata]\nTitle:t\n"
    "\n[Difficulty]\nOverallDifficulty:8\nApproachRate:9\nCircleSize:4\n"
    "SliderMultiplier:1.4\n\n[TimingPoints]\n0,400,4,2,0,50,1,0\n\n"
    "[HitObjects]\n64,64,500,1,0,0:0:0:0:\n192,64,900,1,0,0:0:0:0:\n"
    "320,64,1300,2,0,L|400:64,1,70\n";

class bytes_in {
 public:
  bytes_in(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  unsigned byte() { return p_ < end_ ? *p_++ : 0; }
  std::string take(size_t n) {
    n = std::min(n, static_cast<size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

const std::string& root() {
  static const std::string r = [] {
    char templ[] = "/tmp/quorl-fuzz-batch-XXXXXX";
    if (!mkdtemp(templ)) fail("mkdtemp");
    return std::string(templ) + "/t";
  }();
  return r;
}

// A name for an entry: any bytes but '/' and NUL, never "." or "..".
std::string entry_name(bytes_in* in) {
  std::string n = in->take(in->byte() % 12 + 1);
  for (char& c : n) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (n == "." || n == "..") n = "n" + n;
  // Often a map's name, so that the walk takes it.
  if (in->byte() & 1) n += (in->byte() & 1) ? ".osu" : ".OsU";
  return n;
}

struct tree {
  std::vector<std::string> folders;  // paths; [0] is the root
  std::vector<std::string> entries;  // every path made
  std::vector<std::string> named;    // command-line inputs
  std::string list;                  // the list on standard input
};

// Kinds: 0 a map (with bytes after it), 1 bytes, 2 a folder, 3 a link
// (to an entry, a parent, itself or nothing), 4 a FIFO, 5 an entry named
// on the command line, 6 a list entry (an entry or any bytes).
void build_tree(bytes_in* in, bool null_separated, tree* t) {
  nftw(root().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (mkdir(root().c_str(), 0700) != 0) fail("mkdir root");
  t->folders.push_back(root());
  for (int k = 0; k < 24 && !in->empty(); ++k) {
    const unsigned kind = in->byte() % 7;
    const std::string& parent = t->folders[in->byte() % t->folders.size()];
    if (kind == 5 || kind == 6) {
      std::string path = t->entries.empty() || (in->byte() & 3) == 0
                             ? parent + "/" + entry_name(in)
                             : t->entries[in->byte() % t->entries.size()];
      if (kind == 5) {
        t->named.push_back(path);
      } else {
        // One entry, under the root: a line feed would split it there.
        if (!null_separated) {
          for (char& c : path) {
            if (c == '\n') c = '_';
          }
        }
        t->list += path;
        t->list.push_back(null_separated ? '\0' : '\n');
      }
      continue;
    }
    const std::string path = parent + "/" + entry_name(in);
    bool made = false;
    if (kind <= 1) {
      std::string bytes = kind == 0 ? small_map : "";
      bytes += in->take(in->byte() * 4);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        made = write(fd, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
        close(fd);
      }
    } else if (kind == 2) {
      made = mkdir(path.c_str(), 0700) == 0;
      if (made) t->folders.push_back(path);
    } else if (kind == 3) {
      const unsigned which = in->byte() % 4;
      std::string target = which == 0   ? ".."
                           : which == 1 ? "."
                           : which == 2 || t->entries.empty()
                               ? "missing"
                               : t->entries[in->byte() % t->entries.size()];
      made = symlink(target.c_str(), path.c_str()) == 0;
    } else if (kind == 4) {
      made = mkfifo(path.c_str(), 0600) == 0;
    }
    if (made) t->entries.push_back(path);
  }
}

bool is_utf8(const std::string& s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (u[i] < 0x80) {
      ++i;
    } else if (int len = quorl::utf8_sequence_length(u + i, s.size() - i)) {
      i += static_cast<size_t>(len);
    } else {
      return false;
    }
  }
  return true;
}

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

class string_sink final : public quorl::batch::record_sink {
 public:
  void record_done() override {}
};

std::vector<work_item> walk(quorl::batch::batch_options* o,
                            const std::string& list) {
  std::vector<work_item> items;
  std::FILE* f =
      list.empty() ? nullptr
                   : fmemopen(const_cast<char*>(list.data()), list.size(), "r");
  o->list_input = f ? f : std::fopen("/dev/null", "r");
  quorl::batch::walk_inputs(*o, [&items](work_item&& item) {
    items.push_back(std::move(item));
    return items.size() < 200;
  });
  std::fclose(o->list_input);
  o->list_input = nullptr;
  return items;
}

void check_records(const quorl::batch::batch_options& o, const work_item& item,
                   const std::string& text) {
  struct stat st;
  const bool not_regular = stat(item.path.c_str(), &st) == 0 &&
                           !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  if (!is_utf8(text)) fail("records that are not UTF-8", item.path);
  if (text.empty() || text.back() != '\n') fail("no whole record", item.path);
  if (o.format == quorl::batch::output_format::csv) {
    if (not_regular && text.find("not a regular file") == std::string::npos) {
      fail("a file that is not regular was rated", item.path);
    }
    return;
  }
  std::vector<quorl::batch::json_field> fields;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!quorl::batch::read_json_line(line, &fields)) {
      fail("a record that is not a JSON object", std::string(line));
    }
    const auto* path = quorl::batch::find_field(fields, "path");
    const auto* path_hex = quorl::batch::find_field(fields, "path_hex");
    const auto* code = quorl::batch::find_field(fields, "code");
    if (!path || !code) fail("a record without path or code", item.path);
    if (is_utf8(item.path) ? path_hex != nullptr
                           : !path_hex || path_hex->text != hex(item.path)) {
      fail("path_hex", item.path);
    }
    if (code->text != "0") {
      const auto* errstr = quorl::batch::find_field(fields, "errstr");
      const auto* reason = quorl::batch::find_field(fields, "reason");
      if (!errstr || errstr->text.empty() || !reason || reason->text.empty())
        fail("a failure without its texts", item.path);
      if (not_regular && reason->text.rfind("not a regular file: ", 0) != 0 &&
          reason->text.rfind("fopen: ", 0) != 0) {
        fail("a file that is not regular, with another reason", item.path);
      }
    } else if (not_regular) {
      fail("a file that is not regular was rated", item.path);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes_in in(data, size);
  const unsigned flags = in.byte();
  quorl::batch::batch_options o;
  o.quiet = true;
  o.null_separated = flags & 1;
  o.format = flags & 2 ? quorl::batch::output_format::csv
                       : quorl::batch::output_format::json;
  quorl_settings_init(&o.settings);
  quorl_play_init(&o.play);
  tree t;
  build_tree(&in, o.null_separated, &t);
  if (flags & 8) o.inputs.push_back(root());
  for (const std::string& n : t.named) o.inputs.push_back(n);
  if (flags & 4) o.inputs.push_back("-");

  const std::vector<work_item> items = walk(&o, t.list);
  const std::vector<work_item> again = walk(&o, t.list);
  if (items.size() != again.size()) fail("two walks, two counts");
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].path != again[i].path || items[i].error != again[i].error) {
      fail("two walks, two orders", items[i].path);
    }
  }
  if (!(flags & 4) && items.size() < 200) {
    std::atomic<bool> stop{false};
    if (quorl::batch::count_inputs(o, &stop) !=
        static_cast<long long>(items.size())) {
      fail("the count differs from the walk");
    }
  }
  for (const work_item& item : items) {
    string_sink sink;
    quorl::batch::rate_item(o, item, &sink);
    check_records(o, item, sink.text);
  }
  return 0;
}
