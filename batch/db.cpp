// The database over SQLite. Its schema is documented in doc/index.md; the
// tables' columns are listed once here, and each row is filled from the
// record fields of the same names, so that the stored values are the
// records' own (every double read back from its %.17g text, to the bit).
#include "batch/db.h"

#if QUORL_HAVE_SQLITE

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "batch/json_line.h"

namespace quorl {
namespace batch {

namespace {

struct column {
  const char* name;
  char type;  // 'i' integer, 'r' real, 't' text
};

// The columns filled from a map's records, after id, path and the file's
// own facts (see schema_sql).
constexpr column map_record_columns[] = {
    {"path_hex", 't'},    {"code", 'i'},           {"errstr", 't'},
    {"reason", 't'},      {"last_line", 't'},      {"last_position", 't'},
    {"mode", 'i'},        {"title", 't'},          {"title_unicode", 't'},
    {"artist", 't'},      {"artist_unicode", 't'}, {"creator", 't'},
    {"version", 't'},     {"num_objects", 'i'},    {"num_circles", 'i'},
    {"num_sliders", 'i'}, {"num_spinners", 'i'},   {"max_combo", 'i'},
    {"length_ms", 'r'},   {"bpm_min", 'r'},        {"bpm_max", 'r'},
    {"bpm_main", 'r'},
};

// The columns of a rating, after its map and the mode override.
constexpr column rating_columns[] = {
    {"code", 'i'},
    {"errstr", 't'},
    {"reason", 't'},
    {"mods_str", 't'},
    {"mods", 'i'},
    {"rate", 'r'},
    {"rate_length_ms", 'r'},
    {"rate_bpm_main", 'r'},
    {"stars", 'r'},
    {"aim_stars", 'r'},
    {"speed_stars", 'r'},
    {"nsingles", 'i'},
    {"nsingles_threshold", 'i'},
    {"ar", 'r'},
    {"od", 'r'},
    {"cs", 'r'},
    {"hp", 'r'},
    {"accuracy_percent", 'r'},
    {"n300", 'i'},
    {"n100", 'i'},
    {"n50", 'i'},
    {"misses", 'i'},
    {"combo", 'i'},
    {"score_version", 'i'},
    {"accuracy", 'r'},
    {"pp", 'r'},
    {"aim_pp", 'r'},
    {"speed_pp", 'r'},
    {"acc_pp", 'r'},
    {"pp_if_fc", 'r'},
};

// The columns of a replay's score, after its replay path and run.
constexpr column score_columns[] = {
    {"code", 'i'},        {"errstr", 't'},  {"reason", 't'},
    {"beatmap_md5", 't'}, {"player", 't'},  {"timestamp", 't'},
    {"map_path", 't'},    {"mode", 'i'},    {"score", 'i'},
    {"mods_str", 't'},    {"mods", 'i'},    {"unrated_mods", 't'},
    {"n300", 'i'},        {"n100", 'i'},    {"n50", 'i'},
    {"ngeki", 'i'},       {"nkatu", 'i'},   {"misses", 'i'},
    {"combo", 'i'},       {"perfect", 'i'}, {"score_version", 'i'},
    {"accuracy", 'r'},    {"stars", 'r'},   {"pp", 'r'},
    {"pp_if_fc", 'r'},
};

const char* type_name(char t) {
  return t == 'i' ? "INTEGER" : t == 'r' ? "REAL" : "TEXT";
}

template <size_t N>
std::string column_defs(const column (&cols)[N]) {
  std::string s;
  for (const column& c : cols) {
    s += ",\n  ";
    s += c.name;
    s += ' ';
    s += type_name(c.type);
  }
  return s;
}

template <size_t N>
std::string column_names(const column (&cols)[N]) {
  std::string s;
  for (const column& c : cols) {
    s += ", ";
    s += c.name;
  }
  return s;
}

std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

std::string schema_sql() {
  return "CREATE TABLE runs (\n"
         "  id INTEGER PRIMARY KEY,\n"
         "  version TEXT NOT NULL,\n"
         "  started TEXT NOT NULL,\n"
         "  ended TEXT,\n"
         "  options TEXT NOT NULL,\n"
         "  request TEXT NOT NULL,\n"
         "  rated INTEGER,\n"
         "  failed INTEGER,\n"
         "  unchanged INTEGER,\n"
         "  removed INTEGER\n"
         ");\n"
         "CREATE TABLE maps (\n"
         "  id INTEGER PRIMARY KEY,\n"
         "  path TEXT NOT NULL UNIQUE,\n"
         "  archive TEXT,\n"
         "  member TEXT,\n"
         "  set_path TEXT NOT NULL,\n"
         "  md5 TEXT,\n"
         "  size INTEGER,\n"
         "  file_size INTEGER,\n"
         "  file_mtime_ns INTEGER,\n"
         "  run INTEGER NOT NULL REFERENCES runs(id)" +
         column_defs(map_record_columns) +
         "\n);\n"
         "CREATE INDEX maps_md5 ON maps(md5);\n"
         "CREATE TABLE ratings (\n"
         "  map INTEGER NOT NULL REFERENCES maps(id),\n"
         "  mode_override INTEGER" +
         column_defs(rating_columns) +
         "\n);\n"
         "CREATE INDEX ratings_map ON ratings(map);\n"
         "CREATE TABLE scores (\n"
         "  id INTEGER PRIMARY KEY,\n"
         "  replay TEXT NOT NULL UNIQUE,\n"
         "  run INTEGER NOT NULL REFERENCES runs(id)" +
         column_defs(score_columns) + "\n);\n";
}

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// What the ratings depend on besides the maps and the version, in one
// text: two runs with the same text rate alike. Numbers in %a keep every
// bit.
std::string request_text(const batch_options& o) {
  char buf[512];
  const quorl_settings& s = o.settings;
  const quorl_play& p = o.play;
  std::snprintf(buf, sizeof buf,
                "mode=%d mods=%u overrides=%u ar=%a od=%a cs=%a st=%a "
                "passed=%d acc=%d:%a counts=%d,%d,%d,%d combo=%d scorev=%d",
                o.mode, s.mods, s.overrides, static_cast<double>(s.ar),
                static_cast<double>(s.od), static_cast<double>(s.cs),
                s.singletap_bpm, s.passed_objects, p.use_accuracy,
                p.accuracy_percent, p.n300, p.n100, p.n50, p.nmiss, p.combo,
                p.score_version);
  std::string r = buf;
  r += " mods_list=";
  for (uint32_t m : o.mods_list) r += std::to_string(m) + ",";
  r += " acc_list=";
  for (double a : o.acc_list) {
    std::snprintf(buf, sizeof buf, "%a,", a);
    r += buf;
  }
  return r;
}

// A batch of records read, ready to be stored: its text, and each line's
// fields as views of it. Read in the thread that hands the batch over, so
// that the database's thread only binds and steps.
struct parsed_batch {
  std::unique_ptr<std::string> text;
  std::vector<std::vector<json_field>> lines;
};

bool parse_batch(std::string&& text, parsed_batch* batch);

struct pending_map {
  bool active = false;
  std::vector<json_field> header;
  std::vector<std::vector<json_field>> records;
};

class database {
 public:
  ~database() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    if (db_) sqlite3_close(db_);
  }

