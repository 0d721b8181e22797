// A small reader for the records' own JSON: objects of one level.
#include "batch/json_line.h"

#include <cstdint>

namespace quorl {
namespace batch {

namespace {

class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  void spaces() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' ||
                               s_[at_] == '\r' || s_[at_] == '\n')) {
      ++at_;
    }
  }
  bool take(char c) {
    spaces();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool at_end() {
    spaces();
    return at_ == s_.size();
  }

  bool hex4(uint32_t* v) {
    if (s_.size() - at_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
      *v = *v << 4 | d;
    }
    return true;
  }

  static void utf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xc0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  // A string: a view of the line when it holds no escape, else decoded.
  bool string(std::string_view* view, std::unique_ptr<std::string>* owned) {
    if (!take('"')) return false;
    const size_t start = at_;
    while (at_ < s_.size() && s_[at_] != '"' && s_[at_] != '\\') ++at_;
    if (at_ < s_.size() && s_[at_] == '"') {
      *view = s_.substr(start, at_ - start);
      ++at_;
      return true;
    }
    at_ = start;
    *owned = std::make_unique<std::string>();
    if (!decode(owned->get())) return false;
    *view = **owned;
    return true;
  }

  bool decode(std::string* out) {
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00 && s_.size() - at_ >= 6 &&
              s_[at_] == '\\' && s_[at_ + 1] == 'u') {
            at_ += 2;
            uint32_t low;
            if (!hex4(&low) || low < 0xdc00 || low >= 0xe000) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool value(json_value* v) {
    spaces();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') {
      v->kind = json_value::string;
      return string(&v->text, &v->decoded);
    }
    if (s_.compare(at_, 4, "null") == 0) {
      at_ += 4;
      v->kind = json_value::null;
      return true;
    }
    if (s_.compare(at_, 4, "true") == 0 || s_.compare(at_, 5, "false") == 0) {
      v->kind = json_value::boolean;
      v->truth = c == 't';
      at_ += v->truth ? 4 : 5;
      return true;
    }
    const size_t start = at_;
    while (at_ < s_.size() &&
           ((s_[at_] >= '0' && s_[at_] <= '9') || s_[at_] == '-' ||
            s_[at_] == '+' || s_[at_] == '.' || s_[at_] == 'e' ||
            s_[at_] == 'E')) {
      ++at_;
    }
    if (at_ == start) return false;
    v->kind = json_value::number;
    v->text = s_.substr(start, at_ - start);
    return true;
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

bool read_json_line(std::string_view line, std::vector<json_field>* fields) {
  fields->clear();
  reader r(line);
  if (!r.take('{')) return false;
  if (r.take('}')) return r.at_end();
  do {
    json_field f;
    std::unique_ptr<std::string> name;
    // Names are the records' own, without escapes.
    if (!r.string(&f.name, &name) || name || !r.take(':') ||
        !r.value(&f.value)) {
      return false;
    }
    fields->push_back(std::move(f));
  } while (r.take(','));
  return r.take('}') && r.at_end();
}

const json_value* find_field(const std::vector<json_field>& fields,
                             std::string_view name, size_t* hint) {
  const size_t n = fields.size();
  const size_t start = hint && *hint < n ? *hint : 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (start + k) % n;
    if (fields[i].name == name) {
      if (hint) *hint = i + 1;
      return &fields[i].value;
    }
  }
  return nullptr;
}

}  // namespace batch
}  // namespace quorl
