// The replays. The maps are indexed by MD5 first: read from the database,
// or hashed from the inputs (each archive's members too). Then each replay
// is read, its map found and read again, opened in the replay's mode and
// rated with the play the C interface makes of the replay.
#include "batch/replays.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "batch/archive.h"
#include "batch/db.h"
#include "batch/inputs.h"
#include "batch/library.h"
#include "batch/portable.h"
#include "batch/run.h"
#include "cli/json_escape.h"
#include "quorl_c.h"

namespace quorl {
namespace batch {

namespace {

using md5_index = std::unordered_map<std::string, map_location>;

bool ends_with_osr(const std::string& name) {
  const size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'o' &&
         (name[n - 2] | 0x20) == 's' && (name[n - 1] | 0x20) == 'r';
}

// The replays of a path: a file whatever its name, or a folder's *.osr
// below it, in byte order of the names.
void list_replays(const std::string& path, std::vector<std::string>* out,
                  int depth = 0) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    out->push_back(path);
    return;
  }
  if (depth > 64) return;  // a loop of links
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    out->push_back(path);  // its record says why
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
      names.emplace_back(d->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = path.back() == '/' ? path : path + "/";
  for (const std::string& n : names) {
    const std::string child = prefix + n;
    struct stat cst;
    if (stat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode)) {
      list_replays(child, out, depth + 1);
    } else if (ends_with_osr(n)) {
      out->push_back(child);
    }
  }
}

bool read_file(const std::string& path, std::vector<char>* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Hashes every map of the inputs; the first map of an MD5 wins.
void index_inputs(const batch_options& o, md5_index* index) {
  std::vector<char> bytes;
  walk_inputs(o, [&](work_item&& item) {
    if (item.error < 0) return true;
    if (is_archive_name(item.path)) {
      std::string message;
      read_archive_file(
          item.path,
          [&](const archive_member& m) {
            if (m.error < 0) return;
            index->emplace(md5_of(m.data, m.size),
                           map_location{member_path(item.path, m.name),
                                        item.path, m.name});
          },
          &message);
    } else if (read_file(item.path, &bytes)) {
      index->emplace(md5_of(bytes.data(), bytes.size()),
                     map_location{item.path, {}, {}});
    }
    return true;
  });
}

// The map's bytes, from its file or its archive.
bool read_map(const map_location& where, std::vector<char>* bytes,
              std::string* message) {
  if (where.archive.empty()) {
    if (read_file(where.path, bytes)) return true;
    *message = std::string("fopen: ") + std::strerror(errno);
    return false;
  }
  bool found = false;
  const int rc = read_archive_file(
      where.archive,
      [&](const archive_member& m) {
        if (found || m.name != where.member) return;
        found = true;
        if (m.error < 0) {
          *message = m.message;
          return;
        }
        bytes->assign(m.data, m.data + m.size);
      },
      message);
  if (rc < 0) return false;
  if (!found) *message = "the archive no longer holds " + where.member;
  return found && message->empty();
}

std::string iso_time(int64_t unix_ms) {
  int64_t s = unix_ms / 1000, ms = unix_ms % 1000;
  if (ms < 0) {
    ms += 1000;
    --s;
  }
  const std::time_t t = static_cast<std::time_t>(s);
  struct tm tm;
  char buf[64];
  if (!gmtime_r(&t, &tm) ||
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) {
    return {};
  }
  char out[96];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

// One replay's JSON record, field by field.
class replay_record {
 public:
  explicit replay_record(const std::string& replay) {
    out_ = "{\"replay\":";
    text_raw(replay.data(), replay.size());
  }
  void text(const char* name, const char* s, size_t n) {
    key(name);
    text_raw(s, n);
  }
  void text(const char* name, const std::string& s) {
    text(name, s.data(), s.size());
  }
  void null(const char* name) {
    key(name);
    out_ += "null";
  }
  void integer(const char* name, long long v) {
    key(name);
    out_ += std::to_string(v);
  }
  void number(const char* name, double v) {
    key(name);
    if (std::isnan(v)) v = 0.0;  // as the map records print them
    if (std::isinf(v)) v = -1.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out_ += buf;
  }
  std::string finish() { return out_ + "}\n"; }

 private:
  void key(const char* name) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
  }
  void text_raw(const char* s, size_t n) {
    const size_t at = out_.size();
    out_.resize(at + json_escaped_max(n));
    out_.resize(at + json_escape(s, n, out_.data() + at));
  }
  std::string out_;
};

std::string mods_names(uint32_t mods) {
  char buf[96];
  quorl_replay_mods_names(mods, buf, sizeof buf);
  return buf[0] ? buf : "NM";
}

// Rates one replay and returns its record; `*rated` tells whether it was.
std::string rate_replay(const batch_options& o, const md5_index& index,
                        const std::string& path, bool* rated) {
  *rated = false;
  replay_record r(path);
  quorl_replay* replay = nullptr;
  quorl_replay_error error{};
  int rc = quorl_replay_read_file(path.c_str(), &replay, &error);
  if (rc != QUORL_OK) {
    r.integer("code", rc);
    r.text("errstr", quorl_result_message(rc));
    r.text("reason", error.message);
    return r.finish();
  }
  quorl_replay_info info;
  quorl_replay_get_info(replay, &info);
  size_t n = 0;
  const std::string md5 =
      quorl_replay_get_text(replay, QUORL_REPLAY_TEXT_BEATMAP_MD5, &n);
  const char* player =
      quorl_replay_get_text(replay, QUORL_REPLAY_TEXT_PLAYER, &n);
  const std::string player_text = player ? std::string(player, n) : "";
  const bool has_player = player != nullptr;
  quorl_settings settings;
  quorl_play play;
  rc = quorl_replay_play(replay, &settings, &play);
  quorl_replay_free(replay);

  auto it = index.find(md5);
  std::string message;
  std::vector<char> bytes;
  quorl_map* map = nullptr;
  quorl_performance perf{}, fc{};
  if (rc == QUORL_E_NOT_IMPLEMENTED) {
    message = info.mode == QUORL_REPLAY_MODE_CATCH
                  ? "a catch replay: quorl rates standard and taiko"
                  : "a mania replay: quorl rates standard and taiko";
  } else if (rc == QUORL_E_UNKNOWN_MODS) {
    message = "mods that quorl does not rate: " + mods_names(info.unrated_mods);
  } else if (it == index.end()) {
    rc = QUORL_E_IO;
    message = "no map has the MD5 " + md5;
  } else if (!read_map(it->second, &bytes, &message)) {
    rc = QUORL_E_IO;
  } else {
    quorl_parse_error* parse_error = nullptr;
    rc = quorl_map_open_buffer(bytes.data(), bytes.size(), info.mode, &map,
                               &parse_error);
    if (rc != QUORL_OK) {
      message = parse_error ? quorl_parse_error_message(parse_error)
                            : quorl_result_message(rc);
      quorl_parse_error_free(parse_error);
    } else {
      rc = quorl_map_performance(map, &settings, &play, &perf);
      if (rc == QUORL_OK) {
        rc = quorl_map_performance_if_fc(map, &settings, &play, &fc);
      }
      if (rc != QUORL_OK) message = quorl_result_message(rc);
      quorl_map_free(map);
    }
  }
  (void)o;

  r.integer("code", rc);
  if (rc != QUORL_OK) {
    r.text("errstr", quorl_result_message(rc));
    r.text("reason", message);
  }
  r.text("beatmap_md5", md5);
  if (has_player) {
    r.text("player", player_text);
  } else {
    r.null("player");
  }
  r.text("timestamp", iso_time(info.timestamp_unix_ms));
  if (it != index.end()) {
    r.text("map_path", it->second.path);
  } else {
    r.null("map_path");
  }
  r.integer("mode", info.mode);
  r.integer("score", info.score);
  r.text("mods_str", mods_names(info.mods));
  r.integer("mods", info.mods);
  if (info.unrated_mods) r.text("unrated_mods", mods_names(info.unrated_mods));
  r.integer("n300", info.n300);
  r.integer("n100", info.n100);
  r.integer("n50", info.n50);
  r.integer("ngeki", info.ngeki);
  r.integer("nkatu", info.nkatu);
  r.integer("misses", info.nmiss);
  r.integer("combo", info.max_combo);
  r.integer("perfect", info.perfect);
  r.integer("score_version", play.score_version);
  if (rc == QUORL_OK) {
    r.number("accuracy", perf.accuracy);
    r.number("stars", perf.difficulty.stars);
    r.number("pp", perf.pp);
    r.number("pp_if_fc", fc.pp);
    *rated = true;
  }
  return r.finish();
}

bool write_all(const std::string& s) {
  return std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
}

}  // namespace

int run_replays(const batch_options& o) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  const bool db = !o.db_path.empty();
  if (db && !o.inputs.empty()) {
    // The library first, so that the replays find its newest maps.
    status = run_batch(o);
    if (status > 1) return status;
  }
  if (db && !db_start(o)) return 1;
  md5_index index;
  if (db) {
    db_map_locations([&](const std::string& md5, map_location&& where) {
      index.emplace(md5, std::move(where));
    });
  } else {
    index_inputs(o, &index);
  }

  std::vector<std::string> replays;
  for (const std::string& p : o.replays) list_replays(p, &replays);
  unsigned long long rated = 0, failed = 0;
  std::string batch;
  bool ok = true;
  for (size_t i = 0; i < replays.size() && ok; ++i) {
    bool this_rated = false;
    batch += rate_replay(o, index, replays[i], &this_rated);
    (this_rated ? rated : failed) += 1;
    if (batch.size() >= 64 * 1024 || i + 1 == replays.size()) {
      ok = db ? db_write(batch) : write_all(batch);
      batch.clear();
    }
  }
  if (!db && std::fflush(stdout) != 0) ok = false;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (db && !db_finish(ok, false, o.quiet, seconds)) ok = false;
  if (!ok && !db) {
    std::fprintf(stderr, "quorl-batch: stdout: %s\n", std::strerror(errno));
  }
  if (!o.quiet && !db) {
    std::fprintf(stderr,
                 "quorl-batch: %llu replays rated, %llu failed, %.2f s\n",
                 rated, failed, seconds);
  }
  return !ok || failed > 0 || status != 0 ? 1 : 0;
}

}  // namespace batch
}  // namespace quorl