  bool start(const batch_options& o);
  // Stores the batches in one transaction.
  bool write(std::vector<parsed_batch>* batches);
  bool finish(bool complete, bool remove_gone, bool quiet, double seconds);
  void locations(
      const std::function<void(const std::string&, map_location&&)>& sink);

  std::unordered_map<std::string, known_map> known;
  std::unordered_map<std::string, std::vector<std::string>> archives;

 private:
  bool fail(const char* what) {
    std::fprintf(stderr, "quorl-batch: %s: %s: %s\n", path_.c_str(), what,
                 db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  bool refuse(const std::string& why) {
    std::fprintf(stderr,
                 "quorl-batch: %s: %s; it is left as it is (give another "
                 "--db file)\n",
                 path_.c_str(), why.c_str());
    return false;
  }
  bool exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) {
      return true;
    }
    std::fprintf(stderr, "quorl-batch: %s: %s\n", path_.c_str(),
                 error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    return false;
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s,
                           nullptr) != SQLITE_OK) {
      fail("prepare");
      return nullptr;
    }
    statements_.push_back(s);
    return s;
  }
  bool check_schema(bool* empty);
  bool load_known(const std::string& request);
  bool store(pending_map* m);
  bool write_batch(parsed_batch* batch);
  bool step(sqlite3_stmt* s) {
    // Every statement's parameters are all bound again before each step.
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW || fail("write");
  }
  void bind_text(sqlite3_stmt* s, int i, std::string_view t) {
    // The texts outlive the step that reads them.
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()),
                      SQLITE_STATIC);
  }
  void bind_value(sqlite3_stmt* s, int i, const json_value* v, char type);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt* delete_ratings_ = nullptr;
  sqlite3_stmt* delete_map_ = nullptr;
  sqlite3_stmt* insert_map_ = nullptr;
  sqlite3_stmt* insert_rating_ = nullptr;
  sqlite3_stmt* touch_map_ = nullptr;
  sqlite3_stmt* insert_score_ = nullptr;
  int64_t run_ = 0;
  int32_t mode_override_ = QUORL_MODE_FROM_MAP;
  std::unordered_set<std::string> seen_;
  unsigned long long rated_ = 0, failed_ = 0, unchanged_ = 0, scores_ = 0;

 public:
  std::atomic<unsigned long long> found_unchanged{0};
};

database* g_db = nullptr;

bool same_path(const std::vector<json_field>& header,
               const std::vector<json_field>& record) {
  const json_value* a = find_field(header, "map");
  const json_value* b = find_field(record, "path");
  return a && b && a->text == b->text;
}

bool database::check_schema(bool* empty) {
  // Read before anything is written: a file that is not ours stays as it
  // was.
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT (SELECT application_id FROM "
                         "pragma_application_id), (SELECT user_version FROM "
                         "pragma_user_version), (SELECT count(*) FROM "
                         "sqlite_schema)",
                         -1, &s, nullptr) != SQLITE_OK) {
    return refuse(std::string("not an SQLite database (") +
                  sqlite3_errmsg(db_) + ")");
  }
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    std::string why = sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return refuse("not an SQLite database (" + why + ")");
  }
  const int64_t app = sqlite3_column_int64(s, 0);
  const int64_t version = sqlite3_column_int64(s, 1);
  const int64_t objects = sqlite3_column_int64(s, 2);
  sqlite3_finalize(s);
  *empty = app == 0 && version == 0 && objects == 0;
  if (*empty) return true;
  if (app != db_application_id) {
    return refuse("not a quorl-batch database (application_id " +
                  std::to_string(app) + ")");
  }
  if (version != db_schema_version) {
    return refuse("a quorl-batch database of schema " +
                  std::to_string(version) + ", and this quorl-batch " +
                  quorl_version() + " reads schema " +
                  std::to_string(db_schema_version) + " only");
  }
  return true;
}

bool database::load_known(const std::string& request) {
  sqlite3_stmt* s = nullptr;
  const char* sql =
      "SELECT m.path, m.file_size, m.file_mtime_ns, m.md5, m.archive, "
      "r.version = ?1 AND r.request = ?2 "
      "FROM maps m LEFT JOIN runs r ON r.id = m.run";
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    return fail("read");
  }
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM maps", -1, &count,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    known.reserve(static_cast<size_t>(sqlite3_column_int64(count, 0)));
  }
  sqlite3_finalize(count);
  sqlite3_bind_text(s, 1, quorl_version(), -1, SQLITE_STATIC);
  bind_text(s, 2, request);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    auto text = [s](int i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      return t ? std::string(reinterpret_cast<const char*>(t),
                             static_cast<size_t>(sqlite3_column_bytes(s, i)))
               : std::string();
    };
    std::string path = text(0);
    known_map& k = known[path];
    k.file_size = sqlite3_column_int64(s, 1);
    k.file_mtime_ns = sqlite3_column_int64(s, 2);
    k.md5 = text(3);
    k.current = sqlite3_column_int(s, 5) == 1;
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
      archives[text(4)].push_back(path);
    }
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE || fail("read");
}

bool database::start(const batch_options& o) {
  path_ = o.db_path;
  mode_override_ = o.mode;
  if (sqlite3_open_v2(
          path_.c_str(), &db_,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
          nullptr) != SQLITE_OK) {
    return fail("open");
  }
  sqlite3_busy_timeout(db_, 10000);
  bool empty = false;
  if (!check_schema(&empty)) return false;
  // WAL: readers see the last committed batch while the run goes on, and
  // a killed run leaves the transactions it committed, whole.
  if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
            "PRAGMA wal_autocheckpoint=16384;")) {
    return false;
  }
  if (empty) {
    const std::string sql =
        "BEGIN IMMEDIATE;\n" + schema_sql() +
        "PRAGMA application_id=" + std::to_string(db_application_id) +
        ";\nPRAGMA user_version=" + std::to_string(db_schema_version) +
        ";\nCOMMIT;";
    if (!exec(sql.c_str())) return false;
  }
  const std::string request = request_text(o);
  if (!o.rerate && !load_known(request)) return false;
  if (o.rerate) {
    // Every map rated again; what is known still tells what is gone.
    if (!load_known("")) return false;
    for (auto& k : known) k.second.current = false;
  }

  sqlite3_stmt* s = prepare(
      "INSERT INTO runs (version, started, options, request) VALUES (?, ?, "
      "?, ?)");
  if (!s) return false;
  const std::string started = utc_now();
  sqlite3_bind_text(s, 1, quorl_version(), -1, SQLITE_STATIC);
  bind_text(s, 2, started);
  bind_text(s, 3, o.command_line);
  bind_text(s, 4, request);
  if (!step(s)) return false;
  run_ = sqlite3_last_insert_rowid(db_);

  delete_ratings_ = prepare(
      "DELETE FROM ratings WHERE map IN (SELECT id FROM maps WHERE path = "
      "?)");
  delete_map_ = prepare("DELETE FROM maps WHERE path = ?");
  insert_map_ = prepare(
      "INSERT INTO maps (path, archive, member, set_path, md5, size, "
      "file_size, file_mtime_ns, run" +
      column_names(map_record_columns) + ") VALUES (" +
      placeholders(9 + std::size(map_record_columns)) + ")");
  insert_rating_ = prepare("INSERT INTO ratings (map, mode_override" +
                           column_names(rating_columns) + ") VALUES (" +
                           placeholders(2 + std::size(rating_columns)) + ")");
  touch_map_ = prepare(
      "UPDATE maps SET file_size = ?, file_mtime_ns = ? WHERE path = ?");
  insert_score_ = prepare("INSERT OR REPLACE INTO scores (replay, run" +
                          column_names(score_columns) + ") VALUES (" +
                          placeholders(2 + std::size(score_columns)) + ")");
  return delete_ratings_ && delete_map_ && insert_map_ && insert_rating_ &&
         touch_map_ && insert_score_;
}

void database::bind_value(sqlite3_stmt* s, int i, const json_value* v,
                          char type) {
  if (!v || v->kind == json_value::null) {
    sqlite3_bind_null(s, i);
  } else if (v->kind == json_value::boolean) {
    sqlite3_bind_int(s, i, v->truth ? 1 : 0);
  } else if (v->kind == json_value::string || type == 't') {
    bind_text(s, i, v->text);
  } else {
    // from_chars reads the shortest round trip of %.17g back to its bits,
    // as strtod does, without the locale.
    const char* first = v->text.data();
    const char* last = first + v->text.size();
    if (type == 'i') {
      long long n = 0;
      std::from_chars(first, last, n);
      sqlite3_bind_int64(s, i, n);
    } else {
      double d = 0.0;
      std::from_chars(first, last, d);
      sqlite3_bind_double(s, i, d);
    }
  }
}

bool database::store(pending_map* m) {
  if (!m->active) return true;
  m->active = false;
  const std::vector<json_field>& h = m->header;
  const json_value* path = find_field(h, "map");
  if (!path) return true;
  // A path the database did not hold, met for the first time, has no
  // rows to replace.
  const std::string path_text(path->text);
  const bool first_time = seen_.insert(path_text).second;
  if (!first_time || known.count(path_text)) {
    bind_text(delete_ratings_, 1, path->text);
    if (!step(delete_ratings_)) return false;
    bind_text(delete_map_, 1, path->text);
    if (!step(delete_map_)) return false;
  }

  // The map's facts from its first rated play; when none was rated, the
  // code and reason of the first record.
  const std::vector<json_field>* facts = nullptr;
  bool all_rated = !m->records.empty();
  for (const auto& r : m->records) {
    const json_value* code = find_field(r, "code");
    const bool ok = code && code->text == "0";
    all_rated = all_rated && ok;
    if (!facts && ok) facts = &r;
  }
  if (!facts && !m->records.empty()) facts = &m->records[0];
  sqlite3_stmt* s = insert_map_;
  int i = 1;
  for (const char* name : {"map", "archive", "member", "set_path", "md5"}) {
    bind_value(s, i++, find_field(h, name), 't');
  }
  for (const char* name : {"size", "file_size", "file_mtime_ns"}) {
    bind_value(s, i++, find_field(h, name), 'i');
  }
  sqlite3_bind_int64(s, i++, run_);
  size_t hint = 0;
  for (const column& c : map_record_columns) {
    const json_value* v = facts ? find_field(*facts, c.name, &hint) : nullptr;
    if (std::strcmp(c.name, "code") == 0 && !v) {
      sqlite3_bind_int(s, i++, 0);
      continue;
    }
    bind_value(s, i++, v, c.type);
  }
  if (!step(s)) return false;
  const int64_t id = sqlite3_last_insert_rowid(db_);
  (all_rated ? rated_ : failed_) += 1;

  for (const auto& r : m->records) {
    if (!find_field(r, "mods")) continue;  // the map's own failure
    s = insert_rating_;
    sqlite3_bind_int64(s, 1, id);
    if (mode_override_ == QUORL_MODE_FROM_MAP) {
      sqlite3_bind_null(s, 2);
    } else {
      sqlite3_bind_int(s, 2, mode_override_);
    }
    i = 3;
    size_t hint = 0;
    for (const column& c : rating_columns) {
      bind_value(s, i++, find_field(r, c.name, &hint), c.type);
    }
    if (!step(s)) return false;
  }
  return true;
}

bool parse_batch(std::string&& text, parsed_batch* b) {
  b->text = std::make_unique<std::string>(std::move(text));
  const std::string& t = *b->text;
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    if (end == std::string::npos) end = t.size();
    std::string_view line(t.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    b->lines.emplace_back();
    if (!read_json_line(line, &b->lines.back())) return false;
  }
  return true;
}

bool database::write(std::vector<parsed_batch>* batches) {
  if (!exec("BEGIN IMMEDIATE")) return false;
  for (parsed_batch& b : *batches) {
    if (!write_batch(&b)) return false;
  }
  return exec("COMMIT");
}

bool database::write_batch(parsed_batch* b) {
  pending_map m;
  for (std::vector<json_field>& fields : b->lines) {
    if (const json_value* p = find_field(fields, "unchanged")) {
      if (!store(&m)) return false;
      seen_.insert(std::string(p->text));
      ++unchanged_;
      bind_value(touch_map_, 1, find_field(fields, "file_size"), 'i');
      bind_value(touch_map_, 2, find_field(fields, "file_mtime_ns"), 'i');
      bind_text(touch_map_, 3, p->text);
      if (!step(touch_map_)) return false;
    } else if (find_field(fields, "map")) {
      if (!store(&m)) return false;
      m.active = true;
      m.header = std::move(fields);
      m.records.clear();
    } else if (const json_value* replay = find_field(fields, "replay")) {
      if (!store(&m)) return false;
      sqlite3_stmt* s = insert_score_;
      bind_text(s, 1, replay->text);
      sqlite3_bind_int64(s, 2, run_);
      int i = 3;
      size_t hint = 0;
      for (const column& c : score_columns) {
        bind_value(s, i++, find_field(fields, c.name, &hint), c.type);
      }
      if (!step(s)) return false;
      ++scores_;
    } else if (m.active && same_path(m.header, fields)) {
      m.records.push_back(std::move(fields));
    } else {
      // A record of no map (a folder that could not be read).
      if (!store(&m)) return false;
      ++failed_;
    }
  }
  return store(&m);
}

bool database::finish(bool complete, bool remove_gone, bool quiet,
                      double seconds) {
  unsigned long long removed = 0;
  if (!exec("BEGIN IMMEDIATE")) return false;
  if (complete && remove_gone) {
    for (const auto& k : known) {
      if (k.second.found.load() || seen_.count(k.first)) continue;
      bind_text(delete_ratings_, 1, k.first);
      if (!step(delete_ratings_)) return false;
      bind_text(delete_map_, 1, k.first);
      if (!step(delete_map_)) return false;
      ++removed;
    }
  }
  const std::string ended = utc_now();
  sqlite3_stmt* s = prepare(
      "UPDATE runs SET ended = ?, rated = ?, failed = ?, unchanged = ?, "
      "removed = ? WHERE id = ?");
  if (!s) return false;
  if (complete) {
    bind_text(s, 1, ended);
  } else {
    sqlite3_bind_null(s, 1);
  }
  sqlite3_bind_int64(s, 2, static_cast<int64_t>(rated_));
  sqlite3_bind_int64(s, 3, static_cast<int64_t>(failed_));
  unchanged_ += found_unchanged.load();
  sqlite3_bind_int64(s, 4, static_cast<int64_t>(unchanged_));
  sqlite3_bind_int64(s, 5, static_cast<int64_t>(removed));
  sqlite3_bind_int64(s, 6, run_);
  if (!step(s) || !exec("COMMIT")) return false;
  if (!quiet) {
    if (remove_gone || rated_ || failed_ || unchanged_) {
      std::fprintf(stderr,
                   "quorl-batch: %s: %llu maps rated, %llu failed, %llu "
                   "unchanged, %llu removed",
                   path_.c_str(), rated_, failed_, unchanged_, removed);
    } else {
      std::fprintf(stderr, "quorl-batch: %s: %llu scores", path_.c_str(),
                   scores_);
    }
    if (scores_ && remove_gone) {
      std::fprintf(stderr, ", %llu scores", scores_);
    }
    std::fprintf(stderr, ", %.2f s\n", seconds);
  }
  return true;
}

void database::locations(
    const std::function<void(const std::string&, map_location&&)>& sink) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT md5, path, archive, member FROM maps WHERE "
                         "md5 IS NOT NULL ORDER BY path",
                         -1, &s, nullptr) != SQLITE_OK) {
    fail("read");
    return;
  }
  auto text = [s](int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
  };
  while (sqlite3_step(s) == SQLITE_ROW) {
    sink(text(0), map_location{text(1), text(2), text(3)});
  }
  sqlite3_finalize(s);
}

}  // namespace

void db_map_locations(
    const std::function<void(const std::string&, map_location&&)>& sink) {
  g_db->locations(sink);
}

// The transactions run in a thread of their own, in the order the batches
// come, so that the rating never waits for the database but when the
// queue is full.
class db_thread {
 public:
  db_thread() : thread_([this] { loop(); }) {}

  bool push(const std::string& text) {
    parsed_batch batch;
    if (!parse_batch(std::string(text), &batch)) {
      std::fputs("quorl-batch: --db: a record could not be read\n", stderr);
      std::lock_guard<std::mutex> lock(m_);
      failed_ = true;
      return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    room_.wait(lock, [this] { return queue_.size() < max_queued || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(batch));
    work_.notify_one();
    return true;
  }

  // Waits for every batch; false when one failed.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
      work_.notify_one();
    }
    thread_.join();
    return !failed_;
  }

 private:
  static constexpr size_t max_queued = 32;

  void loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      // Every batch waiting goes into one transaction: a commit costs
      // more than a few maps' rows, and the batches keep maps whole.
      std::vector<parsed_batch> batches;
      while (!queue_.empty()) {
        batches.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      room_.notify_all();
      const bool skip = failed_;
      lock.unlock();
      const bool ok = skip || g_db->write(&batches);
      lock.lock();
      if (!ok) failed_ = true;
      room_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_, room_;
  std::deque<parsed_batch> queue_;
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;
};

db_thread* g_writer = nullptr;

bool db_start(const batch_options& o) {
  g_db = new database;
  if (g_db->start(o)) {
    g_writer = new db_thread;
    return true;
  }
  delete g_db;  // closed, so that nothing of it is left beside the file
  g_db = nullptr;
  return false;
}

const known_map* db_known(const std::string& path) {
  auto it = g_db->known.find(path);
  return it == g_db->known.end() ? nullptr : &it->second;
}

const std::vector<std::string>* db_archive_members(const std::string& path) {
  auto it = g_db->archives.find(path);
  return it == g_db->archives.end() ? nullptr : &it->second;
}

void db_mark_found(const known_map* map) {
  if (!map->found.exchange(true)) g_db->found_unchanged.fetch_add(1);
}

bool db_write(const std::string& text) {
  return g_writer->push(text);
}

bool db_finish(bool complete, bool remove_gone, bool quiet, double seconds) {
  const bool written = g_writer->finish();
  delete g_writer;
  g_writer = nullptr;
  const bool ok =
      written && g_db->finish(complete, remove_gone, quiet, seconds);
  delete g_db;
  g_db = nullptr;
  return ok;
}

}  // namespace batch
}  // namespace quorl

#else  // without SQLite

#include <cstdio>

namespace quorl {
namespace batch {

bool db_start(const batch_options&) {
  std::fputs("quorl-batch: --db: this quorl-batch was built without SQLite\n",
             stderr);
  return false;
}
const known_map* db_known(const std::string&) {
  return nullptr;
}
const std::vector<std::string>* db_archive_members(const std::string&) {
  return nullptr;
}
bool db_write(const std::string&) {
  return false;
}
bool db_finish(bool, bool, bool, double) {
  return false;
}
void db_map_locations(
    const std::function<void(const std::string&, map_location&&)>&) {}
void db_mark_found(const known_map*) {}

}  // namespace batch
}  // namespace quorl

#endif
